/*
 * Implements a one-line text field whose caret sits at the end of the text, and a search bar built
 * around such a field. The edit state is one flag for "whole text selected" plus the text Escape
 * restores; both are set when focus arrives and steer typing, deleting and drawing. Typing and
 * deleting ask the delegate before touching the text and send EditingChanged afterwards. The
 * search bar is its field's delegate and passes the field's events on under its own delegate's
 * names.
 */
#include "platform/ui/TextInput.h"

#include "platform/ui/Layout.h"

namespace platform {

// ---------------------------------------------------------------- TextField

TextField::TextField() : TextField(Rect(0, 0, 200, 31)) {}
TextField::TextField(const Rect& frame) : Control(frame) {}

// Sends no EditingChanged and does not ask the delegate; code that must hear of such a change has
// to be told separately, as SearchBar::setText does.
void TextField::setText(const std::string& t) {
    // A text given while the field is being edited (an editor filling in the name it renames) is
    // what the edit starts from: selected whole, and what Escape puts back.
    if (isFirstResponder()) {
        selected_ = !t.empty();
        editStartText_ = t;
        setNeedsDisplay();
    }
    // Tested after the edit state above, so giving an equal text during an edit still selects it
    // and renews what Escape restores.
    if (t == text_) return;
    text_ = t;
    setNeedsDisplay();
}

bool TextField::canBecomeFirstResponder() const {
    // A disabled field refuses without asking the delegate. The cast is needed because the
    // delegate takes a non-const field while this query is const.
    return isEnabled() && (!delegate_ || delegate_->textFieldShouldBeginEditing(const_cast<TextField&>(*this)));
}

bool TextField::canResignFirstResponder() const {
    return !delegate_ || delegate_->textFieldShouldEndEditing(const_cast<TextField&>(*this));
}

void TextField::didBecomeFirstResponder() {
    // Clearing comes before the start text is recorded, so with this option Escape goes back to an
    // empty field, not to the text shown before the edit. The clearing sends no EditingChanged.
    if (clearsOnBegin_) text_.clear();
    editStartText_ = text_;
    selected_ = !text_.empty();
    setNeedsDisplay();
    // Told last, once the selection and start text are set, so a delegate that calls setText here
    // replaces them and is not overwritten.
    if (delegate_) delegate_->textFieldDidBeginEditing(*this);
    sendActionsForControlEvents(EditingDidBegin);
}

void TextField::didResignFirstResponder() {
    selected_ = false;
    setNeedsDisplay();
    if (delegate_) delegate_->textFieldDidEndEditing(*this);
    sendActionsForControlEvents(EditingDidEnd);
}

void TextField::endTracking(Touch* touch, Event*) {
    // Focus is taken on release, and not when the finger has left the field by then.
    if (rectContainsPoint(bounds(), touch->locationInView(this))) becomeFirstResponder();
}

// Text goes in at the end or over everything, and locations are in bytes. With "abc" selected,
// typing "x" asks about (0, 3, "x") and leaves "x"; unselected, it asks about (3, 0, "x") and
// leaves "abcx". A refusal changes nothing, not even the selection.
void TextField::insertText(const std::string& t) {
    if (t.empty()) return;
    if (selected_) {
        // Typing over the selection replaces the whole text.
        if (delegate_ && !delegate_->shouldChangeCharacters(*this, 0, text_.size(), t)) return;
        selected_ = false;
        text_ = t;
    } else {
        if (delegate_ && !delegate_->shouldChangeCharacters(*this, text_.size(), 0, t)) return;
        text_ += t;
    }
    setNeedsDisplay();
    sendActionsForControlEvents(EditingChanged);
}

void TextField::selectAll() {
    if (!isFirstResponder() || text_.empty()) return;
    selected_ = true;
    setNeedsDisplay();
}

// Dropping the selection is enough to put the caret after the text, since there is no other caret
// position to store.
void TextField::moveToEnd() {
    if (!selected_) return;
    selected_ = false;
    setNeedsDisplay();
}

// Returns false, with nothing changed, when the field is not being edited.
bool TextField::cancelKey() {
    if (!isFirstResponder()) return false;
    selected_ = false;
    // The old text is back before the focus goes, so textFieldDidEndEditing already reads the
    // restored text. Handlers hear EditingChanged just when the edit had altered something.
    if (text_ != editStartText_) {
        text_ = editStartText_;
        sendActionsForControlEvents(EditingChanged);
    }
    setNeedsDisplay();
    resignFirstResponder();
    if (delegate_) delegate_->textFieldDidCancelEditing(*this);
    return true;
}

void TextField::deleteBackward() {
    if (text_.empty()) return;
    if (selected_) {
        if (delegate_ && !delegate_->shouldChangeCharacters(*this, 0, text_.size(), "")) return;
        selected_ = false;
        text_.clear();
        setNeedsDisplay();
        sendActionsForControlEvents(EditingChanged);
        return;
    }
    // One UTF-8 character: drop continuation bytes, then the lead byte.
    size_t n = text_.size();
    // For "aé" (bytes 61 C3 A9) start moves from 2 to 1, because A9 is a continuation byte and C3
    // is not; the delegate is asked about (1, 2) and "a" remains. The start > 0 test stops the
    // walk at the first byte.
    size_t start = n - 1;
    while (start > 0 && (static_cast<unsigned char>(text_[start]) & 0xC0) == 0x80) --start;
    if (delegate_ && !delegate_->shouldChangeCharacters(*this, start, n - start, "")) return;
    text_.erase(start);
    setNeedsDisplay();
    sendActionsForControlEvents(EditingChanged);
}

// Return does not give up the focus here; a handler of EditingDidEndOnExit can do that. As the
// selection is dropped, typing afterwards appends instead of replacing.
void TextField::returnKey() {
    if (delegate_ && !delegate_->textFieldShouldReturn(*this)) return;
    selected_ = false;
    setNeedsDisplay();
    sendActionsForControlEvents(EditingDidEndOnExit);
}

void TextField::drawRect(Context& c, const Rect&) {
    Rect b = bounds();
    if (border_ == BorderStyle::RoundedRect || border_ == BorderStyle::Bezel) {
        c.setFillColor(Color::whiteColor());
        // The half-point inset keeps the 1-point outline, which is centred on its path, inside the
        // bounds.
        c.fillRoundedRect(rectInset(b, 0.5, 0.5), border_ == BorderStyle::RoundedRect ? 6 : 0);
        c.setStrokeColor(Color::gray());
        c.setLineWidth(1);
        c.strokeRoundedRect(rectInset(b, 0.5, 0.5), border_ == BorderStyle::RoundedRect ? 6 : 0);
    } else if (border_ == BorderStyle::Line) {
        c.setStrokeColor(Color::black());
        c.setLineWidth(1);
        c.strokeRect(rectInset(b, 0.5, 0.5));
    }
    bool showPlaceholder = text_.empty();
    std::string shown = showPlaceholder ? placeholder_ : (secure_ ? std::string(text_.size(), '*') : text_);
    double h = font_.lineHeight();
    Rect r(b.x() + 7, b.midY() - h / 2, std::max(0.0, b.width() - 14), h + 1);
    c.setFillColor(showPlaceholder ? Color(0.7, 0.7, 0.7, 1) : textColor_);
    // The placeholder counts as zero width, so the caret of an empty left-aligned field stands at
    // the start, in front of the hint.
    double w = showPlaceholder ? 0 : text::measure(shown, font_).width;
    bool typing = isFirstResponder();
    // The 3 points are a 1-point gap and the 2-point caret. In a field 200 wide, r runs from 7 to
    // 193, so text wider than 183 comes here; one 250 wide is drawn from -60 to 190 with the caret
    // at 191.
    if (typing && w + 3 > r.width()) {
        // While typing, a text wider than the field shows its end, where the caret is: the text
        // scrolls left and its start is cut by the field's edge.
        // Selected whole, the shown part of it lies on the highlight (typing replaces it all).
        bool highlighted = selected_ && !showPlaceholder;
        if (highlighted) {
            c.setFillColor(Color(0.7, 0.8, 1.0, 1));
            c.fillRect(Rect(r.x() - 1, r.y(), r.width() + 2, h));
            c.setFillColor(textColor_);
        }
        c.saveGState();
        // Clips sideways to the text area, but keeps the field's full height so that tall glyphs
        // are not cut.
        c.clipToRect(Rect(r.x(), b.y(), r.width(), b.height()));
        c.drawText(shown, Rect(r.maxX() - 3 - w, r.y(), w + 1, r.height()), font_, TextAlignment::Left, LineBreakMode::Clip);
        c.restoreGState();
        if (highlighted) return;
        c.setFillColor(Color(0.2, 0.4, 0.9, 1));
        c.fillRect(Rect(r.maxX() - 2, r.y(), 2, h));
        return;
    }
    if (typing && selected_ && !showPlaceholder) {
        // The selection: the text on the system's highlight.
        double x = alignment_ == TextAlignment::Left ? r.x() : alignment_ == TextAlignment::Right ? r.maxX() - w : r.midX() - w / 2;
        // x above follows the alignment passed to drawText, so the highlight lies behind the text.
        c.setFillColor(Color(0.7, 0.8, 1.0, 1));
        c.fillRect(Rect(x - 1, r.y(), std::min(w + 2, r.width() + 2), h));
        c.setFillColor(textColor_);
        c.drawText(shown, r, font_, alignment_, LineBreakMode::TailTruncation);
        return;
    }
    c.drawText(shown, r, font_, alignment_, LineBreakMode::TailTruncation);
    if (typing) {
        // The caret after the text.
        double x = alignment_ == TextAlignment::Left ? r.x() + w : alignment_ == TextAlignment::Right ? r.maxX() : r.midX() + w / 2;
        c.setFillColor(Color(0.2, 0.4, 0.9, 1));
        c.fillRect(Rect(std::min(x, r.maxX()), r.y(), 2, h));
    }
}

// Returns true for a key it knows, even when the value is bad and an error is reported; other keys
// go to Control. Unknown alignment names mean left, unknown border names the rounded border.
bool TextField::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "text") { setText(v.stringOr("")); return true; }
    if (key == "placeholder") { setPlaceholder(v.stringOr("")); return true; }
    if (key == "font") {
        if (auto f = LayoutContext::font(v)) setFont(*f);
        else ctx.error("bad font");
        return true;
    }
    if (key == "textColor") {
        if (auto c = LayoutContext::color(v)) setTextColor(*c);
        else ctx.error("bad textColor");
        return true;
    }
    if (key == "textAlignment") {
        std::string s = v.stringOr("");
        setTextAlignment(s == "center" ? TextAlignment::Center : s == "right" ? TextAlignment::Right : TextAlignment::Left);
        return true;
    }
    if (key == "borderStyle") {
        std::string s = v.stringOr("");
        setBorderStyle(s == "none" ? BorderStyle::None : s == "line" ? BorderStyle::Line : s == "bezel" ? BorderStyle::Bezel : BorderStyle::RoundedRect);
        return true;
    }
    if (key == "clearsOnBeginEditing") { setClearsOnBeginEditing(v.boolOr(false)); return true; }
    if (key == "secureTextEntry") { setSecureTextEntry(v.boolOr(false)); return true; }
    // Keyboard traits have no meaning on the desktop.
    if (key == "keyboardType" || key == "returnKeyType" || key == "autocorrectionType" || key == "autocapitalizationType" ||
        key == "clearButtonMode" || key == "keyboardAppearance")
        return true;
    return Control::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- SearchBar

