/*
 * Turns touches into control events, delivers them to registered targets and handlers, and builds
 * label, image and button views for use on screen. The touch callbacks update the highlight and
 * tracking flags first, then send a bit mask of events that is matched against one entry list.
 * Button keeps titles, colours and images in maps keyed by state bits. Its map setters finish in
 * stateChanged, which resolves the entries for the current state, pushes them into a child label
 * and image view and has layoutSubviews place them. Layout files reach the same setters through
 * setLayoutProperty, where a class passes keys it does not handle to its base.
 */
#include "platform/ui/Control.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Layout.h"
#include "platform/ui/MainThread.h"

namespace platform {

// Compares the name exactly, case included, with each table entry in turn.
unsigned controlEventFromName(std::string_view n) {
    static const std::pair<const char*, unsigned> names[] = {
        {"touchDown", TouchDown}, {"touchDownRepeat", TouchDownRepeat}, {"touchDragInside", TouchDragInside},
        {"touchDragOutside", TouchDragOutside}, {"touchDragEnter", TouchDragEnter}, {"touchDragExit", TouchDragExit},
        {"touchUpInside", TouchUpInside}, {"touchUpOutside", TouchUpOutside}, {"touchCancel", TouchCancel},
        {"valueChanged", ValueChanged}, {"editingDidBegin", EditingDidBegin}, {"editingChanged", EditingChanged},
        {"editingDidEnd", EditingDidEnd}, {"editingDidEndOnExit", EditingDidEndOnExit},
        {"allTouchEvents", AllTouchEvents}, {"allEvents", AllEvents}};
    for (auto& [name, e] : names)
        if (n == name) return e;
    // Zero has no bits set, so an entry registered with it would never match in
    // sendActionsForControlEvents.
    return 0;
}

// Splits the name at each bar and ORs the bits together. An unknown part adds no bits but clears
// ok, and the parts after it are still read, so the result is only meaningful when ok stays true.
// The ok pointer may be null when the caller does not need to know.
unsigned controlStateFromName(std::string_view n, bool* ok) {
    if (ok) *ok = true;
    unsigned s = 0;
    // The loop runs while start is at most the size, so that an empty last part is still examined.
    // In "selected|" the bar is at 8, start becomes 9, which equals the size, and the empty part
    // is reported as unknown.
    size_t start = 0;
    // "selected|highlighted" combines states.
    while (start <= n.size()) {
        size_t bar = n.find('|', start);
        std::string_view part = n.substr(start, bar == std::string_view::npos ? std::string_view::npos : bar - start);
        if (part == "normal") {
        } else if (part == "highlighted") s |= StateHighlighted;
        else if (part == "disabled") s |= StateDisabled;
        else if (part == "selected") s |= StateSelected;
        else if (ok) *ok = false;
        // The last part has no bar after it, and this is where the loop normally ends. Without it,
        // npos + 1 would wrap start to 0 and parse the name again without end.
        if (bar == std::string_view::npos) break;
        start = bar + 1;
    }
    return s;
}

// ---------------------------------------------------------------- Control

void Control::setEnabled(bool e) {
    // An unchanged value asks for no redraw; the two setters below keep the same rule.
    if (e == enabled_) return;
    enabled_ = e;
    setNeedsDisplay();
}
void Control::setSelected(bool s) {
    if (s == selected_) return;
    selected_ = s;
    setNeedsDisplay();
}
void Control::setHighlighted(bool h) {
    if (h == highlighted_) return;
    highlighted_ = h;
    setNeedsDisplay();
}
// Builds the bit mask that Button uses as a map key. The enabled flag is stored the positive way
// round but contributes its bit when it is false, so a disabled, selected control gives
// StateDisabled | StateSelected.
unsigned Control::state() const {
    unsigned s = StateNormal;
    if (highlighted_) s |= StateHighlighted;
    if (!enabled_) s |= StateDisabled;
    if (selected_) s |= StateSelected;
    return s;
}

// Stores the target so that it has to be locked before use, beside its raw address, which serves
// only for comparison. Duplicates are recognised by an identical event mask: the same target and
// action added once for TouchDown and once for TouchDown | TouchUpInside make two entries, and a
// touch down then performs the action twice.
void Control::addTarget(const ObjectPtr& target, const std::string& action, unsigned events) {
    // Adding the same target and action for the same events again changes nothing.
    for (auto& e : entries_)
        if (!e.handler && e.targetKey == target.get() && e.action == action && e.events == events) return;
    Entry e;
    e.events = events;
    e.target = target;
    e.targetKey = target.get();
    e.action = action;
    e.id = nextId_++;
    entries_.push_back(std::move(e));
}

// A null target matches every target and an empty action matches every action. Only the given
// event bits are cleared, so an entry for TouchDown | TouchUpInside survives the removal of
// TouchDown and still answers to TouchUpInside. Entries made by addHandler keep their bits.
void Control::removeTarget(const Object* target, const std::string& action, unsigned events) {
    for (auto& e : entries_) {
        if (e.handler) continue;
        if (target && e.targetKey != target) continue;
        if (!action.empty() && e.action != action) continue;
        e.events &= ~events;
    }
    // Entries are erased after the loop, since erasing inside it would invalidate the iteration.
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [](auto& e) { return e.events == 0; }), entries_.end());
}

