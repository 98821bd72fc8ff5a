// RewindEffect: stops the source deck, moves it to its beginning, plays the effect on the sample
// player and, where the effect's sound ends (not after the silence its file may end in), starts
// the deck again from its beginning.
//
// Threads: start() on its caller's thread; the player's reports, and the end, as PlayerEffect
// says.
#pragma once

#include "AudioUtils/PlayerEffect.h"

class RewindEffect : public PlayerEffect {
public:
    static std::shared_ptr<RewindEffect> init(MediaItemPtr sample, std::string name) {
        return std::make_shared<RewindEffect>(std::move(sample), std::move(name));
    }
    using PlayerEffect::PlayerEffect;

    void start() override;

private:
    // Resumes the source deck and lets go of the player.
    void finish(Channel* player) override;
    // Mixer work thread (the player's "ready"): the end is timed for where the sound ends.
    void effectStarted() override;
};