SearchBar::SearchBar() : SearchBar(Rect(0, 0, 320, 44)) {}

// The field and button keep plain pointers to the bar, as delegate and as captured this, so they
// depend on the bar being alive when they are used.
SearchBar::SearchBar(const Rect& frame) : View(frame) {
    field_ = std::make_shared<TextField>();
    field_->setDelegate(this);
    field_->setPlaceholder("Search");
    field_->setFont(Font::systemFont(14));
    // Typing, deleting and an Escape that restores a different text arrive here as EditingChanged,
    // so the bar's delegate can keep its filter in step with the field.
    field_->addHandler([this](Control*, Event*) {
        if (delegate_) delegate_->searchBarTextDidChange(*this, field_->text());
    }, EditingChanged);
    addSubview(field_);
    cancel_ = std::make_shared<Button>();
    cancel_->setTitle("Cancel");
    cancel_->titleLabel()->setFont(Font::boldSystemFont(12));
    cancel_->setBackgroundColor(Color(0.35, 0.4, 0.5, 1));
    cancel_->layer().setCornerRadius(5);
    cancel_->setHidden(true);
    cancel_->addHandler([this](Control*, Event*) {
        if (delegate_) delegate_->searchBarCancelButtonClicked(*this);
    }, TouchUpInside);
    addSubview(cancel_);
    setNeedsLayout();
}

