#include "Mixer/TouchRepeatTimer.h"

void TouchRepeatTimer::start(double intervalSec, std::function<void()> step) {
    stop();
    if (!step) return;
    // The timer is started before the first step, so a step that ends the repeat (its button
    // disabled by it) stops it for good.
    startRepeating(intervalSec, step);
    step();
}

void TouchRepeatTimer::startRepeating(double intervalSec, std::function<void()> step) {
    stop();
    timer_ = platform::RunLoop::main().addTimer(intervalSec, true, [step = std::move(step)](platform::Timer&) { step(); });
}

void TouchRepeatTimer::stop() {
    if (timer_) timer_->invalidate();
    timer_.reset();
}

void TouchRepeatTimer::stopOnRelease(platform::Button& button, std::function<void()> release) {
    button.addHandler([release = std::move(release)](platform::Control*, platform::Event*) { release(); },
                      platform::TouchUpInside | platform::TouchUpOutside | platform::TouchCancel);
}
