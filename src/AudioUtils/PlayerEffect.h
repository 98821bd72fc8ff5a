// PlayerEffect: what the effects that act on a deck while they play (RewindEffect, MixSample) share:
// one run of the effect on the sample player, followed through the player's reports, and ended
// exactly once.
//
// The run ends where the effect's audible part ends, not at the end of its file (several effects
// end in silence, the spinbacks in a quarter of a second of it): a timer on the mixer's work thread
// is set for that moment when the effect starts, and the end is made on that thread, so that
// neither the main thread's turn nor the silence leaves dead air between the effect and the deck
// it hands back to.
//
// Threads: the player's "ready" report arrives on the mixer's work thread and its "ended" report on
// the main thread. The run's stage is one atomic, so each report acts at most once per run and a
// stale report from an earlier use of the player is ignored. The effect is the player's delegate
// only while it runs.
#pragma once

#include <atomic>
#include <mutex>

#include "AudioUtils/Channel.h"
#include "AudioUtils/Sample.h"
#include "platform/foundation/RunLoop.h"

class PlayerEffect : public Sample, public ChannelEventsDelegate {
public:
    using Sample::Sample;

    bool running() const { return stage_.load() != kIdle; }

    // Where the effect's audible part begins and ends (track positions 0..1), measured once from
    // its file on the first call of either; 0.0 and 1.0 when it cannot be measured. Not the
    // render thread.
    double audibleStartPosition();
    double audibleEndPosition();
    bool audiblePartMeasured() const { return audibleStart_.load() >= 0.0; }
    // Reads the effect's file for both now, unless done already (any thread but the render thread).
    void measureAudiblePart();
    // Samples of at most this magnitude count as silence.
    static constexpr int kSilenceLevel = 8;
    // How long before the audible end the effect is ended (the deck it hands to starts): the
    // render cycle in which the deck starts and a late timer (the effect's last moments play on
    // over the deck).
    static constexpr double kFinishLeadSec = 0.1;
    // Mixer work thread, while the effect plays: when the effect's audible part ends within
    // kFinishLeadSec (what follows it in its file is silence), the effect is ended now rather
    // than after the silence. Answers true when it was. The effect's own timer calls it (and
    // auto-mix's periodic test, for a transition sample).
    bool finishIfAudiblePartEnded() { return finishIfDue(false); }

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
    // Sets the end's timer to fire after delaySec on the mixer's work thread (none without a
    // running mixer: the player's "ended" report, or auto-mix's periodic test, stands in).
    void armFinish(double delaySec);
    void cancelFinish();
    // The end when the audible part ends within kFinishLeadSec; otherwise, when rearm, the timer is
    // set again for the time left (the player may have started late, or met missing audio).
    bool finishIfDue(bool rearm);

    std::atomic<int> stage_{kIdle};

private:
    // The player was given another effect while this one ran.
    void takenOver(Channel* player);
    std::mutex measureMutex_;                 // one measurement at a time
    std::atomic<double> audibleStart_{-1.0};  // < 0: not measured yet
    std::atomic<double> audibleEnd_{-1.0};    // set before audibleStart_
    std::mutex timerMutex_;
    platform::TimerPtr finishTimer_;  // under timerMutex_
};
