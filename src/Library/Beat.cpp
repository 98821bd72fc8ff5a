#include "Library/Beat.h"

#include <cmath>
#include <cstdio>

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
    for (; n < 0; ++n) {
        BeatPtr prev = b->previousBeat();
        if (!prev) break;
        b = std::move(prev);
    }
    return b;
}

void Beat::shiftBeatNumber(int d) {
    if (beatNumber_ < 0 || beatNumber_ > 4) return;
    if (d == 1)
        beatNumber_ = (beatNumber_ + 1) % 5;
    else if (d == -1)
        beatNumber_ = (beatNumber_ + 4) % 5;
}

namespace {
// Clock text "mm:ss.sss" (or "h:mm:ss.sss" from one hour up) with 3 decimals.
std::string clockText3(double t) {
    if (!(t > 0)) t = 0;
    long hours = long(t / 3600);
    double rest = t - 3600.0 * double(hours);
    long minutes = long(rest / 60);
    double seconds = rest - 60.0 * double(minutes);
    char buf[64];
    if (hours < 1)
        std::snprintf(buf, sizeof buf, "%02ld:%0*.*f", minutes, 6, 3, seconds);
    else
        std::snprintf(buf, sizeof buf, "%ld:%02ld:%0*.*f", hours, minutes, 6, 3, seconds);
    return buf;
}
}  // namespace

std::string Beat::description() const {
    char buf[256];
    std::snprintf(buf, sizeof buf, "Beat %u at [%s, %s), position [%g, %g)", unsigned(beatNumber_),
                  clockText3(startTime_).c_str(), clockText3(endTime_).c_str(), startPos_, endPos_);
    return buf;
}
