/*
 * Turns a crossfader position and two deck volumes into bus gains, holding every input to 0..1
 * first.
 */
#include "AudioUtils/CrossfaderLaw.h"

#include <algorithm>
#include <cmath>

namespace {
float unit(float v) { return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f); }
}  // namespace

CrossfaderGains CrossfaderLaw::gains(float p, float vA, float vB) {
    p = unit(p);
    vA = unit(vA);
    vB = unit(vB);
    CrossfaderGains g;
    // Position 0.125 gives deck B sqrt(0.25) = 0.5 of its volume; 0.75 gives t = 0.5 and deck A
    // 0.75.
    if (p <= 0.5f) {
        g.deckA = vA;
        g.deckB = vB * std::sqrt(2.0f * p);
    } else {
        float t = 2.0f * (p - 0.5f);
        g.deckA = vA * (1.0f - t * t);
        g.deckB = vB;
    }
    return g;
}

std::optional<float> CrossfaderLaw::unitValue(double v) {
    if (std::isnan(v)) return std::nullopt;
    return float(std::clamp(v, 0.0, 1.0));
}
