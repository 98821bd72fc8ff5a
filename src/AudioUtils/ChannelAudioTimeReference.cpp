/*
 * Turns an anchor into a position for any host time, and moves that anchor when a deck follows a
 * master or a loop repeats. The render thread evaluates the position each time it has a new host
 * time, and re-aligns the anchor once that position lies past the loop end. Nothing here locks, so
 * callers work on a copy or inside an update.
 */
#include "AudioUtils/ChannelAudioTimeReference.h"

#include "AudioUtils/Loop.h"
#include "platform/foundation/Clock.h"

double timeReferencePositionAtHostTime(const ChannelAudioTimeReference& ref, uint64_t h, double lengthSec) {
    if (!(lengthSec > 0.0)) return 0.0;
    // The unsigned difference wraps when h is before the anchor; the signed cast makes it
    // negative, so the position runs backwards.
    int64_t dt = int64_t(h - ref.hostTimeStamp);
    return (ref.trackPositionTime + platform::hostTimeToSeconds(dt)) / lengthSec;
}

void timeReferenceFromMaster(ChannelAudioTimeReference& destination, const ChannelAudioTimeReference& master,
                             double offsetSec, double lengthSec) {
    destination.hostTimeStamp = master.hostTimeStamp;
    destination.trackPositionTime = master.trackPositionTime - offsetSec;
    destination.trackPosition = lengthSec > 0.0 ? destination.trackPositionTime / lengthSec : 0.0;
}

bool alignLoopTimeReference(ChannelAudioTimeReference& ref, double loopStartTimeSec, double loopStartPos,
                            double loopDurationSec, uint64_t h) {
    ref.trackPositionTime = loopStartTimeSec;
    ref.trackPosition = loopStartPos;
    if (ref.hostTimeStamp == 0) {
        ref.hostTimeStamp = h;
        return true;
    }
    // The period in whole nanoseconds; a loop of no length has no cycles to count.
    double ns = loopDurationSec * 1e9;
    if (!(ns >= 1.0)) return false;
    int64_t period = platform::Clock::nanosToHostTicks(int64_t(ns));
    if (period <= 0) return false;
    if (h > ref.hostTimeStamp) {
        // Only whole cycles are added, which keeps the loop's phase: anchor 1000, period 300 and h
        // 1950 give 3 cycles and a new anchor of 1900.
        uint64_t cycles = (h - ref.hostTimeStamp) / uint64_t(period);
        ref.hostTimeStamp += cycles * uint64_t(period);
    }
    return true;
}

bool alignLoopTimeReference(ChannelAudioTimeReference& ref, const Loop& loop, uint64_t h) {
    return alignLoopTimeReference(ref, loop.startTime(), loop.startPos(), loop.duration(), h);
}

bool alignLoopTimeReference(ChannelAudioTimeReference& ref, const LoopSnapshot& loop, uint64_t h) {
    return alignLoopTimeReference(ref, loop.startTime, loop.startPos, loop.endTime - loop.startTime, h);
}
