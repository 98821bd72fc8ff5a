/*
 * Holds a repeat region twice, as fractions of the track and as seconds at the current tempo, and
 * keeps the two in step through each edit. Edits end in changed(), so the deck is told once the
 * fields hold their new values. A pending in-point, marked by a tempInPos_ other than 1.0, is
 * dropped when a region is set or moved.
 */
#include "AudioUtils/Loop.h"

#include <cstdio>

#include "AudioUtils/MixerChannelInfo.h"

Loop::Loop(MixerChannelInfo* channel) : _channel(channel) {}

void Loop::changed() {
    if (_channel) _channel->loopParametersChanged();
}

void Loop::updateToStartPosition(double startPos, double endPos, float beats) {
    tempInPos_ = 1.0;
    tempo_ = _channel ? _channel->tempo() : 100.0;
    beatsLength_ = beats;
    startPos_ = startPos;
    endPos_ = endPos;
    double len = _channel ? _channel->mt_totalDuration() : 0.0;
    startTime_ = startPos * len;
    endTime_ = endPos * len;
    changed();
}

bool Loop::changeEndTime(double seconds) {
    double len = _channel ? _channel->mt_totalDuration() : 0.0;
    double e = endTime_ + seconds;
    // The strict e < len also refuses a track length of zero, which keeps the division below
    // defined.
    if (!(e > startTime_ && e >= 0.0 && e < len)) return false;
    tempInPos_ = 1.0;
    endTime_ = e;
    endPos_ = e / len;
    changed();
    return true;
}

bool Loop::nudgeLoop(double seconds) {
    tempInPos_ = 1.0;
    double len = _channel ? _channel->mt_totalDuration() : 0.0;
    double e = endTime_ + seconds;
    double s = startTime_ + seconds;
    bool moveEnd = e >= 0.0 && e <= len;
    bool moveStart = s >= 0.0 && s <= len;
    // Moving one end alone must not put the end at or before the start.
    double newStart = moveStart ? s : startTime_;
    double newEnd = moveEnd ? e : endTime_;
    // In a 100 s track, a loop from 90 to 98 s nudged by 10 could move only its start, to 100, so
    // it is refused.
    if (!(newEnd > newStart)) {
        // The pending in-point is already cleared here, so the deck is told even on refusal.
        changed();
        return false;
    }
    if (moveEnd) {
        endTime_ = e;
        endPos_ = len > 0.0 ? e / len : 0.0;
    }
    if (moveStart) {
        startTime_ = s;
        startPos_ = len > 0.0 ? s / len : 0.0;
    }
    changed();
    return moveEnd || moveStart;
}

void Loop::onTempoChanged(double newTempo) {
    if (newTempo > 0.0 && tempo_ > 0.0) {
        // Going from 100 to 125 percent turns 10 s into 8 s; the track positions do not depend on
        // tempo.
        startTime_ *= tempo_ / newTempo;
        endTime_ *= tempo_ / newTempo;
    }
    tempo_ = newTempo;
    changed();
}

void Loop::setInPos() {
    tempInPos_ = _channel ? _channel->getPlaybackPositionPercent() : 0.0;
    changed();
}

double Loop::tempInTime() const { return tempInPos_ * (_channel ? _channel->mt_totalDuration() : 0.0); }

bool Loop::valid() const { return tempInPos_ == 1.0 && endPos_ - startPos_ > 1.1920928955078125e-07; }

void Loop::setOn(bool on) {
    on_.store(on, std::memory_order_release);
    changed();
}

LoopSnapshot Loop::snapshot() const {
    LoopSnapshot s;
    s.on = on();
    s.startPos = startPos_;
    s.endPos = endPos_;
    s.startTime = startTime_;
    s.endTime = endTime_;
    return s;
}

std::string Loop::toString() const {
    char buf[160];
    std::snprintf(buf, sizeof buf, "seconds:[%f,%f) ([%f,%f))", startTime_, endTime_, startPos_, endPos_);
    return buf;
}