// Returns the id that removeHandler needs. Handlers cannot be compared with each other, so there
// is no duplicate check, and adding the same function twice makes it run twice.
int Control::addHandler(Handler fn, unsigned events) {
    Entry e;
    e.events = events;
    e.handler = std::move(fn);
    // Handlers and targets draw ids from one counter, so an id picks out a single entry across
    // both kinds.
    e.id = nextId_++;
    entries_.push_back(std::move(e));
    return entries_.back().id;
}

// An id that is not in the list changes nothing.
void Control::removeHandler(int id) {
    entries_.erase(std::remove_if(entries_.begin(), entries_.end(), [&](auto& e) { return e.id == id; }), entries_.end());
}

void Control::removeAllTargets() { entries_.clear(); }

// Compares addresses only, and a mask of several events matches an entry that shares at least one
// bit with it. Handlers have no action name and are left out.
std::vector<std::string> Control::actionsForTarget(const Object* target, unsigned event) const {
    std::vector<std::string> out;
    for (auto& e : entries_)
        if (!e.handler && e.targetKey == target && (e.events & event)) out.push_back(e.action);
    return out;
}

// Runs each entry that shares a bit with the mask, in the order they were added. An entry runs
// once per call however many bits match: one registered for TouchDown | TouchDownRepeat is called
// a single time on a double tap, because both bits arrive in one mask.
void Control::sendActionsForControlEvents(unsigned events, Event* event) {
    QV_ASSERT_MAIN();
    ViewPtr keep = self();  // an action may remove this control from the screen
    // Iterates over a copy because an action may add or remove entries, which would invalidate the
    // iteration. As a result an entry removed by an earlier action still runs in this pass, and
    // one added by an action waits for the next send.
    auto entries = entries_;
    for (auto& e : entries) {
        if (!(e.events & events)) continue;
        if (e.handler) {
            e.handler(this, event);
            continue;
        }
        // The lock keeps the target alive while its action runs. A target that is already gone is
        // skipped and its entry stays in the list.
        auto t = e.target.lock();
        if (!t) continue;
        // Actions are looked up by name on Connectable, so a target of another kind is passed
        // over. The result of performAction is dropped, which means a name the target does not
        // know passes silently.
        if (auto c = dynamic_cast<Connectable*>(t.get())) c->performAction(e.action, this, event);
    }
}

// Negative insets enlarge the bounds by kTouchSlopPoints on each side, so a finger that slides
// slightly off the control still counts as inside. The touch must not be null; the callers check
// that first.
bool Control::touchIsInside(Touch* touch) const {
    Rect grown = rectInset(bounds(), -kTouchSlopPoints, -kTouchSlopPoints);
    return rectContainsPoint(grown, touch->locationInView(this));
}

// The flags are set before the event goes out, so an action that reads the control's state already
// sees it highlighted. A disabled control ignores the touch altogether.
void Control::touchesBegan(const TouchSet& touches, Event* event) {
    Touch* t = touches.anyObject();
    if (!t || !enabled_) return;
    tracking_ = beginTracking(t, event);
    touchInside_ = true;
    setHighlighted(true);
    // A repeated tap sends both bits in one call, so entries for plain TouchDown hear every tap.
    sendActionsForControlEvents(t->tapCount() > 1 ? (TouchDown | TouchDownRepeat) : TouchDown, event);
}

// Sends one drag bit for where the finger is, plus an enter or exit bit when that differs from the
// last known side. Leaving the control gives TouchDragOutside | TouchDragExit on the first move
// outside, and only TouchDragOutside on the moves after it.
void Control::touchesMoved(const TouchSet& touches, Event* event) {
    Touch* t = touches.anyObject();
    if (!t || !enabled_) return;
    bool inside = touchIsInside(t);
    unsigned ev = inside ? TouchDragInside : TouchDragOutside;
    if (inside != touchInside_) ev |= inside ? TouchDragEnter : TouchDragExit;
    touchInside_ = inside;
    setHighlighted(inside);
    // Once continueTracking answers false it is not asked again for this touch, though the drag
    // events go on being sent.
    if (tracking_) tracking_ = continueTracking(t, event);
    sendActionsForControlEvents(ev, event);
}

void Control::touchesEnded(const TouchSet& touches, Event* event) {
    Touch* t = touches.anyObject();
    if (!t) return;
    // The flag is copied and cleared before any callback runs, so endTracking and the actions see
    // a control that is no longer tracking.
    bool wasTracking = tracking_;
    tracking_ = false;
    bool inside = touchIsInside(t);
    touchInside_ = inside;
    // The highlight is cleared before the enabled check, so a control disabled in the middle of a
    // touch does not stay highlighted. Such a control gets neither endTracking nor a touch up
    // event.
    setHighlighted(false);
    if (!enabled_) return;
    if (wasTracking) endTracking(t, event);
    sendActionsForControlEvents(inside ? TouchUpInside : TouchUpOutside, event);
}

