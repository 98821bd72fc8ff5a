/*
 * No timer runs here: the position moves only when it is read, by the time since the previous read
 * or play() call.
 */
#include "Library/DummyTurntableChannel.h"

#include <cmath>

#include "platform/foundation/Clock.h"

std::shared_ptr<DummyTurntableChannel> DummyTurntableChannel::initWithTotalDuration(double seconds) {
    return std::make_shared<DummyTurntableChannel>(seconds);
}

DummyTurntableChannel::DummyTurntableChannel(double totalDurationSec) : totalDurationSec_(totalDurationSec) {
    setDuration(totalDurationSec);
    setFileName(std::string(MediaItem::dummyItemFilename));
}

void DummyTurntableChannel::play(bool playing) {
    playing_ = playing;
    // Restarts the interval, so time spent stopped is not added at the next read.
    lastTimeSec_ = platform::Clock::shared().now().secondsSinceReferenceDate;
}

double DummyTurntableChannel::getPlaybackPositionPercent() {
    double now = platform::Clock::shared().now().secondsSinceReferenceDate;
    if (playing_ && totalDurationSec_ > 0) {
        double p = position_ + (now - lastTimeSec_) / totalDurationSec_;
        // Keeps the fraction: 0.9 plus 3 s of a 10 s duration gives 1.2, stored as 0.2.
        position_ = p - std::floor(p);
    }
    lastTimeSec_ = now;
    return position_;
}
