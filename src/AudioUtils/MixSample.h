// MixSample: a transition through an effect. It stops the source deck and plays the effect on the
// sample player; when the effect's sound has ended it throws the crossfader to the other deck,
// starts the other deck, and optionally loads the source deck's next playlist track (paused).
// Auto-mix uses a random one when two tracks cannot be tempo-matched.
//
// The hand-over comes where the effect's audible part ends, not at the end of its file (several
// effects end in a second of silence): a timer on the mixer's work thread is set for that moment
// when the effect starts, and the hand-over is made on that thread, so that neither the main
// thread's turn nor the interface tick can leave the mix silent between the effect and the deck.
// Likewise the effect is played from where its sound begins (several begin with a silence), and
// the source deck plays on until the player starts it: it is stopped in the same step that
// starts the player, so no render cycle between them is silent. Reading the effect's file to
// find its audible part takes a while: auto-mix's periodic test does it ahead on the mixer's work
// thread, one sample a turn (Samples::measureNextMixSample), so that a transition does not read
// files; an effect not measured by then is measured when it starts, on that thread.
//
// Threads: start() on the mixer's work thread (auto-mix); called elsewhere (the lists, on the
// main thread) for an effect not measured yet, it is made there instead, so that the caller never
// reads the file nor waits for the lock of a measuring under way (without a running mixer thread
// it is made on the caller's). The player's reports as PlayerEffect says; the hand-over on the
// mixer's work thread (its timer, or auto-mix's periodic test), or on the main thread at the
// player's "ended".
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

private:
    // The transition: crossfader to the other deck, the other deck started, the optional refill;
    // then the player is let go and the flags are cleared.
    void finish(Channel* player) override;
    // Mixer work thread (the player's "ready"): the effect plays; its hand-over is timed.
    void effectStarted() override;
    std::atomic<bool> loadNextOnDone_{false};
    std::atomic<bool> isPlaying_{false};
};
