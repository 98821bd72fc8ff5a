// Text input: text field and search bar. A tap on a field makes it the first responder (keyboard
// focus); the desktop keyboard then types into it (Application::typeText / typeBackspace /
// typeReturn, fed by the host). Every field behaves alike: an edit begins with the whole text
// selected (typing replaces it, Backspace clears it, Right or End puts the caret after it, Ctrl+A
// selects it again); Return asks the delegate's textFieldShouldReturn and, when it agrees, sends
// EditingDidEndOnExit (the screen saves: every screen's field does); Escape puts the text back as it was
// when the edit began, ends the edit and tells the delegate (textFieldDidCancelEditing).
//
// Main thread only; delegates are not retained.
#pragma once

#include <functional>
#include <string>

#include "platform/ui/Control.h"

namespace platform {

class TextField;

class TextFieldDelegate {
public:
    virtual ~TextFieldDelegate() = default;
    virtual bool textFieldShouldBeginEditing(TextField& f) { return true; }
    virtual void textFieldDidBeginEditing(TextField& f) {}
    virtual bool textFieldShouldEndEditing(TextField& f) { return true; }
    virtual void textFieldDidEndEditing(TextField& f) {}
    // The edit replaces `length` bytes at `location` by `replacement`; answer false to refuse it.
    virtual bool shouldChangeCharacters(TextField& f, size_t location, size_t length, const std::string& replacement) { return true; }
    virtual bool textFieldShouldClear(TextField& f) { return true; }
    virtual bool textFieldShouldReturn(TextField& f) { return true; }
    // Escape: the field's text is back to what it was when the edit began and the field has
    // given up the focus; an editor closes without saving here.
    virtual void textFieldDidCancelEditing(TextField& f) {}
};

class TextField : public Control {
public:
    enum class BorderStyle { None, Line, Bezel, RoundedRect };
    TextField();
    explicit TextField(const Rect& frame);
    std::string className() const override { return "UITextField"; }

    const std::string& text() const { return text_; }
    void setText(const std::string& t);
    const std::string& placeholder() const { return placeholder_; }
    void setPlaceholder(const std::string& p) { placeholder_ = p; setNeedsDisplay(); }
    const Font& font() const { return font_; }
    void setFont(const Font& f) { font_ = f; setNeedsDisplay(); }
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& c) { textColor_ = c; setNeedsDisplay(); }
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a) { alignment_ = a; setNeedsDisplay(); }
    BorderStyle borderStyle() const { return border_; }
    void setBorderStyle(BorderStyle b) { border_ = b; setNeedsDisplay(); }
    bool clearsOnBeginEditing() const { return clearsOnBegin_; }
    void setClearsOnBeginEditing(bool c) { clearsOnBegin_ = c; }
    bool isSecureTextEntry() const { return secure_; }
    void setSecureTextEntry(bool s) { secure_ = s; setNeedsDisplay(); }
    void setDelegate(TextFieldDelegate* d) { delegate_ = d; }
    TextFieldDelegate* delegate() const { return delegate_; }
    bool isEditing() const { return isFirstResponder(); }

    bool canBecomeFirstResponder() const override;
    bool canResignFirstResponder() const override;
    void didBecomeFirstResponder() override;
    void didResignFirstResponder() override;
    void insertText(const std::string& text) override;
    void deleteBackward() override;
    void returnKey() override;
    void selectAll() override;
    void moveToEnd() override;
    bool cancelKey() override;
    // Whether the whole text is selected (the edit's start, Ctrl+A).
    bool isAllSelected() const { return selected_; }

    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    void endTracking(Touch* touch, Event* event) override;

private:
    std::string text_, placeholder_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    TextAlignment alignment_ = TextAlignment::Left;
    BorderStyle border_ = BorderStyle::RoundedRect;
    bool clearsOnBegin_ = false, secure_ = false;
    bool selected_ = false;
    std::string editStartText_;  // the text when the edit began, which Escape puts back
    TextFieldDelegate* delegate_ = nullptr;
};
using TextFieldPtr = std::shared_ptr<TextField>;

class SearchBar;

class SearchBarDelegate {
public:
    virtual ~SearchBarDelegate() = default;
    virtual bool searchBarShouldBeginEditing(SearchBar& s) { return true; }
    virtual void searchBarTextDidBeginEditing(SearchBar& s) {}
    virtual void searchBarTextDidEndEditing(SearchBar& s) {}
    virtual void searchBarTextDidChange(SearchBar& s, const std::string& text) {}
    virtual void searchBarSearchButtonClicked(SearchBar& s) {}
    virtual void searchBarCancelButtonClicked(SearchBar& s) {}
};

// A text field for a filter text with an optional Cancel button. Return is the search button.
class SearchBar : public View, private TextFieldDelegate {
public:
    SearchBar();
    explicit SearchBar(const Rect& frame);
    std::string className() const override { return "UISearchBar"; }

    const std::string& text() const { return field_->text(); }
    // Tells the delegate of the change, as typing does.
    void setText(const std::string& t);
    const std::string& placeholder() const { return field_->placeholder(); }
    void setPlaceholder(const std::string& p) { field_->setPlaceholder(p); }
    bool showsCancelButton() const { return showsCancel_; }
    void setShowsCancelButton(bool s, bool animated = false);
    void setDelegate(SearchBarDelegate* d) { delegate_ = d; }
    SearchBarDelegate* delegate() const { return delegate_; }
    std::optional<Color> tintColor() const { return tint_; }
    void setTintColor(std::optional<Color> c) { tint_ = c; setNeedsDisplay(); }
    const TextFieldPtr& textField() const { return field_; }
    const ButtonPtr& cancelButton() const { return cancel_; }
    bool resignFirstResponder() { return field_->resignFirstResponder(); }
    bool becomeFirstResponder() { return field_->becomeFirstResponder(); }
    bool isFirstResponder() const { return field_->isFirstResponder(); }

    void layoutSubviews() override;
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    bool textFieldShouldBeginEditing(TextField& f) override;
    void textFieldDidBeginEditing(TextField& f) override;
    void textFieldDidEndEditing(TextField& f) override;
    bool textFieldShouldReturn(TextField& f) override;
    TextFieldPtr field_;
    ButtonPtr cancel_;
    bool showsCancel_ = false;
    std::optional<Color> tint_;
    SearchBarDelegate* delegate_ = nullptr;
};

}  // namespace platform
