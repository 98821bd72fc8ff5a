// PlayerEffect: what the effects that act on a deck while they play (RewindEffect, MixSample) share:
// one run of the effect on the sample player, followed through the player's reports, and ended
// exactly once.
//
// Threads: the player's "ready" report arrives on the mixer's work thread and its "ended" report on
// the main thread. The run's stage is one atomic, so each report acts at most once per run and a
// stale report from an earlier use of the player is ignored. The effect is the player's delegate
// only while it runs.
#pragma once

#include <atomic>

#include "AudioUtils/Channel.h"
#include "AudioUtils/Sample.h"

class PlayerEffect : public Sample, public ChannelEventsDelegate {
public:
    using Sample::Sample;

    bool running() const { return stage_.load() != kIdle; }

    // ChannelEventsDelegate (the sample player's reports).
    void channelTrackReadyAtPosition(Channel* channel, const MediaItemPtr& track, double position) override;
    void channelPlaybackEndedOnTrack(Channel* channel, const MediaItemPtr& track) override;

protected:
    enum Stage { kIdle, kWaitingForReady, kPlaying };

    // What the end of the effect does to the decks; it lets go of the player (releasePlayer).
    virtual void finish(Channel* player) = 0;
    // The player has started the effect.
    virtual void effectStarted() {}
    void releasePlayer(Channel* player);

    std::atomic<int> stage_{kIdle};

private:
    // The player was given another effect while this one ran.
    void takenOver(Channel* player);
};
