// RewindEffect: stops the source deck, moves it to its beginning, plays the effect on the sample
// player and, when the effect has ended, starts the deck again from its beginning.
//
// Threads: start() on its caller's thread; the player's reports as PlayerEffect says.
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
};
