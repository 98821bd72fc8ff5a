/*
 * Links beats into a two-way chain and walks it to find bars and neighbours. The walks begin at
 * the beat itself and need it to be owned by a shared_ptr, since self() is built on
 * shared_from_this.
 */
#include "Library/Beat.h"

#include "Support/StringAdditions.h"

#include <cmath>
#include <cstdio>

// The total duration must be above zero, as both positions are divided by it.
Beat::Beat(double startTimeSec, double endTimeSec, double totalDurationSec, int beatNumber)
    : startPos_(startTimeSec / totalDurationSec),
      endPos_(endTimeSec / totalDurationSec),
      startTime_(startTimeSec),
      endTime_(endTimeSec),
      beatNumber_(beatNumber) {}

BeatPtr Beat::beatWithStartTime(double startTimeSec, double endTimeSec, double totalDurationSec, int bNumber,
                                const BeatPtr& previousBeat) {
    auto beat = std::make_shared<Beat>(startTimeSec, endTimeSec, totalDurationSec, bNumber);
    if (previousBeat) {
        beat->_prev = previousBeat;
        // The previous beat's forward link is replaced, so the newest beat made after it is the
        // one it leads to.
        previousBeat->_next = beat;
    }
    return beat;
}

BeatPtr Beat::getNextBar() {
    for (BeatPtr b = self(); b; b = b->nextBeat())
        if (b->beatNumber_ == 1) return b;
    return nullptr;
}

BeatPtr Beat::getBeatBar() {
    for (BeatPtr b = self(); b; b = b->previousBeat())
        if (b->beatNumber_ == 1) return b;
    return nullptr;
}

BeatPtr Beat::getBeatAtOffset(int n) {
    BeatPtr b = self();
    for (; n > 0; --n) {
        BeatPtr next = b->nextBeat();
        if (!next) break;
        b = std::move(next);
    }
    // At most one of the two loops runs. With n = -3, the second beat of a grid yields the first.
    for (; n < 0; ++n) {
        BeatPtr prev = b->previousBeat();
        if (!prev) break;
        b = std::move(prev);
    }
    return b;
}

void Beat::shiftBeatNumber(int d) {
    // Stepping back adds 4 rather than subtracting 1, which keeps the remainder from going
    // negative: 0 becomes 4, and 1 becomes 0.
    if (beatNumber_ < 0 || beatNumber_ > 4) return;
    if (d == 1)
        beatNumber_ = (beatNumber_ + 1) % 5;
    else if (d == -1)
        beatNumber_ = (beatNumber_ + 4) % 5;
}


std::string Beat::description() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Beat %u at [%s, %s), position [%g, %g)", unsigned(beatNumber_),
                  NSStringAdditions::stringForTime(startTime_, 3).c_str(),
                  NSStringAdditions::stringForTime(endTime_, 3).c_str(), startPos_, endPos_);
    return buf;
}
