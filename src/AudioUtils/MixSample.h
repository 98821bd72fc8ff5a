// MixSample: a transition through an effect. It stops the source deck and plays the effect on the
// sample player; when the effect has ended it throws the crossfader to the other deck, optionally
// loads the source deck's next playlist track (paused), and starts the other deck. Auto-mix uses a
// random one when two tracks cannot be tempo-matched.
//
// Threads: start() on its caller's thread (main for the lists, the mixer's work thread for
// auto-mix); the player's reports as PlayerEffect says.
#pragma once

#include "AudioUtils/PlayerEffect.h"

class MixSample : public PlayerEffect {
public:
    static std::shared_ptr<MixSample> init(MediaItemPtr sample, std::string name) {
        return std::make_shared<MixSample>(std::move(sample), std::move(name));
    }
    using PlayerEffect::PlayerEffect;

    // Plays the effect; when the player cannot play it, the transition happens at once without it.
    void start() override;
    // The first half of start(): answers false, leaving the decks, the crossfader and the flags as
    // they were, when the player cannot play the effect (auto-mix then makes a plain crossfade).
    bool startEffect();

    bool sourceChannelLoadNextTrackOnDone() const { return loadNextOnDone_.load(); }
    void setSourceChannelLoadNextTrackOnDone(bool v) { loadNextOnDone_.store(v); }
    bool isPlaying() const { return isPlaying_.load(); }

    // Mixer work thread, while the effect plays: the effect's audible part has ended (what
    // follows it in its file is silence), so the transition happens now rather than after the
    // silence. Answers true when it did.
    bool finishIfAudiblePartEnded();
    // Where the effect's audible part ends (track position 0..1), measured once from its file
    // on the first call; 1.0 when it cannot be measured. Not the render thread.
    double audibleEndPosition();
    // Samples of at most this magnitude count as silence.
    static constexpr int kSilenceLevel = 8;
    // How long before the audible end the transition is begun: an interface tick (0.1 s), when the
    // end is tested, and the main thread's turn.
    static constexpr double kFinishLeadSec = 0.15;

private:
    // The transition: crossfader to the other deck, the optional refill, the other deck started;
    // then the player is let go and the flags are cleared.
    void finish(Channel* player) override;
    void effectStarted() override { isPlaying_.store(true); }
    std::atomic<bool> loadNextOnDone_{false};
    std::atomic<bool> isPlaying_{false};
    std::atomic<double> audibleEnd_{-1.0};  // < 0: not measured yet
};
