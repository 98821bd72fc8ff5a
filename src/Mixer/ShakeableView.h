// ShakeableView: a view that reports a shake of the device to its delegate (queued to the main
// thread, so it runs after the motion handling has returned). It can become the first responder,
// where the shake motions arrive. Nothing in the application makes one.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/View.h"

class ShakeableViewDelegate {
public:
    virtual ~ShakeableViewDelegate() = default;
    virtual void onShakeEvent() {}
};

class ShakeableView : public platform::View {
public:
    ShakeableView() = default;
    explicit ShakeableView(const platform::Rect& frame) : platform::View(frame) {}
    std::string className() const override { return "ShakeableView"; }

    // Kept (owned) until replaced.
    void setDelegate(std::shared_ptr<ShakeableViewDelegate> d) { delegate_ = std::move(d); }
    const std::shared_ptr<ShakeableViewDelegate>& delegate() const { return delegate_; }

    bool canBecomeFirstResponder() const override { return true; }
    void motionEnded(MotionSubtype motion, platform::Event* event) override;

private:
    std::shared_ptr<ShakeableViewDelegate> delegate_;
};
