// A provider of a tone whose level may follow the frame (pulsed music): music whose own
// sample-to-sample steps are known, so that a test can tell a click (a cut, a jump, a step in a
// gain) from the music.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "AudioUtils/AudioProviderBase.h"

namespace tonetest {

// A tone at `hz` on one side (0 left, 1 right) or both (2) of `frames` frames, at the level `level` gives each
// frame: the music of a deck whose every sample-to-sample step is the tone's own (and its level's).
class ToneProvider : public AudioProviderBase {
public:
    using Level = double (*)(int64_t frame);
    ToneProvider(int64_t frames, double hz, int side, Level level = steady)
        : hz_(hz), side_(side), level_(level) {
        framesCount = frames;
        mTotalDuration = double(frames) / 44100.0;
    }
    static double steady(int64_t) { return 12000.0; }
    OSStatus openFile(const std::string&) override { return 0; }
    OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* dst) override {
        int64_t n = std::clamp<int64_t>(framesCount - framesReadIndex, 0, *ioFrames);
        for (int64_t k = 0; k < n; ++k) {
            const int64_t f = framesReadIndex + k;
            const short s = short(std::lrint(level_(f) * std::sin(2.0 * M_PI * hz_ * double(f) / 44100.0)));
            dst[2 * k] = side_ != 1 ? s : 0;
            dst[2 * k + 1] = side_ != 0 ? s : 0;
        }
        framesReadIndex += n;
        *ioFrames = uint32_t(n);
        return 0;
    }

private:
    double hz_;
    int side_;
    Level level_;
};

// The level of a tone pulsed loud and soft: in each period of `period` frames, `loud` from its
// start until frame `softFrom`, then `soft`, joined by 3 ms raised-cosine ramps (a ramp up at the
// period's start, a ramp down at softFrom), so that the music's own steps stay small.
inline double pulsedLevel(int64_t frame, int64_t period, int64_t softFrom, double loud, double soft) {
    const int64_t ramp = 132;
    const int64_t k = frame % period;
    auto rise = [&](int64_t i) { return 0.5 - 0.5 * std::cos(M_PI * double(i) / double(ramp)); };
    if (k < ramp) return soft + (loud - soft) * rise(k);
    if (k < softFrom) return loud;
    if (k < softFrom + ramp) return loud - (loud - soft) * rise(k - softFrom);
    return soft;
}

}  // namespace tonetest