// Unlike touchesEnded, this does not look at the touch or at the enabled flag, so TouchCancel also
// goes out from a control that was disabled during the touch.
void Control::touchesCancelled(const TouchSet& touches, Event* event) {
    bool wasTracking = tracking_;
    tracking_ = false;
    setHighlighted(false);
    if (wasTracking) cancelTracking(event);
    sendActionsForControlEvents(TouchCancel, event);
}

// The result tells whether the key is known, not whether the value was good. A bad value is
// reported through the context and still answers true, since false would make the loader report an
// unknown key.
bool Control::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "enabled") {
        if (auto b = v.asBool()) { setEnabled(*b); return true; }
    } else if (key == "selected") {
        if (auto b = v.asBool()) { setSelected(*b); return true; }
    } else if (key == "highlighted") {
        if (auto b = v.asBool()) { setHighlighted(*b); return true; }
    } else if (key == "contentHorizontalAlignment") {
        std::string s = v.stringOr("");
        if (s == "center") setContentHorizontalAlignment(ContentHorizontalAlignment::Center);
        else if (s == "left") setContentHorizontalAlignment(ContentHorizontalAlignment::Left);
        else if (s == "right") setContentHorizontalAlignment(ContentHorizontalAlignment::Right);
        else if (s == "fill") setContentHorizontalAlignment(ContentHorizontalAlignment::Fill);
        else { ctx.error("bad contentHorizontalAlignment " + v.describe()); }
        return true;
    } else if (key == "contentVerticalAlignment") {
        std::string s = v.stringOr("");
        if (s == "center") setContentVerticalAlignment(ContentVerticalAlignment::Center);
        else if (s == "top") setContentVerticalAlignment(ContentVerticalAlignment::Top);
        else if (s == "bottom") setContentVerticalAlignment(ContentVerticalAlignment::Bottom);
        else if (s == "fill") setContentVerticalAlignment(ContentVerticalAlignment::Fill);
        else { ctx.error("bad contentVerticalAlignment " + v.describe()); }
        return true;
    } else {
        return View::setLayoutProperty(key, v, ctx);
    }
    // Reached only by a key handled above whose value could not be converted; each successful
    // branch has already returned.
    ctx.error("bad value for \"" + std::string(key) + "\": " + v.describe());
    return true;
}

// ---------------------------------------------------------------- Label

Label::Label() { setBackgroundColor(Color::whiteColor()); setUserInteractionEnabled(false); }
// The white background is a default that an owner can clear, as Button does for its title.
Label::Label(const Rect& frame) : View(frame) { setBackgroundColor(Color::whiteColor()); setUserInteractionEnabled(false); }

// Button pushes its title here on every state change, so the comparison saves a redraw when the
// text is the same.
void Label::setText(const std::string& t) { if (t != text_) { text_ = t; setNeedsDisplay(); } }
void Label::setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
void Label::setTextColor(const Color& c) { if (c != textColor_) { textColor_ = c; setNeedsDisplay(); } }
void Label::setHighlightedTextColor(std::optional<Color> c) { highlightedTextColor_ = c; setNeedsDisplay(); }
void Label::setHighlighted(bool h) { if (h != highlighted_) { highlighted_ = h; setNeedsDisplay(); } }
void Label::setEnabled(bool e) { if (e != enabled_) { enabled_ = e; setNeedsDisplay(); } }
void Label::setTextAlignment(TextAlignment a) { alignment_ = a; setNeedsDisplay(); }
void Label::setNumberOfLines(int n) { lines_ = n; setNeedsDisplay(); }
void Label::setLineBreakMode(LineBreakMode m) { breakMode_ = m; setNeedsDisplay(); }
void Label::setAdjustsFontSizeToFitWidth(bool s) { shrink_ = s; setNeedsDisplay(); }
void Label::setMinimumFontSize(double s) { minFontSize_ = s; setNeedsDisplay(); }

// Shrinking applies only to a single, non-empty line with the option switched on; otherwise the
// font's own size is returned.
double Label::fontSizeUsed() const {
    if (!shrink_ || lines_ != 1 || text_.empty()) return font_.size;
    double w = bounds().width();
    double size = font_.size;
    // Without a positive minimum the floor is the font size itself and nothing shrinks. With size
    // 17 and minimum 10.5 the loop tries 16, 15 and so on to 11, then the max turns 10 into 10.5
    // and the loop stops there, even if the line is still too wide. A minimum above the font size
    // leaves the size unchanged.
    double floor = minFontSize_ > 0 ? minFontSize_ : font_.size;
    // Shrinks one point at a time, as far as the minimum size, until the line fits.
    while (size > floor && text::measure(text_, font_.withSize(size)).width > w) size = std::max(floor, size - 1);
    return size;
}

// Measures at the full font size, ignoring any shrinking, and for a single line ignores the
// offered size as well.
Size Label::sizeThatFits(Size s) const {
    if (text_.empty()) return {0, 0};
    if (lines_ == 1) return text::measure(text_, font_);
    // Three lines of a font with line height 20 give a limit of 60. A line count of zero or less
    // means no line limit and passes a height of 0.
    double maxH = lines_ > 0 ? font_.lineHeight() * lines_ : 0;
    // A width that is not positive is replaced by a very large one, so that lines break only where
    // the text itself breaks.
    return text::measure(text_, font_, Size(s.width > 0 ? s.width : 1e6, maxH), breakMode_);
}

