// TimedInvocation: work that the render thread starts on another thread at most once per
// interval ("audio" every 0.3715 s, "uiUpdate" every 0.1 s).
//
// The render thread polls performIfNecessary() after every cycle, so the work runs only while the
// graph renders and its precision is one render cycle. A fixed slot of a MixerRunLoopThread stands
// for the selector, target and thread: performing it is one real-time-safe fire(). The enable
// flag is atomic, so the control thread can switch an invocation off while the render thread polls.
//
// Threads: setEnabled()/reset() on the control thread; performIfNecessary() on the render thread.
#pragma once

#include <atomic>

class MixerRunLoopThread;

class TimedInvocation {
public:
    TimedInvocation() = default;
    TimedInvocation(const TimedInvocation&) = delete;
    TimedInvocation& operator=(const TimedInvocation&) = delete;
    // initWithSelector:onTarget:withObject:thread:andInterval: the slot of the thread stands for
    // the selector and its target. Control thread, while disabled.
    void configure(MixerRunLoopThread* thread, int slot, double intervalSec) {
        _thread = thread;
        slot_ = slot;
        _interval = intervalSec;
    }

    // Render thread. nowSec: seconds on the engine clock. Answers true when it fired.
    bool performIfNecessary(double nowSec);

    void setEnabled(bool on) { enabled_.store(on, std::memory_order_release); }
    bool enabled() const { return enabled_.load(std::memory_order_acquire); }
    // Forget the last call (the next poll fires at once). Control thread, while disabled.
    void reset() { _lastCallTimeSinceReference.store(0.0, std::memory_order_relaxed); }
    double interval() const { return _interval; }

private:
    MixerRunLoopThread* _thread = nullptr;
    int slot_ = -1;
    double _interval = 0.0;  // seconds
    std::atomic<bool> enabled_{false};
    std::atomic<double> _lastCallTimeSinceReference{0.0};  // seconds; 0 = never
};
