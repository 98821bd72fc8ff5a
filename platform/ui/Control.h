// Controls: target-action and the basic controls (label, image view, button).
//
// Target-action: a control keeps (event mask, target, action) entries. A target is held weakly (the
// original does not retain it) and the action is looked up by name on it (Connectable); a closure
// entry calls its function. Actions of one event run in the order they were added.
//
// Touch tracking: a touch that begins on an enabled control highlights it and sends TouchDown
// (TouchDownRepeat too when its tap count is above 1); moves send TouchDragInside/Outside and
// follow the highlight; the end sends TouchUpInside when the touch is within the bounds grown by
// kTouchSlopPoints on each side, else TouchUpOutside; a cancel sends TouchCancel.
//
// Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/graphics/Font.h"
#include "platform/graphics/Image.h"
#include "platform/ui/View.h"

namespace platform {

enum ControlEvent : unsigned {
    TouchDown = 1u << 0,
    TouchDownRepeat = 1u << 1,
    TouchDragInside = 1u << 2,
    TouchDragOutside = 1u << 3,
    TouchDragEnter = 1u << 4,
    TouchDragExit = 1u << 5,
    TouchUpInside = 1u << 6,
    TouchUpOutside = 1u << 7,
    TouchCancel = 1u << 8,
    ValueChanged = 1u << 12,
    EditingDidBegin = 1u << 16,
    EditingChanged = 1u << 17,
    EditingDidEnd = 1u << 18,
    EditingDidEndOnExit = 1u << 19,
    AllTouchEvents = 0xFFFu,
    AllEditingEvents = 0xF0000u,
    AllEvents = 0xFFFFFFFFu,
};

enum ControlState : unsigned { StateNormal = 0, StateHighlighted = 1, StateDisabled = 2, StateSelected = 4 };
// A disabled control without a look of its own for that state draws its normal look at this
// alpha, so that the user can tell it takes no touches. The toolkit's controls and the
// application's own (its faders) dim by the same.
constexpr double kDisabledAlpha = 0.4;

enum class ContentHorizontalAlignment { Center, Left, Right, Fill };
enum class ContentVerticalAlignment { Center, Top, Bottom, Fill };

// Parses "touchUpInside", "valueChanged", ... ; 0 for an unknown name.
unsigned controlEventFromName(std::string_view name);

class Control : public View {
public:
    Control() = default;
    explicit Control(const Rect& frame) : View(frame) {}
    std::string className() const override { return "UIControl"; }
    static constexpr double kTouchSlopPoints = 70;

    bool isEnabled() const { return enabled_; }
    virtual void setEnabled(bool e);
    bool isSelected() const { return selected_; }
    virtual void setSelected(bool s);
    bool isHighlighted() const { return highlighted_; }
    virtual void setHighlighted(bool h);
    unsigned state() const;
    bool isTracking() const { return tracking_; }
    bool isTouchInside() const { return touchInside_; }
    ContentHorizontalAlignment contentHorizontalAlignment() const { return hAlign_; }
    void setContentHorizontalAlignment(ContentHorizontalAlignment a) { hAlign_ = a; setNeedsLayout(); }
    ContentVerticalAlignment contentVerticalAlignment() const { return vAlign_; }
    void setContentVerticalAlignment(ContentVerticalAlignment a) { vAlign_ = a; setNeedsLayout(); }

    // Targets. The named form performs `action` on the target (Connectable) with this control as
    // sender and the event.
    void addTarget(const ObjectPtr& target, const std::string& action, unsigned events);
    void removeTarget(const Object* target, const std::string& action, unsigned events);
    using Handler = std::function<void(Control* sender, Event* event)>;
    // Answers an id for removeHandler.
    int addHandler(Handler fn, unsigned events);
    void removeHandler(int id);
    void removeAllTargets();
    // The named actions registered for one event (tests and screens inspect them).
    std::vector<std::string> actionsForTarget(const Object* target, unsigned event) const;
    void sendActionsForControlEvents(unsigned events, Event* event = nullptr);

    void touchesBegan(const TouchSet& touches, Event* event) override;
    void touchesMoved(const TouchSet& touches, Event* event) override;
    void touchesEnded(const TouchSet& touches, Event* event) override;
    void touchesCancelled(const TouchSet& touches, Event* event) override;

    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

protected:
    // Tracking hooks for subclasses (slider, switch...). begin answers false to stop tracking.
    virtual bool beginTracking(Touch* touch, Event* event) { return true; }
    virtual bool continueTracking(Touch* touch, Event* event) { return true; }
    virtual void endTracking(Touch* touch, Event* event) {}
    virtual void cancelTracking(Event* event) {}
    bool touchIsInside(Touch* touch) const;

private:
    struct Entry {
        unsigned events;
        std::weak_ptr<Object> target;
        const Object* targetKey = nullptr;
        std::string action;
        Handler handler;
        int id = 0;
    };
    std::vector<Entry> entries_;
    int nextId_ = 1;
    bool enabled_ = true, selected_ = false, highlighted_ = false, tracking_ = false, touchInside_ = false;
    ContentHorizontalAlignment hAlign_ = ContentHorizontalAlignment::Center;
    ContentVerticalAlignment vAlign_ = ContentVerticalAlignment::Center;
};

class Label : public View {
public:
    Label();
    explicit Label(const Rect& frame);
    std::string className() const override { return "UILabel"; }

