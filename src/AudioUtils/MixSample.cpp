#include "AudioUtils/MixSample.h"

#include "AudioUtils/MusicMixer.h"
#include "platform/foundation/RunLoop.h"

void MixSample::start() {
    if (!startEffect()) {
        setMixInProgress(true);
        if (MusicMixer* m = mixer()) {
            m->setMixSampleInProgress(true);
            m->playPause(sourceChannelNumber(), false);
        }
        finish(effectPlaybackChannel());
    }
}

bool MixSample::startEffect() {
    MusicMixer* m = mixer();
    Channel* player = m ? m->getChannel(2) : nullptr;
    if (!m || !player) return false;
    isPlaying_.store(false);
    m->setMixSampleInProgress(true);
    setMixInProgress(true);
    auto self = std::static_pointer_cast<MixSample>(shared_from_this());
    stage_.store(kWaitingForReady);
    if (!cueEffectOn(*player, self)) {
        stage_.store(kIdle);
        m->setMixSampleInProgress(false);
        setMixInProgress(false);
        return false;
    }
    m->playPause(sourceChannelNumber(), false);
    return true;
}

void MixSample::channelTrackReadyAtPosition(Channel* channel, const MediaItemPtr& track, double) {
    if (!channel) return;
    if (track != sample_) {
        // A late report about the player's previous effect is ignored; one that finds another
        // effect on the player means it was taken over.
        if (channel->mediaItem() != sample_) takenOver(channel);
        return;
    }
    int expected = kWaitingForReady;
    if (stage_.compare_exchange_strong(expected, kPlaying)) {
        channel->setPlaying(true);
        isPlaying_.store(true);
    }
}

void MixSample::channelPlaybackEndedOnTrack(Channel* channel, const MediaItemPtr& track) {
    if (!channel) return;
    if (track != sample_) {
        // A late report about the player's previous effect is ignored; one that finds another
        // effect on the player means it was taken over.
        if (channel->mediaItem() != sample_) takenOver(channel);
        return;
    }
    int expected = kPlaying;
    if (stage_.compare_exchange_strong(expected, kIdle)) finish(channel);
}

void MixSample::finish(Channel* player) {
    MusicMixer* m = mixer();
    if (m) {
        bool fromA = sourceChannelNumber() == 0;
        int target = fromA ? 1 : 0;
        m->setFaderPosition(m->targetXFaderPositionForChannel(target));
        if (loadNextOnDone_.load()) m->loadNextTrack(fromA ? 0 : 1, false);
        m->playPause(target, true);
    }
    if (player) player->removeDelegate(std::static_pointer_cast<MixSample>(shared_from_this()));
    if (m) m->setMixSampleInProgress(false);
    loadNextOnDone_.store(false);
    setMixInProgress(false);
    isPlaying_.store(false);
}

// Another effect was put on the player while this one ran, so this one's "ended" report will never
// come: it ends now (on the main thread, where it ends normally), rather than leaving its deck
// paused and, for auto-mix, a transition in progress for ever.
void MixSample::takenOver(Channel* player) {
    if (stage_.exchange(kIdle) == kIdle) return;
    auto self = std::static_pointer_cast<MixSample>(shared_from_this());
    ChannelPtr keep = std::static_pointer_cast<Channel>(player->shared_from_this());
    platform::performOnMainThread([self, keep] { self->finish(keep.get()); }, false);
}
