#include "AudioUtils/RewindEffect.h"

#include "AudioUtils/MusicMixer.h"
#include "platform/foundation/RunLoop.h"

void RewindEffect::start() {
    setMixInProgress(true);
    MusicMixer* m = mixer();
    Channel* player = m ? m->getChannel(2) : nullptr;
    auto self = std::static_pointer_cast<RewindEffect>(shared_from_this());
    stage_.store(kWaitingForReady);
    bool cued = player && cueEffectOn(*player, self);
    if (m) {
        m->playPause(sourceChannelNumber(), false);
        if (Channel* deck = m->getChannel(sourceChannelNumber())) deck->setPlaybackPositionPercent(0.0);
    }
    // Without a playable effect the rewind is over at once: the deck starts again from its
    // beginning instead of waiting, paused, for reports that will never come.
    if (!cued && stage_.exchange(kIdle) != kIdle) finish(player);
}

void RewindEffect::channelTrackReadyAtPosition(Channel* channel, const MediaItemPtr& track, double) {
    if (!channel) return;
    if (track != sample_) {
        // A late report about the player's previous effect is ignored; one that finds another
        // effect on the player means it was taken over.
        if (channel->mediaItem() != sample_) takenOver(channel);
        return;
    }
    int expected = kWaitingForReady;
    if (stage_.compare_exchange_strong(expected, kPlaying)) channel->setPlaying(true);
}

void RewindEffect::channelPlaybackEndedOnTrack(Channel* channel, const MediaItemPtr& track) {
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

void RewindEffect::finish(Channel* player) {
    if (MusicMixer* m = mixer()) m->playPause(sourceChannelNumber(), true);
    if (player) player->removeDelegate(std::static_pointer_cast<RewindEffect>(shared_from_this()));
    setMixInProgress(false);
}

// Another effect was put on the player while this one ran, so this one's "ended" report will never
// come: it ends now (on the main thread, where it ends normally), rather than leaving its deck
// paused and, for auto-mix, a transition in progress for ever.
void RewindEffect::takenOver(Channel* player) {
    if (stage_.exchange(kIdle) == kIdle) return;
    auto self = std::static_pointer_cast<RewindEffect>(shared_from_this());
    ChannelPtr keep = std::static_pointer_cast<Channel>(player->shared_from_this());
    platform::performOnMainThread([self, keep] { self->finish(keep.get()); }, false);
}
