// Test signals and measurements on 16-bit interleaved stereo for the mixer tests.
#pragma once

#include <cmath>
#include <cstdint>
#include <vector>

namespace mixertest {

inline std::vector<int16_t> sine(double freqHz, size_t frames, double amplitude, double rate = 44100.0) {
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) {
        auto s = int16_t(std::lrint(amplitude * std::sin(2.0 * M_PI * freqHz * double(i) / rate)));
        v[2 * i] = v[2 * i + 1] = s;
    }
    return v;
}

inline std::vector<int16_t> square(size_t frames, int16_t amplitude, size_t halfPeriod = 50) {
    std::vector<int16_t> v(frames * 2);
    for (size_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = ((i / halfPeriod) % 2) ? int16_t(-amplitude) : amplitude;
    return v;
}

// Frequency of the left side from its rising zero crossings in frames [from, to).
inline double frequency(const std::vector<int16_t>& v, size_t from, size_t to, double rate = 44100.0) {
    double first = -1, last = -1;
    int count = 0;
    to = std::min(to, v.size() / 2);
    for (size_t i = from + 1; i < to; ++i) {
        double a = v[2 * (i - 1)], b = v[2 * i];
        if (a < 0 && b >= 0) {
            double t = double(i - 1) + (-a) / (b - a);
            if (first < 0) first = t;
            last = t;
            ++count;
        }
    }
    return count < 2 ? 0.0 : (count - 1) * rate / (last - first);
}

// Root mean square of the left side over frames [from, to).
inline double rms(const std::vector<int16_t>& v, size_t from, size_t to) {
    double sum = 0;
    to = std::min(to, v.size() / 2);
    if (to <= from) return 0;
    for (size_t i = from; i < to; ++i) sum += double(v[2 * i]) * v[2 * i];
    return std::sqrt(sum / double(to - from));
}

}  // namespace mixertest
