#include "Library/TempoDetector.h"

#include <soundtouch/FIFOSampleBuffer.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

// This file is compiled with -ffp-contract=off: a product and a sum are never fused into one
// rounding, as the library never fuses them.

namespace {
// The library's step sizes (its input blocks, its decimated block, the correlations' lengths and
// the step between two updates, in decimated samples).
constexpr int kInputBlockFrames = 2048;
constexpr int kDecimatedBlock = 256;
constexpr int kTempoSamples = 200;
constexpr int kBeatSamples = kTempoSamples / 2;
constexpr int kStepSamples = kTempoSamples / 4;
// The autocorrelation's decay per update: to half in 30 s.
const float kTempoDecay = float(std::pow(0.5, 1.0 / (30.0 * 1000 / kTempoSamples)));

// Lags side by side: a vector of W bytes, one lag a lane, and the same read from any float of a
// buffer. Each instruction set gets its own width: a vector wider than the processor's registers
// is not split into registers but kept in memory, every step stored and loaded again (sixteen
// lanes on AVX2 ran ten times slower than eight).
template <int W>
struct LanesOf {
    typedef float Type __attribute__((vector_size(W)));
    typedef float At __attribute__((vector_size(W), aligned(4), may_alias));
    // The lanes from p on, p of any alignment. A reference, never a vector by value: the lanes
    // stay in the caller's registers, whichever instruction set it is made for.
    __attribute__((always_inline)) static const At& at(const float* p) { return *reinterpret_cast<const At*>(p); }
};

// For every lag o in [first, end): the sum of weighted[i] * x[o + i] over i < n (n a multiple of
// four), made as the library makes it: four running sums, s_k over i = k, k + 4, k + 8, ... in
// that order, each product rounded to a float before it is added, then (s0 + s2) + (s1 + s3).
// Lags are independent: here two vectors' worth, then one, are summed at once, each lane one lag,
// so a lag's sum is the same whatever the width. The body is made for three instruction sets
// (below) and chosen once at run time, by the processor's features: wider lanes where there are
// some.
template <int W>
__attribute__((always_inline)) inline void lagSumsBody(const float* weighted, int n, const float* x, int first,
                                                       int end, float* out) {
    typedef typename LanesOf<W>::Type Lanes;
    using Of = LanesOf<W>;
    constexpr int L = W / int(sizeof(float));
    int o = first;
    for (; o + 2 * L <= end; o += 2 * L) {
        Lanes a0{}, a1{}, a2{}, a3{}, b0{}, b1{}, b2{}, b3{};
        const float* xo = x + o;
        for (int i = 0; i < n; i += 4) {
            a0 += weighted[i] * Of::at(xo + i);
            b0 += weighted[i] * Of::at(xo + i + L);
            a1 += weighted[i + 1] * Of::at(xo + i + 1);
            b1 += weighted[i + 1] * Of::at(xo + i + 1 + L);
            a2 += weighted[i + 2] * Of::at(xo + i + 2);
            b2 += weighted[i + 2] * Of::at(xo + i + 2 + L);
            a3 += weighted[i + 3] * Of::at(xo + i + 3);
            b3 += weighted[i + 3] * Of::at(xo + i + 3 + L);
        }
        Lanes a = (a0 + a2) + (a1 + a3);
        Lanes b = (b0 + b2) + (b1 + b3);
        std::memcpy(out + (o - first), &a, sizeof a);
        std::memcpy(out + (o - first) + L, &b, sizeof b);
    }
    for (; o + L <= end; o += L) {
        Lanes a0{}, a1{}, a2{}, a3{};
        const float* xo = x + o;
        for (int i = 0; i < n; i += 4) {
            a0 += weighted[i] * Of::at(xo + i);
            a1 += weighted[i + 1] * Of::at(xo + i + 1);
            a2 += weighted[i + 2] * Of::at(xo + i + 2);
            a3 += weighted[i + 3] * Of::at(xo + i + 3);
        }
        Lanes a = (a0 + a2) + (a1 + a3);
        std::memcpy(out + (o - first), &a, sizeof a);
    }
    for (; o < end; ++o) {
        float s[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int i = 0; i < n; i += 4)
            for (int k = 0; k < 4; ++k) s[k] += weighted[i + k] * x[o + i + k];
        out[o - first] = (s[0] + s[2]) + (s[1] + s[3]);
    }
}
__attribute__((target("avx512f"))) void lagSumsAvx512(const float* w, int n, const float* x, int first, int end,
                                                       float* out) {
    lagSumsBody<64>(w, n, x, first, end, out);
}
__attribute__((target("avx2"))) void lagSumsAvx2(const float* w, int n, const float* x, int first, int end,
                                                 float* out) {
    lagSumsBody<32>(w, n, x, first, end, out);
}
void lagSumsPlain(const float* w, int n, const float* x, int first, int end, float* out) {
    lagSumsBody<16>(w, n, x, first, end, out);
}

void lagSums(const float* w, int n, const float* x, int first, int end, float* out) {
    using Kernel = void (*)(const float*, int, const float*, int, int, float*);
    static const Kernel kernel = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return Kernel(lagSumsAvx512);
        if (__builtin_cpu_supports("avx2")) return Kernel(lagSumsAvx2);
        return Kernel(lagSumsPlain);
    }();
    kernel(w, n, x, first, end, out);
}
}  // namespace

