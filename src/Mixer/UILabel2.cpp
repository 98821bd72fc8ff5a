/*
 * A touch whose tap count is exactly two queues the delegate call instead of highlighting; other
 * touches highlight the label until they end or are cancelled.
 */
#include "Mixer/UILabel2.h"

#include "platform/foundation/RunLoop.h"

void UILabel2::touchesBegan(const platform::TouchSet& touches, platform::Event*) {
    platform::Touch* t = touches.anyObject();
    if (!t) return;
    gestureStartPoint_ = gestureEndPoint_ = t->locationInView(this);
    if (t->tapCount() == 2) {
        std::weak_ptr<UILabel2Delegate> d = delegate_;
        // The queued call owns the label, so its pointer stays valid, but a delegate gone by then
        // is skipped.
        auto self = std::static_pointer_cast<UILabel2>(shared_from_this());
        platform::performOnMainThread([d, self] {
            if (auto del = d.lock()) del->onLabelDoubleTap(self.get());
        }, false);
    } else {
        setHighlighted(true);
    }
}

void UILabel2::touchesEnded(const platform::TouchSet&, platform::Event*) { setHighlighted(false); }
void UILabel2::touchesCancelled(const platform::TouchSet&, platform::Event*) { setHighlighted(false); }
