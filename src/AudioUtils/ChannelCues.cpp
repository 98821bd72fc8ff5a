// Channel: cue points, beat and bar lookups, beat-length loops and the equaliser gains.
#include "AudioUtils/BeatLoops.h"
#include "AudioUtils/Channel.h"
#include "Library/Beat.h"
#include "Library/Beats.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Clock.h"

void Channel::cueAtUserCuePoint() {
    MediaItemPtr item = mediaItem();
    // A negative stored position counts as no cue point and leaves the deck where it is.
    if (item && item->userCuePointPosition() >= 0.0) setPlaybackPositionPercent(item->userCuePointPosition());
}

void Channel::setUserCuePoint() {
    MediaItemPtr item = mediaItem();
    if (!item) return;
    item->setUserCuePointPosition(getPlaybackPositionPercent());
    notifyMixer(6);
}

bool Channel::outCuePointSetToPosition(double* position) {
    MediaItemPtr item = mediaItem();
    std::optional<double> p = item ? BeatLoops::outCuePosition(item->outCuePoint(), ot_totalDuration()) : std::nullopt;
    // Without an out cue the caller's variable becomes 0.0, which is also a real position, so only
    // the return value tells the two apart.
    if (position) *position = p.value_or(0.0);
    return p.has_value();
}

// Answers null when no item is loaded or the item has no grid, so callers must check the result.
BeatPtr Channel::getBarForPosition(double position) {
    MediaItemPtr item = mediaItem();
    BeatsPtr grid = item ? item->getBeats() : nullptr;
    return grid ? grid->getBarAtPosition(position) : nullptr;
}

BeatPtr Channel::getBeatForPosition(double position) {
    MediaItemPtr item = mediaItem();
    BeatsPtr grid = item ? item->getBeats() : nullptr;
    return grid ? grid->getBeatAtPosition(position) : nullptr;
}

BeatPtr Channel::getCurrentBar() { return getBarForPosition(getPlaybackPositionPercent()); }

BeatPtr Channel::getCurrentBeat() { return getBeatForPosition(getPlaybackPositionPercent()); }

void Channel::setLoopInPoint() {
    loop()->setInPos();
    notifyMixer(2);
}

namespace {
// Dereferences item, so callers rule out null first. The grid may be null and is handed on as a
// raw pointer: the caller's BeatsPtr has to outlive the Track.
BeatLoops::Track trackOf(Channel& ch, const MediaItemPtr& item, const BeatsPtr& grid) {
    return BeatLoops::Track{grid.get(), ch.ot_totalDuration(), ch.mt_totalDuration(), item->bpm(), ch.tempo()};
}
}  // namespace

bool Channel::createLoopFromPositionBeats(double position, float beats) {
    // Taken before the grid work, so the loop is tied to the moment of the call and not to when
    // the lookup finishes.
    uint64_t h = outputHostTime();
    MediaItemPtr item = mediaItem();
    if (!item) return false;
    // Exactly -1.0 stands for the current play position; other negative values go on to the loop
    // calculation unchanged.
    if (position == -1.0) position = getPlaybackPositionPercent();
    BeatsPtr grid = item->getBeats();
    auto r = BeatLoops::loopFromPosition(trackOf(*this, item, grid), position, beats);
    return r && createLoopFromPosition(r->startPos, r->endPos, beats, h);
}

bool Channel::create(float beats, double position) {
    uint64_t h = outputHostTime();
    MediaItemPtr item = mediaItem();
    if (!item) return false;
    BeatsPtr grid = item->getBeats();
    // Here the given position is passed as the one the loop runs to, and -1.0 gets no special
    // treatment.
    auto r = BeatLoops::loopToPosition(trackOf(*this, item, grid), position, beats);
    return r && createLoopFromPosition(r->startPos, r->endPos, beats, h);
}

// Levels sent to channel 2 are dropped without a report; getPackets() skips the equaliser for that
// number as well.
void Channel::setEQ(const tagEQLevels& levels) {
    // The sample player has no equaliser.
    if (number_ == 2) return;
    eq_.setEQ(levels);
}