TempoDetector::TempoDetector(int channels, int sampleRate) : BPMDetect(channels, sampleRate), fast_(false) {}

int TempoDetector::decimateSideBySide(soundtouch::SAMPLETYPE* dest, const soundtouch::SAMPLETYPE* src, int frames) {
    // The library's decimation: each output is the float sum of decimateBy frames' samples, added
    // in order onto a sum that starts at 0, times the reciprocal of their count. Its running sum
    // carries over from one call to the next; here the whole groups are summed eight side by side.
    const int count = decimateBy * channels;
    const float scale = 1.0f / float(count);
    int made = 0, f = 0;
    auto oneFrame = [&] {
        for (int c = 0; c < channels; ++c) decimateSum += src[size_t(f) * channels + c];
        ++f;
        if (++decimateCount >= decimateBy) {
            dest[made++] = decimateSum * scale;
            decimateSum = 0;
            decimateCount = 0;
        }
    };
    while (f < frames && decimateCount != 0) oneFrame();
    constexpr int kGroups = 8;
    while (frames - f >= kGroups * decimateBy) {
        float sums[kGroups] = {};
        const float* base = src + size_t(f) * channels;
        for (int k = 0; k < count; ++k)
            for (int g = 0; g < kGroups; ++g) sums[g] += base[size_t(g) * count + k];
        for (int g = 0; g < kGroups; ++g) dest[made++] = sums[g] * scale;
        f += kGroups * decimateBy;
    }
    while (f < frames) oneFrame();
    return made;
}

namespace {
bool fastStepsMatch() {
    static const bool fast = TempoDetector::stepsMatchTheLibrary();
    return fast;
}
}  // namespace

void TempoDetector::inputSamples(const soundtouch::SAMPLETYPE* samples, int frames) {
    soundtouch::SAMPLETYPE decimated[kDecimatedBlock] = {};
    while (frames > 0) {
        const int block = std::min(frames, kInputBlockFrames);
        const int made = decimate(samples, block, decimated);
        samples += size_t(block) * size_t(channels);
        frames -= block;
        buffer->putSamples(decimated, uint32_t(made));
    }
    inputDecimated(nullptr, 0);
}

int TempoDetector::decimate(const soundtouch::SAMPLETYPE* samples, int frames, soundtouch::SAMPLETYPE* dest) {
    const bool fast = fastStepsMatch();
    int made = 0;
    // In the library's blocks: its decimation never makes more than a block's outputs at once.
    while (frames > 0) {
        const int block = std::min(frames, kInputBlockFrames);
        made += fast ? decimateSideBySide(dest + made, samples, block) : BPMDetect::decimate(dest + made, samples, block);
        samples += size_t(block) * size_t(channels);
        frames -= block;
    }
    return made;
}

void TempoDetector::inputDecimated(const soundtouch::SAMPLETYPE* decimated, int count) {
    fast_ = fastStepsMatch();
    if (count > 0) buffer->putSamples(decimated, uint32_t(count));
    const int needed = std::max(windowLen, kTempoSamples) + kTempoSamples;
    while (int(buffer->numSamples()) >= needed) {
        if (fast_)
            update();
        else
            updateByTheLibrary();
        buffer->receiveSamples(uint32_t(kStepSamples));
    }
}

void TempoDetector::updateByTheLibrary() {
    updateXCorr(kTempoSamples);
    updateBeatPos(kBeatSamples);
}