    const std::string& text() const { return text_; }
    void setText(const std::string& t);
    const Font& font() const { return font_; }
    void setFont(const Font& f);
    Color textColor() const { return textColor_; }
    void setTextColor(const Color& c);
    std::optional<Color> highlightedTextColor() const { return highlightedTextColor_; }
    void setHighlightedTextColor(std::optional<Color> c);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    bool isEnabled() const { return enabled_; }
    void setEnabled(bool e);
    TextAlignment textAlignment() const { return alignment_; }
    void setTextAlignment(TextAlignment a);
    int numberOfLines() const { return lines_; }  // 0: as many as fit
    void setNumberOfLines(int n);
    LineBreakMode lineBreakMode() const { return breakMode_; }
    void setLineBreakMode(LineBreakMode m);
    bool adjustsFontSizeToFitWidth() const { return shrink_; }
    void setAdjustsFontSizeToFitWidth(bool s);
    double minimumFontSize() const { return minFontSize_; }
    void setMinimumFontSize(double s);
    std::optional<Color> shadowColor() const { return shadowColor_; }
    void setShadowColor(std::optional<Color> c) { shadowColor_ = c; setNeedsDisplay(); }
    Size shadowOffset() const { return shadowOffset_; }
    void setShadowOffset(Size s) { shadowOffset_ = s; setNeedsDisplay(); }
    // The font size drawing uses (smaller than font().size when shrinking to fit).
    double fontSizeUsed() const;

    Size sizeThatFits(Size s) const override;
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    std::string text_;
    Font font_ = Font::systemFont(17);
    Color textColor_ = Color::black();
    std::optional<Color> highlightedTextColor_;
    std::optional<Color> shadowColor_;
    Size shadowOffset_{0, -1};
    bool highlighted_ = false, enabled_ = true, shrink_ = false;
    TextAlignment alignment_ = TextAlignment::Left;
    int lines_ = 1;
    LineBreakMode breakMode_ = LineBreakMode::TailTruncation;
    double minFontSize_ = 0;
};
using LabelPtr = std::shared_ptr<Label>;

class ImageView : public View {
public:
    ImageView();
    explicit ImageView(const Rect& frame);
    explicit ImageView(ImagePtr image);
    std::string className() const override { return "UIImageView"; }

    ImagePtr image() const { return image_; }
    void setImage(ImagePtr i);
    ImagePtr highlightedImage() const { return highlightedImage_; }
    void setHighlightedImage(ImagePtr i);
    bool isHighlighted() const { return highlighted_; }
    void setHighlighted(bool h);
    InterpolationQuality interpolation() const { return quality_; }
    void setInterpolation(InterpolationQuality q) { quality_ = q; setNeedsDisplay(); }
    // Drawing rectangle of an image of that size in these bounds for the content mode.
    static Rect rectForContentMode(ContentMode mode, Size image, const Rect& bounds);

    Size sizeThatFits(Size s) const override;
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    ImagePtr image_, highlightedImage_;
    bool highlighted_ = false;
    InterpolationQuality quality_ = InterpolationQuality::Default;
};
using ImageViewPtr = std::shared_ptr<ImageView>;

// A custom-type button: per-state title, title colour, image and background image; a state without
// its own value uses the normal state's. Content is centred unless aligned otherwise.
class Button : public Control {
public:
    enum class Type { Custom, RoundedRect, DetailDisclosure, InfoLight, InfoDark, ContactAdd };
    Button();
    explicit Button(const Rect& frame);
    static std::shared_ptr<Button> buttonWithType(Type t);
    std::string className() const override { return "UIButton"; }
    Type buttonType() const { return type_; }

    void setTitle(const std::string& t, unsigned state = StateNormal);
    std::optional<std::string> titleForState(unsigned state) const;   // own value only
    std::string currentTitle() const;
    void setTitleColor(const Color& c, unsigned state = StateNormal);
    std::optional<Color> titleColorForState(unsigned state) const;
    Color currentTitleColor() const;
    void setTitleShadowColor(const Color& c, unsigned state = StateNormal);
    void setImage(ImagePtr i, unsigned state = StateNormal);
    ImagePtr imageForState(unsigned state) const;
    ImagePtr currentImage() const;
    void setBackgroundImage(ImagePtr i, unsigned state = StateNormal);
    ImagePtr backgroundImageForState(unsigned state) const;
    ImagePtr currentBackgroundImage() const;
    const LabelPtr& titleLabel() const { return titleLabel_; }
    const ImageViewPtr& imageView() const { return imageView_; }
    EdgeInsets contentEdgeInsets() const { return contentInsets_; }
    void setContentEdgeInsets(EdgeInsets e) { contentInsets_ = e; setNeedsLayout(); }
    bool showsTouchWhenHighlighted() const { return showsTouch_; }
    void setShowsTouchWhenHighlighted(bool s) { showsTouch_ = s; }
    bool adjustsImageWhenHighlighted() const { return adjustsImage_; }
    void setAdjustsImageWhenHighlighted(bool a) { adjustsImage_ = a; }

    void setEnabled(bool e) override;
    void setSelected(bool s) override;
    void setHighlighted(bool h) override;
    void layoutSubviews() override;
    Size sizeThatFits(Size s) const override;
    void drawRect(Context& context, const Rect& rect) override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    void stateChanged();
    template <class T>
    static const T* lookup(const std::map<unsigned, T>& m, unsigned state);
    Type type_ = Type::Custom;
    std::map<unsigned, std::string> titles_;
    std::map<unsigned, Color> titleColors_;
    std::map<unsigned, Color> shadowColors_;
    std::map<unsigned, ImagePtr> images_;
    std::map<unsigned, ImagePtr> backgrounds_;
    LabelPtr titleLabel_;
    ImageViewPtr imageView_;
    EdgeInsets contentInsets_;
    bool showsTouch_ = false, adjustsImage_ = true;
};
using ButtonPtr = std::shared_ptr<Button>;

// Parses state names ("normal", "highlighted", "selected", "disabled") for layout files.
unsigned controlStateFromName(std::string_view name, bool* ok = nullptr);

}  // namespace platform
