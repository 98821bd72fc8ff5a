// RewindEffect: stops the source deck, moves it to its beginning, plays the effect on the sample
// player and, when the effect has ended, starts the deck again from its beginning.
//
// Threads: start() on its caller's thread; the player's "ready" report on the mixer's work thread
// and its "ended" report on the main thread. The effect is the player's delegate only from start()
// to the end of the effect. The run's stage is one atomic, so each report acts at most once per
// run and a stale report from an earlier use of the player is ignored.
#pragma once

#include "AudioUtils/Channel.h"
#include "AudioUtils/Sample.h"

class RewindEffect : public Sample, public ChannelEventsDelegate {
public:
    static std::shared_ptr<RewindEffect> init(MediaItemPtr sample, std::string name) {
        return std::make_shared<RewindEffect>(std::move(sample), std::move(name));
    }
    using Sample::Sample;

    void start() override;
    bool running() const { return stage_.load() != kIdle; }

    // ChannelEventsDelegate (the sample player's reports).
    void channelTrackReadyAtPosition(Channel* channel, const MediaItemPtr& track, double position) override;
    void channelPlaybackEndedOnTrack(Channel* channel, const MediaItemPtr& track) override;

private:
    enum Stage { kIdle, kWaitingForReady, kPlaying };
    // Resumes the source deck and lets go of the player.
    void finish(Channel* player);
    // The player was given another effect while this one ran.
    void takenOver(Channel* player);
    std::atomic<int> stage_{kIdle};
};