// Works out the text's height, centres a rectangle of that height in the bounds, and draws the
// shadow and then the text into it.
void Label::drawRect(Context& c, const Rect&) {
    if (text_.empty()) return;
    Font f = font_.withSize(fontSizeUsed());
    Rect b = bounds();
    Color color = textColor_;
    if (highlighted_ && highlightedTextColor_) color = *highlightedTextColor_;
    // Halves whatever opacity the chosen colour has, so an alpha of 0.8 becomes 0.4. This follows
    // the highlight choice and therefore dims the highlighted colour too.
    if (!enabled_) color = color.withAlpha(color.a * 0.5);
    double maxH = lines_ > 0 ? f.lineHeight() * lines_ : b.height();
    Size need = lines_ == 1 ? Size(std::min(b.width(), text::measure(text_, f).width), f.lineHeight())
                            : text::measure(text_, f, Size(b.width(), std::min(maxH, b.height())), breakMode_);
    // The height is capped at the bounds, so text that is too tall starts at the top edge instead
    // of above it. With bounds 40 high and text 20 high, the rectangle below starts 10 points down
    // and is 21 high.
    double h = std::min(b.height(), lines_ == 1 ? f.lineHeight() : need.height);
    // Text sits in the vertical middle, as the original's labels draw it.
    Rect r(b.x(), b.y() + (b.height() - h) / 2, b.width(), h + 1);
    // A single line has nowhere to wrap to, so both wrapping modes are replaced by clipping; the
    // truncation modes are kept.
    LineBreakMode mode = lines_ == 1 && (breakMode_ == LineBreakMode::WordWrap || breakMode_ == LineBreakMode::CharacterWrap)
                             ? LineBreakMode::Clip : breakMode_;
    // The shadow goes first so that the text covers it where they overlap. A fully transparent
    // shadow is not drawn.
    if (shadowColor_ && shadowColor_->a > 0) {
        c.setFillColor(*shadowColor_);
        c.drawText(text_, rectOffset(r, shadowOffset_.width, shadowOffset_.height), f, alignment_, mode);
    }
    c.setFillColor(color);
    c.drawText(text_, r, f, alignment_, mode);
}

// An unknown name gives no value, which setLayoutProperty turns into an error while the label
// keeps its present alignment.
static std::optional<TextAlignment> alignmentFromName(const std::string& s) {
    if (s == "left") return TextAlignment::Left;
    if (s == "center") return TextAlignment::Center;
    if (s == "right") return TextAlignment::Right;
    return std::nullopt;
}

static std::optional<LineBreakMode> breakModeFromName(const std::string& s) {
    if (s == "wordWrap") return LineBreakMode::WordWrap;
    if (s == "characterWrap") return LineBreakMode::CharacterWrap;
    if (s == "clip") return LineBreakMode::Clip;
    if (s == "headTruncation") return LineBreakMode::HeadTruncation;
    if (s == "tailTruncation") return LineBreakMode::TailTruncation;
    if (s == "middleTruncation") return LineBreakMode::MiddleTruncation;
    return std::nullopt;
}

// Follows the same scheme as Control: a value that fails to convert falls out of its branch to the
// error at the end, leaves the property as it was and still answers true.
bool Label::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "text") {
        if (auto s = v.asString()) { setText(*s); return true; }
    } else if (key == "font") {
        if (auto f = LayoutContext::font(v)) { setFont(*f); return true; }
    } else if (key == "textColor") {
        if (auto c = LayoutContext::color(v)) { setTextColor(*c); return true; }
    } else if (key == "highlightedTextColor") {
        if (auto c = LayoutContext::color(v)) { setHighlightedTextColor(*c); return true; }
    } else if (key == "shadowColor") {
        if (auto c = LayoutContext::color(v)) { setShadowColor(*c); return true; }
    } else if (key == "shadowOffset") {
        if (auto s = LayoutContext::size(v)) { setShadowOffset(*s); return true; }
    } else if (key == "highlighted") {
        if (auto b = v.asBool()) { setHighlighted(*b); return true; }
    } else if (key == "enabled") {
        if (auto b = v.asBool()) { setEnabled(*b); return true; }
    } else if (key == "textAlignment") {
        if (auto a = alignmentFromName(v.stringOr(""))) { setTextAlignment(*a); return true; }
    } else if (key == "numberOfLines") {
        if (auto i = v.asInt()) { setNumberOfLines(int(*i)); return true; }
    } else if (key == "lineBreakMode") {
        if (auto m = breakModeFromName(v.stringOr(""))) { setLineBreakMode(*m); return true; }
    } else if (key == "adjustsFontSizeToFitWidth") {
        if (auto b = v.asBool()) { setAdjustsFontSizeToFitWidth(*b); return true; }
    } else if (key == "minimumFontSize") {
        if (auto d = v.asReal()) { setMinimumFontSize(*d); return true; }
    } else {
        return View::setLayoutProperty(key, v, ctx);
    }
    ctx.error("bad value for \"" + std::string(key) + "\": " + v.describe());
    return true;
}