void SearchBar::setText(const std::string& t) {
    // An equal text stops here, so a delegate that sets the same text again from its callback does
    // not loop.
    if (t == field_->text()) return;
    field_->setText(t);
    if (delegate_) delegate_->searchBarTextDidChange(*this, t);
}

void SearchBar::setShowsCancelButton(bool s, bool) {
    showsCancel_ = s;
    cancel_->setHidden(!s);
    setNeedsLayout();
    // Lays out at once, so the field's new width is in place when this returns.
    layoutIfNeeded();
}

void SearchBar::layoutSubviews() {
    Rect b = bounds();
    double right = showsCancel_ ? 70 : 0;
    // In a bar 320 wide the field spans 6 to 314; with Cancel shown it ends at 244 and the button
    // takes 254 to 314.
    field_->setFrame(Rect(b.x() + 6, b.midY() - 15, std::max(0.0, b.width() - 12 - right), 30));
    cancel_->setFrame(Rect(b.maxX() - 66, b.midY() - 15, 60, 30));
}

void SearchBar::drawRect(Context& c, const Rect&) {
    Color t = tint_.value_or(Color(0.7, 0.75, 0.8, 1));
    c.setFillColor(t);
    c.fillRect(bounds());
}

bool SearchBar::textFieldShouldBeginEditing(TextField&) { return !delegate_ || delegate_->searchBarShouldBeginEditing(*this); }
void SearchBar::textFieldDidBeginEditing(TextField&) { if (delegate_) delegate_->searchBarTextDidBeginEditing(*this); }
void SearchBar::textFieldDidEndEditing(TextField&) { if (delegate_) delegate_->searchBarTextDidEndEditing(*this); }
bool SearchBar::textFieldShouldReturn(TextField&) {
    if (delegate_) delegate_->searchBarSearchButtonClicked(*this);
    // Agreeing lets the field go on to send EditingDidEndOnExit after the search callback.
    return true;
}

bool SearchBar::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    // Goes straight to the field, so unlike setText a layout's text is not reported to the
    // delegate.
    if (key == "text") { field_->setText(v.stringOr("")); return true; }
    if (key == "placeholder") { setPlaceholder(v.stringOr("")); return true; }
    if (key == "showsCancelButton") { setShowsCancelButton(v.boolOr(false)); return true; }
    if (key == "tintColor") { setTintColor(LayoutContext::color(v)); return true; }
    if (key == "barStyle" || key == "autocorrectionType" || key == "autocapitalizationType") return true;
    return View::setLayoutProperty(key, v, ctx);
}

}  // namespace platform
