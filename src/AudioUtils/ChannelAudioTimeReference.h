// ChannelAudioTimeReference: an anchor tying a host time to a deck position, and the helpers
// that evaluate, copy and re-align it. A plain value; the deck's threads copy it around.
// Host times are platform::hostTime() ticks (nanoseconds); differences are signed.
#pragma once

#include <cstdint>

class Loop;
struct LoopSnapshot;

struct ChannelAudioTimeReference {
    uint64_t hostTimeStamp = 0;      // host ticks; 0 = no reference
    double trackPosition = 0.0;      // 0.0 .. 1.0
    double trackPositionTime = 0.0;  // seconds at the deck's current tempo

    bool isSet() const { return hostTimeStamp != 0; }
    void clear() { *this = ChannelAudioTimeReference{}; }
};

// The deck's position at host time h when it plays on from the anchor at its current tempo;
// 0 when lengthSec is not positive.
double timeReferencePositionAtHostTime(const ChannelAudioTimeReference& ref, uint64_t h, double lengthSec);

// destination = (the master's host time, the master's time - offsetSec, that time / lengthSec).
void timeReferenceFromMaster(ChannelAudioTimeReference& destination, const ChannelAudioTimeReference& master,
                             double offsetSec, double lengthSec);

// Re-anchors ref at the start of the loop's current cycle not after host time h. A loop whose
// period is not positive only moves the anchor to the loop start (the host time stays); answers
// false in that case.
bool alignLoopTimeReference(ChannelAudioTimeReference& ref, double loopStartTimeSec, double loopStartPos,
                            double loopDurationSec, uint64_t h);
bool alignLoopTimeReference(ChannelAudioTimeReference& ref, const Loop& loop, uint64_t h);
bool alignLoopTimeReference(ChannelAudioTimeReference& ref, const LoopSnapshot& loop, uint64_t h);