// ---------------------------------------------------------------- ImageView

ImageView::ImageView() { setUserInteractionEnabled(false); }
ImageView::ImageView(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }
ImageView::ImageView(ImagePtr image) : ImageView() {
    // The size has to be read before the next line moves the pointer away. With a null image the
    // frame is left as the default constructor made it.
    if (image) setFrame(Rect(Point(), image->size()));
    setImage(std::move(image));
}

// Compares pointers, not pixels, so changing the content of the image already set does not cause a
// redraw here.
void ImageView::setImage(ImagePtr i) { if (i != image_) { image_ = std::move(i); setNeedsDisplay(); } }
void ImageView::setHighlightedImage(ImagePtr i) { highlightedImage_ = std::move(i); setNeedsDisplay(); }
void ImageView::setHighlighted(bool h) { if (h != highlighted_) { highlighted_ = h; setNeedsDisplay(); } }

Size ImageView::sizeThatFits(Size) const { return image_ ? image_->size() : Size(); }

// Gives the rectangle in which an image of size s is drawn within b. The modes that only position
// keep the image's own size: a 20 x 10 image in bounds of 100 x 50 at the origin has cx 40, cy 20,
// rx 80 and by 40. An image larger than the bounds gets negative offsets when centred and
// overhangs equally on both sides.
Rect ImageView::rectForContentMode(ContentMode mode, Size s, const Rect& b) {
    double x = b.x(), y = b.y();
    double cx = b.x() + (b.width() - s.width) / 2, cy = b.y() + (b.height() - s.height) / 2;
    double rx = b.maxX() - s.width, by = b.maxY() - s.height;
    switch (mode) {
        case ContentMode::ScaleToFill:
        case ContentMode::Redraw: return b;
        case ContentMode::ScaleAspectFit: return rectAspectFit(s, b);
        case ContentMode::ScaleAspectFill: return rectAspectFill(s, b);
        case ContentMode::Center: return Rect(cx, cy, s.width, s.height);
        case ContentMode::Top: return Rect(cx, y, s.width, s.height);
        case ContentMode::Bottom: return Rect(cx, by, s.width, s.height);
        case ContentMode::Left: return Rect(x, cy, s.width, s.height);
        case ContentMode::Right: return Rect(rx, cy, s.width, s.height);
        case ContentMode::TopLeft: return Rect(x, y, s.width, s.height);
        case ContentMode::TopRight: return Rect(rx, y, s.width, s.height);
        case ContentMode::BottomLeft: return Rect(x, by, s.width, s.height);
        case ContentMode::BottomRight: return Rect(rx, by, s.width, s.height);
    }
    return b;
}

void ImageView::drawRect(Context& c, const Rect&) {
    // Without a highlighted image, a highlighted view goes on showing its normal one.
    ImagePtr img = highlighted_ && highlightedImage_ ? highlightedImage_ : image_;
    if (!img) return;
    c.drawImage(rectForContentMode(contentMode(), img->size(), bounds()), img, quality_);
}

bool ImageView::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "image") {
        // Whatever the context returns is stored, so a null result removes the present image.
        setImage(ctx.image(v));
        return true;
    }
    if (key == "highlightedImage") {
        setHighlightedImage(ctx.image(v));
        return true;
    }
    if (key == "highlighted") {
        if (auto b = v.asBool()) { setHighlighted(*b); return true; }
        ctx.error("bad highlighted");
        return true;
    }
    return View::setLayoutProperty(key, v, ctx);
}

// ---------------------------------------------------------------- Button

Button::Button() : Button(Rect()) {}

// The two child views are created here but not added as subviews; stateChanged adds each one when
// it first has something to show.
Button::Button(const Rect& frame) : Control(frame) {
    imageView_ = std::make_shared<ImageView>();
    titleLabel_ = std::make_shared<Label>();
    // Removes the white that the Label constructor sets, which would otherwise cover the button's
    // background behind the title.
    titleLabel_->setBackgroundColor(std::nullopt);
    titleLabel_->setFont(Font::boldSystemFont(15));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    titleLabel_->setLineBreakMode(LineBreakMode::MiddleTruncation);
    imageView_->setHidden(true);
    titleLabel_->setHidden(true);
    // This entry gives the title colour lookup a last fallback, so it finds a colour for every
    // state.
    titleColors_[StateNormal] = Color::whiteColor();
    setNeedsLayout();
}

// The round types get a fixed frame of 29 x 31 points, while the others keep an empty frame for
// the caller to set.
std::shared_ptr<Button> Button::buttonWithType(Type t) {
    auto b = std::make_shared<Button>();
    b->type_ = t;
    if (t == Type::RoundedRect) {
        b->titleColors_[StateNormal] = Color(0.2, 0.3, 0.5, 1);
        b->setBackgroundColor(Color::whiteColor());
        b->layer().setCornerRadius(8);
        b->layer().setBorderWidth(1);
        b->layer().setBorderColor(Color::gray());
    } else if (t == Type::DetailDisclosure || t == Type::InfoLight || t == Type::InfoDark || t == Type::ContactAdd) {
        b->setFrame(Rect(0, 0, 29, 31));
    }
    // The title colour above was written straight into the map, so the label has to be brought up
    // to date here.
    b->stateChanged();
    return b;
}

