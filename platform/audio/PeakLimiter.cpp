#include "platform/audio/PeakLimiter.h"

#include <algorithm>
#include <cmath>

namespace platform {

namespace {
// Past these a sample no longer rounds into the 16-bit range (rounding is half away from zero).
constexpr double kFitsBelow = 32767.5;
constexpr double kFitsAbove = -32768.5;
// A recovery this close to unity is finished: the last step changes no sample by more than a
// few hundredths of a unit.
constexpr double kUnityMargin = 1e-6;

inline double requiredGain(double x) {
    if (x >= kFitsBelow) return PeakLimiter::kCeilingPositive / x;
    if (x <= kFitsAbove) return PeakLimiter::kCeilingNegative / -x;
    return 1.0;
}
}  // namespace

void PeakLimiter::prepare(uint32_t maxFrames, double sampleRate) {
    required_.assign(maxFrames, 1.0);
    gains_.assign(maxFrames, 1.0);
    releaseCoefficient_ = std::exp(-1.0 / (kReleaseSeconds * sampleRate));
    gain_ = 1.0;
}

void PeakLimiter::process(const double* mix, uint32_t frames, int16_t* out) {
    frames = std::min<uint32_t>(frames, uint32_t(required_.size()));
    bool reduce = gain_ < 1.0;
    for (uint32_t f = 0; f < frames; ++f) {
        double r = std::min(requiredGain(mix[2 * f]), requiredGain(mix[2 * f + 1]));
        required_[f] = r;
        if (r < 1.0) reduce = true;
    }
    if (!reduce) {
        for (uint32_t i = 0; i < frames * 2; ++i) out[i] = roundAndSaturate(mix[i]);
        return;
    }

    // Look ahead: each frame is already turned down for the loudest frame just after it, so a
    // slowly rising peak is not pressed flat against the ceiling.
    for (uint32_t f = 0; f < frames; ++f) {
        double t = required_[f];
        const uint32_t end = std::min(frames, f + kLookaheadFrames + 1);
        for (uint32_t k = f + 1; k < end; ++k) t = std::min(t, required_[k]);
        gains_[f] = t;
    }
    // Recovery, carried over from the previous cycle.
    double g = gain_;
    for (uint32_t f = 0; f < frames; ++f) {
        double released = 1.0 - (1.0 - g) * releaseCoefficient_;
        if (1.0 - released < kUnityMargin) released = 1.0;
        g = std::min(gains_[f], released);
        gains_[f] = g;
    }
    gain_ = g;
    // Attack: the gain may fall no faster than a ramp, so it starts falling before the frame
    // that needs it (only lowering earlier gains keeps every frame in range).
    const double step = 1.0 / kAttackFrames;
    for (uint32_t f = frames; f-- > 1;) gains_[f - 1] = std::min(gains_[f - 1], gains_[f] + step);

    for (uint32_t f = 0; f < frames; ++f) {
        out[2 * f] = roundAndSaturate(mix[2 * f] * gains_[f]);
        out[2 * f + 1] = roundAndSaturate(mix[2 * f + 1] * gains_[f]);
    }
}

}  // namespace platform
