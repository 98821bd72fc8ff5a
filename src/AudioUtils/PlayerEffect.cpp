#include "AudioUtils/PlayerEffect.h"

#include "platform/foundation/RunLoop.h"

void PlayerEffect::channelTrackReadyAtPosition(Channel* channel, const MediaItemPtr& track, double) {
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
        effectStarted();
    }
}

void PlayerEffect::channelPlaybackEndedOnTrack(Channel* channel, const MediaItemPtr& track) {
    if (!channel) return;
    if (track != sample_) {
        if (channel->mediaItem() != sample_) takenOver(channel);
        return;
    }
    int expected = kPlaying;
    if (stage_.compare_exchange_strong(expected, kIdle)) finish(channel);
}

void PlayerEffect::releasePlayer(Channel* player) {
    if (player) player->removeDelegate(std::static_pointer_cast<PlayerEffect>(shared_from_this()));
}

// Another effect was put on the player while this one ran, so this one's "ended" report will never
// come: it ends now (on the main thread, where it ends normally), rather than leaving its deck
// paused and, for auto-mix, a transition in progress for ever.
void PlayerEffect::takenOver(Channel* player) {
    if (stage_.exchange(kIdle) == kIdle) return;
    auto self = std::static_pointer_cast<PlayerEffect>(shared_from_this());
    ChannelPtr keep = std::static_pointer_cast<Channel>(player->shared_from_this());
    platform::performOnMainThread([self, keep] { self->finish(keep.get()); }, false);
}
