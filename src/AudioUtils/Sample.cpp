/*
 * Holds what the effect kinds share: reaching the mixer and its third channel through the
 * application delegate, and preparing that channel to play an effect. A kind's start() passes the
 * player to cueEffectOn() and acts on the answer. The mix flag is one atomic for the whole
 * process, so it can't tell which sample set it.
 */
#include "AudioUtils/Sample.h"

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/MediaItem.h"

namespace {
std::atomic<bool> gMixInProgress{false};
}

SamplePtr Sample::init(MediaItemPtr sample, std::string name) {
    return std::make_shared<Sample>(std::move(sample), std::move(name));
}

Sample::Sample(MediaItemPtr sample, std::string name) : sample_(std::move(sample)), name_(std::move(name)) {}

MusicMixer* Sample::mixer() { return AppServices::appDelegate().getMusicMixer(); }

Channel* Sample::effectPlaybackChannel() {
    MusicMixer* m = mixer();
    return m ? m->getChannel(2) : nullptr;
}

void Sample::reverseDirection() { sourceChannelNumber_.store(sourceChannelNumber_.load() == 0 ? 1 : 0); }

std::optional<std::string> Sample::durationString() const {
    if (!sample_) return std::nullopt;
    return sample_->durationString();
}

bool Sample::isMixInProgress() { return gMixInProgress.load(); }

void Sample::setMixInProgress(bool inProgress) { gMixInProgress.store(inProgress); }

bool Sample::cueEffectOn(Channel& player, const ChannelEventsDelegatePtr& delegate, double startPosition) const {
    if (!sample_) return false;
    // The comparison is by pointer: two MediaItem objects naming the same file count as different
    // tracks and cause a load.
    if (player.mediaItem() != sample_) player.loadMediaItem(sample_);
    // A track that could not be opened never reports "ready" nor "ended": the caller finishes
    // at once instead of waiting for reports that will not come.
    if (!player.isAudioFileValid()) return false;
    if (delegate) player.addDelegate(delegate);
    player.setPlaybackPositionPercent(startPosition);
    player.setLoopAudio(false);
    return true;
}
