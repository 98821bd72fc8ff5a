// CrossFader: the horizontal crossfader of the mixer screens, 0.0 (deck A only) to 1.0 (deck B
// only). A finger dragged anywhere on it sets the position from its x and tells the engine at once
// ("crossFaderPositionChangedFromUser", posted through Utils); optional arrow buttons ask the mixer
// for an animated move to an end. The control never sets the engine's crossfader itself; the
// hosting screen sets its position from the mixer on every interface tick.
//
// Each screen has a subclass that chooses the images, the margin and the arrow buttons. Those
// choices are virtual, so the set-up runs after construction: create<T>(frame) for a control made
// in code (initWithFrame:), awakeFromNib for one from a layout.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Mixer/ImageSubLayerDelegate.h"
#include "platform/ui/Control.h"

class CrossFader : public platform::View {
public:
    static constexpr const char* kDefaultNotificationName = "crossFaderPositionChangedFromUser";

    CrossFader();                                     // from a layout: set up at awakeFromNib
    explicit CrossFader(const platform::Rect& frame);
    // initWithFrame: the control of that class, set up.
    template <class T = CrossFader>
    static std::shared_ptr<T> create(const platform::Rect& frame) {
        auto c = std::make_shared<T>(frame);
        c->setup();
        return c;
    }
    // Runs the set-up once (layers, images, layout).
    void setup();
    ~CrossFader() override;
    std::string className() const override { return "CrossFader"; }

    void awakeFromNib() override;

    double getPosition() const { return position_; }
    // Clamped to 0..1; moves the thumb when the value changed.
    void setPosition(double p);
    float margin() const { return margin_; }
    void setMargin(float m);
    float thumbVerticalOffset() const { return thumbVerticalOffset_; }
    void setThumbVerticalOffset(float offset);
    void setFrame(const platform::Rect& r) override;
    const std::string& notificationName() const { return notificationName_; }
    void setNotificationName(std::string n) { notificationName_ = std::move(n); }
    platform::ImagePtr thumbImage() const { return thumbImage_; }
    void setThumbImage(platform::ImagePtr i) { thumbImage_ = std::move(i); }
    platform::ImagePtr backgroundImage() const { return backgroundImage_; }
    void setBackgroundImage(platform::ImagePtr i) { backgroundImage_ = std::move(i); }

    double scrollableWidth() const { return scrollableWidth_; }
    platform::Rect faderRect() const { return faderRect_; }
    bool touchesBeganInsideFader() const { return touchesBeganInsideFader_; }
    platform::Rect getThumbRectForPosition(double p) const;
    platform::Layer& thumbLayer() const { return *thumbLayer_; }
    platform::Layer& bcgLayer() const { return *bcgLayer_; }
    const platform::ButtonPtr& leftButton() const { return _leftButton; }
    const platform::ButtonPtr& rightButton() const { return _rightButton; }

    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet& touches, platform::Event* event) override;

protected:
    // Choices of the subclasses.
    virtual void setImages();
    virtual void setMargins();
    virtual bool useButtons() const { return false; }
    virtual platform::ImagePtr leftButtonImage() const { return nullptr; }
    virtual platform::ImagePtr rightButtonImage() const { return nullptr; }
    virtual float buttonInset() const { return 0.0f; }

private:
    void calculateLayout();
    void placeThumb();
    void placeButtons();
    void followTouch(const platform::TouchSet& touches);
    void postPosition(double value, bool animate);

    platform::ImagePtr backgroundImage_, thumbImage_;
    double position_ = 0;
    double scrollableWidth_ = 0;  // points, travel of the thumb's centre
    std::string notificationName_ = kDefaultNotificationName;
    float margin_ = 0;               // points
    float thumbVerticalOffset_ = 0;  // points
    platform::Rect faderRect_;
    bool touchesBeganInsideFader_ = false;
    bool setUp_ = false;
    platform::LayerPtr thumbLayer_, bcgLayer_;
    std::unique_ptr<ImageSubLayerDelegate> thumbDelegate_, bcgDelegate_;
    platform::ButtonPtr _leftButton, _rightButton;
};
