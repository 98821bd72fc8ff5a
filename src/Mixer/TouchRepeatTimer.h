// TouchRepeatTimer: what a held button of the panels and popovers repeats. A press makes one step
// at once and then repeats it on a main-run-loop timer until the release. The release is every way
// a touch can end on the button (up inside, up outside, cancelled): a missed release would leave
// the deck's loop or tempo changing by itself. Main thread only.
#pragma once

#include <functional>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"

class TouchRepeatTimer {
public:
    ~TouchRepeatTimer() { stop(); }
    // Stops a running timer, runs the step once, then every intervalSec until stop().
    void start(double intervalSec, std::function<void()> step);
    // Starts the repeat without the first step (the step ran already).
    void startRepeating(double intervalSec, std::function<void()> step);
    void stop();
    bool isRunning() const { return timer_ && timer_->isValid(); }
    // Makes every end of a touch on the button call release.
    static void stopOnRelease(platform::Button& button, std::function<void()> release);

private:
    platform::TimerPtr timer_;
};