// Tries the exact state first, then selected if that bit is set, then normal. With entries for
// normal and selected only, selected and highlighted together find the selected entry, while
// highlighted alone finds the normal one. Returns null when even normal is missing. The pointer
// refers into the map, so use it before that entry is erased.
template <class T>
const T* Button::lookup(const std::map<unsigned, T>& m, unsigned state) {
    auto it = m.find(state);
    if (it != m.end()) return &it->second;
    // Selected+highlighted falls back to selected, then to normal.
    if (state & StateSelected) {
        it = m.find(StateSelected);
        if (it != m.end()) return &it->second;
    }
    it = m.find(StateNormal);
    return it == m.end() ? nullptr : &it->second;
}

// Setting what a state already shows changes nothing (screens set their buttons on every tick).
void Button::setTitle(const std::string& t, unsigned s) {
    // Looks at this state's own entry and not at the fallback, so giving a state the same title as
    // normal still creates an entry, which then stays when the normal title changes.
    if (auto it = titles_.find(s); it != titles_.end() && it->second == t) return;
    titles_[s] = t;
    stateChanged();
}
// Returns only what was set for exactly this state. The colour and image getters below differ:
// they go through lookup and may answer with the fallback.
std::optional<std::string> Button::titleForState(unsigned s) const {
    auto it = titles_.find(s);
    if (it == titles_.end()) return std::nullopt;
    return it->second;
}
std::string Button::currentTitle() const {
    auto p = lookup(titles_, state());
    return p ? *p : std::string();
}
// Colours are not compared with the old value, so each call here runs a full stateChanged.
void Button::setTitleColor(const Color& c, unsigned s) { titleColors_[s] = c; stateChanged(); }
std::optional<Color> Button::titleColorForState(unsigned s) const {
    auto p = lookup(titleColors_, s);
    return p ? std::optional<Color>(*p) : std::nullopt;
}
Color Button::currentTitleColor() const {
    auto p = lookup(titleColors_, state());
    return p ? *p : Color::whiteColor();
}
void Button::setTitleShadowColor(const Color& c, unsigned s) { shadowColors_[s] = c; stateChanged(); }
void Button::setImage(ImagePtr i, unsigned s) {
    // With an entry present, the call does nothing if the image is the same; with none, it does
    // nothing if the new image is null, as there is nothing to remove.
    if (auto it = images_.find(s); it != images_.end() ? it->second == i : !i) return;
    // Null erases the entry instead of being stored, because a stored null would be found by
    // lookup and stop the fallback to the normal image.
    if (i) images_[s] = std::move(i);
    else images_.erase(s);
    stateChanged();
}
ImagePtr Button::imageForState(unsigned s) const {
    auto p = lookup(images_, s);
    return p ? *p : nullptr;
}
ImagePtr Button::currentImage() const { return imageForState(state()); }
void Button::setBackgroundImage(ImagePtr i, unsigned s) {
    // Follows the same rules as setImage, on the map of backgrounds.
    if (auto it = backgrounds_.find(s); it != backgrounds_.end() ? it->second == i : !i) return;
    if (i) backgrounds_[s] = std::move(i);
    else backgrounds_.erase(s);
    stateChanged();
}
ImagePtr Button::backgroundImageForState(unsigned s) const {
    auto p = lookup(backgrounds_, s);
    return p ? *p : nullptr;
}
ImagePtr Button::currentBackgroundImage() const { return backgroundImageForState(state()); }

void Button::setEnabled(bool e) { Control::setEnabled(e); stateChanged(); }
void Button::setSelected(bool s) {
    // The check is repeated here because the base setter does not tell whether anything changed,
    // and stateChanged runs a whole layout and redraw.
    if (s == isSelected()) return;
    Control::setSelected(s);
    stateChanged();
}
void Button::setHighlighted(bool h) {
    if (h == isHighlighted()) return;
    Control::setHighlighted(h);
    stateChanged();
}

// True when one of the map's states is a disabled one: the button has its own disabled look.
template <class T>
static bool hasDisabledState(const std::map<unsigned, T>& m) {
    // One entry with the disabled bit is enough, whatever other bits it has. An entry for disabled
    // and selected therefore also turns off dimming for a button that is only disabled.
    for (auto& [s, v] : m)
        if (s & StateDisabled) return true;
    return false;
}

