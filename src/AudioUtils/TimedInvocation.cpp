/*
 * Compares the engine time at each poll with that of the last firing and fires the thread's slot
 * once more than the interval has passed.
 */
#include "AudioUtils/TimedInvocation.h"

#include "AudioUtils/MixerRunLoopThread.h"

bool TimedInvocation::performIfNecessary(double nowSec) {
    if (!enabled_.load(std::memory_order_acquire) || !_thread) return false;
    double last = _lastCallTimeSinceReference.load(std::memory_order_relaxed);
    if (last != 0.0 && nowSec - last <= _interval) return false;
    _lastCallTimeSinceReference.store(nowSec, std::memory_order_relaxed);
    _thread->fire(slot_);
    return true;
}