void TempoDetector::update() {
    const float* x = buffer->ptrBegin();
    const int lags = windowLen - windowStart;
    std::vector<float> sums(size_t(std::max(lags, 0)));
    // The tempo's autocorrelation: decayed, plus the magnitude of this window's.
    float weighted[kTempoSamples];
    for (int i = 0; i < kTempoSamples; ++i) weighted[i] = hamw[i] * hamw[i] * x[i];
    lagSums(weighted, kTempoSamples, x, windowStart, windowLen, sums.data());
    for (int o = windowStart; o < windowLen; ++o) {
        float decayed = xcorr[o] * kTempoDecay;
        xcorr[o] = decayed + std::fabs(sums[size_t(o - windowStart)]);
    }
    // The beat correlation: its positive part accumulates in the ring.
    for (int i = 0; i < kBeatSamples; ++i) weighted[i] = hamw2[i] * hamw2[i] * x[i];
    lagSums(weighted, kBeatSamples, x, windowStart, windowLen, sums.data());
    for (int o = windowStart; o < windowLen; ++o) {
        const float s = sums[size_t(o - windowStart)];
        float& slot = beatcorr_ringbuff[(beatcorr_ringbuffpos + o) % windowLen];
        slot = (s > 0.0f ? s : 0.0f) + slot;
    }
    // The library's beat detection on the ring: with no lag to correlate, its update does only that.
    const int start = windowStart;
    windowStart = windowLen;
    updateBeatPos(kBeatSamples);
    windowStart = start;
}

bool TempoDetector::stepsMatchTheLibrary() {
    // The decimation: the same frames in pieces of odd sizes (groups split across calls), every
    // output and the running sum and count compared.
    {
        TempoDetector library(2, 44100), here(2, 44100);
        std::vector<float> frames(size_t(2) * 5000);
        uint32_t seed = 0x9E3779B9u;
        for (float& v : frames) {
            seed = seed * 1664525u + 1013904223u;
            v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        }
        soundtouch::SAMPLETYPE a[kDecimatedBlock] = {}, b[kDecimatedBlock] = {};
        int at = 0;
        for (int piece : {7, 1000, 45, 2048, 1, 1899}) {
            const int na = library.BPMDetect::decimate(a, frames.data() + size_t(at) * 2, piece);
            const int nb = here.decimateSideBySide(b, frames.data() + size_t(at) * 2, piece);
            at += piece;
            if (na != nb || std::memcmp(a, b, size_t(na) * sizeof(float)) != 0 ||
                library.decimateCount != here.decimateCount ||
                std::memcmp(&library.decimateSum, &here.decimateSum, sizeof(float)) != 0)
                return false;
        }
    }
    // The correlations: two detectors given the same decimated samples, one updated by the
    // library and one here, several updates (the decay and the ring's wrap included): every bit of
    // their state compared.
    TempoDetector library(2, 44100), here(2, 44100);
    const int length = library.windowLen + kTempoSamples + 8 * kStepSamples;
    std::vector<float> samples(size_t(std::max(length, 0)));
    uint32_t seed = 0x2545F491u;
    for (float& s : samples) {
        seed = seed * 1664525u + 1013904223u;
        // Pulses on a sixth of the samples over a quiet floor, as an envelope looks; some negative.
        float v = float(int32_t(seed >> 8) - (1 << 23)) / float(1 << 23);
        s = (seed >> 4) % 6 == 0 ? v * 0.9f : v * 0.01f;
    }
    library.buffer->putSamples(samples.data(), uint32_t(samples.size()));
    here.buffer->putSamples(samples.data(), uint32_t(samples.size()));
    auto same = [&] {
        const size_t n = size_t(library.windowLen);
        return std::memcmp(library.xcorr, here.xcorr, n * sizeof(float)) == 0 &&
               std::memcmp(library.beatcorr_ringbuff, here.beatcorr_ringbuff, n * sizeof(float)) == 0 &&
               library.pos == here.pos && library.peakPos == here.peakPos &&
               std::memcmp(&library.peakVal, &here.peakVal, sizeof(float)) == 0 &&
               library.beatcorr_ringbuffpos == here.beatcorr_ringbuffpos &&
               library.init_scaler == here.init_scaler && library.beats.size() == here.beats.size() &&
               (library.beats.empty() ||
                std::memcmp(library.beats.data(), here.beats.data(), library.beats.size() * sizeof(library.beats[0])) == 0);
    };
    const int needed = std::max(library.windowLen, kTempoSamples) + kTempoSamples;
    int updates = 0;
    while (int(library.buffer->numSamples()) >= needed) {
        library.updateByTheLibrary();
        here.update();
        if (!same()) return false;
        library.buffer->receiveSamples(uint32_t(kStepSamples));
        here.buffer->receiveSamples(uint32_t(kStepSamples));
        ++updates;
    }
    return updates > 0;
}