// Brings the child views in line with the current state. Code that changes a state map, a state
// flag or the title font has to end here, or the button goes on showing the old content.
void Button::stateChanged() {
    std::string title = currentTitle();
    const bool dim = !isEnabled();
    titleLabel_->setText(title);
    Color tc = currentTitleColor();
    // A disabled button is faded only when the map has no disabled entry, so a look supplied for
    // that state is shown at full strength. The image and the background each apply the same test
    // to their own map.
    if (dim && !hasDisabledState(titleColors_)) tc = tc.withAlpha(tc.a * kDisabledAlpha);
    titleLabel_->setTextColor(tc);
    if (auto p = lookup(shadowColors_, state())) titleLabel_->setShadowColor(*p);
    imageView_->setImage(currentImage());
    imageView_->setAlpha(dim && !hasDisabledState(images_) ? kDisabledAlpha : 1.0);
    // The image view and title label join the button only when they have something to show, so
    // that the button's own subviews (and layers inserted under them) keep their order.
    if (imageView_->image() && imageView_->superview() != this) addSubview(imageView_);
    // The superview test keeps a label that is already in place from being added again, which
    // could change the subview order.
    if (!title.empty() && titleLabel_->superview() != this) addSubview(titleLabel_);
    // Once added, the views stay in the button and are only hidden when their content goes away.
    imageView_->setHidden(!imageView_->image());
    titleLabel_->setHidden(title.empty());
    setNeedsLayout();
    // Lays out at once instead of waiting for the next pass, so the child frames fit the new
    // content when the setter returns.
    layoutIfNeeded();
    setNeedsDisplay();
}

// Places the image on the left and the title directly to its right as one group inside the content
// insets, and aligns that group horizontally.
void Button::layoutSubviews() {
    Rect b = rectInsetEdges(bounds(), contentInsets_);
    ImagePtr img = currentImage();
    std::string title = currentTitle();
    Size is = img ? img->size() : Size();
    // An image larger than the button is shrunk to fit it (keeping its proportions) rather than
    // drawn over the neighbours and cut by the window's edge.
    if (img && b.width() > 0 && b.height() > 0 && (is.width > b.width() || is.height > b.height())) {
        // The smaller ratio makes both sides fit: an 80 x 40 image in a 40 x 40 area has ratios
        // 0.5 and 1 and becomes 40 x 20. Because of the condition above, an image is never
        // enlarged, and an empty area never yields a zero or negative scale.
        double k = std::min(b.width() / is.width, b.height() / is.height);
        is = Size(is.width * k, is.height * k);
    }
    Size ts = title.empty() ? Size() : text::measure(title, titleLabel_->font());
    // The title gets only the width the image leaves. In 100 points with an image 30 wide, a title
    // measuring 90 is cut to 70 and the label truncates it. The inner max keeps the width from
    // going negative when no room is left.
    ts.width = std::min(ts.width, std::max(0.0, b.width() - is.width));
    double w = is.width + ts.width;
    double x;
    switch (contentHorizontalAlignment()) {
        case ContentHorizontalAlignment::Left: x = b.x(); break;
        case ContentHorizontalAlignment::Right: x = b.maxX() - w; break;
        // Fill is treated like centre, as neither the image nor the title is stretched; the
        // vertical case below does the same.
        default: x = b.x() + (b.width() - w) / 2; break;
    }
    // The image and the title are aligned vertically on their own heights: centred in 44 points,
    // an 18 point title starts at 13 and a 30 point image at 7.
    auto yFor = [&](double h) {
        switch (contentVerticalAlignment()) {
            case ContentVerticalAlignment::Top: return b.y();
            case ContentVerticalAlignment::Bottom: return b.maxY() - h;
            default: return b.y() + (b.height() - h) / 2;
        }
    };
    if (img) imageView_->setFrame(Rect(x, yFor(is.height), is.width, is.height));
    if (!title.empty()) titleLabel_->setFrame(Rect(x + is.width, yFor(ts.height), ts.width, ts.height));
}

// Adds the widths, takes the larger height, and then adds the insets. A background image sets a
// minimum without insets: a 20 x 20 image, a 50 x 18 title and insets of 5 give 80 x 30, and a 100
// x 25 background raises that to 100 x 30. The image counts at full size, without the shrinking
// done in layoutSubviews.
Size Button::sizeThatFits(Size) const {
    ImagePtr img = currentImage();
    ImagePtr bg = currentBackgroundImage();
    std::string title = currentTitle();
    Size is = img ? img->size() : Size();
    Size ts = title.empty() ? Size() : text::measure(title, titleLabel_->font());
    Size s(is.width + ts.width + contentInsets_.left + contentInsets_.right,
           std::max(is.height, ts.height) + contentInsets_.top + contentInsets_.bottom);
    if (bg) s = Size(std::max(s.width, bg->size().width), std::max(s.height, bg->size().height));
    return s;
}

