// PeakLimiter: keeps a mixed signal inside the 16-bit range without clipping it, for the stage
// between a mixer unit and the output (where the device's peak-limiter unit would sit).
//
// Mixing several full-scale sources (two decks and a sound effect) can sum past full scale. Hard
// saturation then flattens the tops of the waveform, which is heard as a crackle. The limiter
// instead turns the whole stereo signal down, just enough, and lets it come back slowly:
// - Nothing is delayed: the limiter looks ahead only inside the cycle it is given, so its output
//   lines up with its input frame for frame, as the sound without it did.
// - A cycle whose samples all fit, with no gain reduction still being released, comes out exactly
//   as plain rounding and saturation would make it: quiet material is never touched.
// - Otherwise the gain falls along a short ramp that starts before the loudest frame of the cycle
//   (never later than the frame needing it, so no output sample leaves the range), holds for a few
//   frames, and recovers with a time constant of about 0.2 s. A peak at the very start of a cycle
//   cannot be seen coming: the gain then drops at once.
// - Both channels get the same gain, so the stereo image stays where it was.
//
// Threads: prepare() on the control thread while nothing renders; process() and reset() on the
// render thread (or while nothing renders). process() never allocates (its storage is made by
// prepare()).
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace platform {

class PeakLimiter {
public:
    static constexpr double kCeilingPositive = 32767.0;
    static constexpr double kCeilingNegative = 32768.0;  // magnitude of the most negative sample
    static constexpr uint32_t kLookaheadFrames = 64;     // about 1.5 ms at 44100 Hz
    static constexpr double kAttackFrames = 88.0;        // a full-range fall takes about 2 ms
    static constexpr double kReleaseSeconds = 0.2;       // time constant of the recovery

    // Control thread: storage for cycles of up to maxFrames frames of interleaved stereo.
    void prepare(uint32_t maxFrames, double sampleRate);
    // Forgets any gain reduction (the graph does so when the limiter is turned on).
    void reset() { gain_ = 1.0; }

    // Render thread: turns `frames` frames of interleaved stereo mix (sample units, any range)
    // into 16-bit samples. frames <= the prepared maximum.
    void process(const double* mix, uint32_t frames, int16_t* out);

    // A mixed sample as a 16-bit one: rounded half away from zero, then saturated. What the
    // graph does without the limiter, and what the limiter does to the samples it has turned down.
    static int16_t roundAndSaturate(double v) {
        double r = std::round(v);
        if (r > 32767.0) return 32767;
        if (r < -32768.0) return -32768;
        return int16_t(r);
    }

    // The gain applied to the last frame processed (1.0 = none). Render thread, or tests.
    double currentGain() const { return gain_; }

private:
    std::vector<double> required_;  // per frame: the largest gain that keeps the frame in range
    std::vector<double> gains_;     // per frame: the gain applied
    double gain_ = 1.0;
    double releaseCoefficient_ = 0.0;  // per frame, of the remaining reduction
};

}  // namespace platform
