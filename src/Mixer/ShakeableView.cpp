/*
 * Queues a shake for the delegate, whose copied pointer keeps it alive until the call, then
 * informs the base view.
 */
#include "Mixer/ShakeableView.h"

#include "platform/foundation/RunLoop.h"

void ShakeableView::motionEnded(MotionSubtype motion, platform::Event* event) {
    if (motion == MotionSubtype::Shake && delegate_) {
        auto d = delegate_;
        platform::performOnMainThread([d] { d->onShakeEvent(); }, false);
    }
    platform::View::motionEnded(motion, event);
}
