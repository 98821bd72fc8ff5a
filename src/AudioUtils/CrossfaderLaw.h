// CrossfaderLaw: the gains the crossfader gives the two decks' buses.
//
// At the centre both decks play at their own volume; over the left half deck B rises along a
// square-root curve, over the right half deck A falls along 1 - t^2. Pure functions, any thread.
#pragma once

#include <optional>

struct CrossfaderGains {
    float deckA = 0.0f;  // gain of bus 0
    float deckB = 0.0f;  // gain of bus 1
};

class CrossfaderLaw {
public:
    // p: 0 = deck A only, 1 = deck B only (held to 0..1; not a number counts as 0).
    // vA, vB: the decks' own volumes (held to 0..1; not a number counts as 0).
    static CrossfaderGains gains(float p, float vA, float vB);
    // A control value from outside (a crossfader position, a volume) held to 0..1; nothing when it
    // is not a number.
    static std::optional<float> unitValue(double v);
};
