// Small measurements on 16-bit stereo frames for the deck tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace decktest {

// Interleaved stereo sine at freqHz, amplitude amp (of 32767), starting at phase 0.
inline std::vector<short> stereoSine(double freqHz, uint32_t frames, double amp = 0.5, double rate = 44100.0) {
    std::vector<short> v(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) {
        short s = short(std::lrint(amp * 32767.0 * std::sin(2.0 * M_PI * freqHz * i / rate)));
        v[2 * i] = v[2 * i + 1] = s;
    }
    return v;
}

// Frequency of the left channel from the positive-going zero crossings between frames
// [from, to), interpolated between samples; 0 when fewer than two crossings.
inline double measureFrequency(const std::vector<short>& frames, size_t from, size_t to, double rate = 44100.0) {
    double first = -1, last = -1;
    int count = 0;
    to = std::min(to, frames.size() / 2);
    for (size_t i = from + 1; i < to; ++i) {
        double a = frames[2 * (i - 1)], b = frames[2 * i];
        if (a < 0 && b >= 0) {
            double t = double(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    if (count < 2) return 0.0;
    return (count - 1) * rate / (last - first);
}

}  // namespace decktest
