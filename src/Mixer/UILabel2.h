// UILabel2: a label that lights up under the finger and reports a double tap to its delegate
// (queued to the main thread, so it runs after the touch handling). Main thread only.
#pragma once

#include <memory>

#include "platform/ui/Control.h"

class UILabel2;

class UILabel2Delegate {
public:
    virtual ~UILabel2Delegate() = default;
    virtual void onLabelDoubleTap(UILabel2* label) {}
};

class UILabel2 : public platform::Label {
public:
    UILabel2() = default;
    explicit UILabel2(const platform::Rect& frame) : platform::Label(frame) {}
    std::string className() const override { return "UILabel2"; }

    void setDelegate(std::weak_ptr<UILabel2Delegate> d) { delegate_ = std::move(d); }
    platform::Point gestureStartPoint() const { return gestureStartPoint_; }
    platform::Point gestureEndPoint() const { return gestureEndPoint_; }

    void touchesBegan(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesMoved(const platform::TouchSet&, platform::Event*) override {}
    void touchesEnded(const platform::TouchSet& touches, platform::Event* event) override;
    void touchesCancelled(const platform::TouchSet& touches, platform::Event* event) override;

private:
    std::weak_ptr<UILabel2Delegate> delegate_;
    platform::Point gestureStartPoint_, gestureEndPoint_;
};