// Draws only the background, the touch glow and the built-in symbols; the title and image are
// drawn by the child views.
void Button::drawRect(Context& c, const Rect&) {
    ImagePtr bg = currentBackgroundImage();
    if (bg) {
        const bool dim = !isEnabled() && !hasDisabledState(backgrounds_);
        // Saving and restoring the state confines the reduced alpha to the background, so the
        // shapes below keep their own opacity.
        c.saveGState();
        if (dim) c.setAlpha(kDisabledAlpha);
        c.drawImage(bounds(), bg);
        c.restoreGState();
    }
    if (isHighlighted() && showsTouch_) {
        c.setFillColor(Color::white(1, 0.4));
        // A quarter of each side is cut off, so the glow fills the middle half: in a 40 x 40
        // button it is 20 x 20, starting at 10, 10.
        c.fillEllipse(rectInset(bounds(), bounds().width() / 4, bounds().height() / 4));
    }
    if (type_ == Type::DetailDisclosure || type_ == Type::InfoDark || type_ == Type::InfoLight) {
        // Centres a circle 22 points across. In the standard 29 x 31 frame the insets are 3.5 and
        // 4.5; in a button smaller than 22 points they turn negative and the circle extends past
        // the bounds.
        Rect r = rectInset(bounds(), (bounds().width() - 22) / 2, (bounds().height() - 22) / 2);
        c.setFillColor(type_ == Type::InfoLight ? Color::whiteColor() : Color(0.2, 0.4, 0.9, 1));
        c.fillEllipse(r);
        c.setStrokeColor(Color::whiteColor());
        c.setLineWidth(2.5);
        // The two strokes meet 3 points right of the middle and form an arrowhead pointing right.
        c.strokeLine(Point(r.midX() - 2, r.midY() - 5), Point(r.midX() + 3, r.midY()));
        c.strokeLine(Point(r.midX() + 3, r.midY()), Point(r.midX() - 2, r.midY() + 5));
    } else if (type_ == Type::ContactAdd) {
        c.setStrokeColor(Color(0.2, 0.4, 0.9, 1));
        c.setLineWidth(3);
        Point m = bounds().center();
        // Two lines of 14 points cross at the centre to make a plus sign.
        c.strokeLine(Point(m.x - 7, m.y), Point(m.x + 7, m.y));
        c.strokeLine(Point(m.x, m.y - 7), Point(m.x, m.y + 7));
    }
}

bool Button::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    // Per-state values: a plain value for the normal state, or {"normal": .., "highlighted": ..}.
    auto perState = [&](auto apply) {
        // A dictionary is always read as a set of states, so a property handled here cannot take a
        // dictionary as its plain value. An unknown state name is reported and skipped, and the
        // remaining entries are still applied.
        if (auto d = v.asDict()) {
            for (auto& [stateName, val] : *d) {
                // Needs no initial value, since controlStateFromName sets it before parsing.
                bool ok;
                unsigned s = controlStateFromName(stateName, &ok);
                if (!ok) { ctx.error("unknown control state \"" + stateName + "\""); continue; }
                apply(val, s);
            }
        } else {
            apply(v, StateNormal);
        }
        return true;
    };
    if (key == "title")
        return perState([&](const Value& x, unsigned s) {
            if (auto t = x.asString()) setTitle(*t, s);
            else ctx.error("bad title " + x.describe());
        });
    if (key == "titleColor")
        return perState([&](const Value& x, unsigned s) {
            if (auto c = LayoutContext::color(x)) setTitleColor(*c, s);
            else ctx.error("bad titleColor " + x.describe());
        });
    if (key == "image")
        return perState([&](const Value& x, unsigned s) { setImage(ctx.image(x), s); });
    if (key == "backgroundImage")
        return perState([&](const Value& x, unsigned s) { setBackgroundImage(ctx.image(x), s); });
    if (key == "font") {
        // The font goes directly to the label, so stateChanged is needed to measure the title
        // again and lay it out.
        if (auto f = LayoutContext::font(v)) { titleLabel_->setFont(*f); stateChanged(); }
        else ctx.error("bad font " + v.describe());
        return true;
    }
    // Changes the type of an existing button, so unlike buttonWithType it leaves the frame alone,
    // including for the round types.
    if (key == "buttonType") {
        std::string s = v.stringOr("");
        if (s == "custom") type_ = Type::Custom;
        else if (s == "roundedRect") {
            // The temporary button serves only to supply the title colour of this type, so that
            // the colour is defined in one place. Its normal entry is set by buttonWithType, which
            // is why the optional can be dereferenced unchecked.
            auto tmp = buttonWithType(Type::RoundedRect);
            type_ = Type::RoundedRect;
            titleColors_[StateNormal] = *tmp->titleColorForState(StateNormal);
            setBackgroundColor(Color::whiteColor());
            layer().setCornerRadius(8);
            layer().setBorderWidth(1);
            layer().setBorderColor(Color::gray());
        } else if (s == "detailDisclosure") type_ = Type::DetailDisclosure;
        else if (s == "infoLight") type_ = Type::InfoLight;
        else if (s == "infoDark") type_ = Type::InfoDark;
        else if (s == "contactAdd") type_ = Type::ContactAdd;
        else ctx.error("unknown buttonType " + v.describe());
        stateChanged();
        return true;
    }
    if (key == "contentEdgeInsets") {
        if (auto e = LayoutContext::insets(v)) setContentEdgeInsets(*e);
        else ctx.error("bad contentEdgeInsets");
        return true;
    }
    if (key == "showsTouchWhenHighlighted") {
        // A value that is not a boolean falls back to the default without an error, which is false
        // here and true for the key below.
        setShowsTouchWhenHighlighted(v.boolOr(false));
        return true;
    }
    if (key == "adjustsImageWhenHighlighted") {
        setAdjustsImageWhenHighlighted(v.boolOr(true));
        return true;
    }
    // Other keys go on to Control and from there to View.
    return Control::setLayoutProperty(key, v, ctx);
}

}  // namespace platform
