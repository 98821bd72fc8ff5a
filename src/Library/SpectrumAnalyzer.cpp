#include "Library/SpectrumAnalyzer.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace {
struct Bin1Table {
    std::array<double, SpectrumAnalyzer::kBlockSize> cosine, sine;
    Bin1Table() {
        for (uint32_t n = 0; n < SpectrumAnalyzer::kBlockSize; ++n) {
            double phase = 2.0 * M_PI * double(n) / double(SpectrumAnalyzer::kBlockSize);
            cosine[n] = std::cos(phase);
            sine[n] = std::sin(phase);
        }
    }
};

const Bin1Table& table() {
    static const Bin1Table t;  // made once, also when two passes start together
    return t;
}

typedef double Lanes __attribute__((vector_size(64)));  // 8 blocks side by side
constexpr uint32_t kLanes = 8;

// Eight whole blocks: each lane sums its block's products in frame order, as process() does. A
// frame of zeros, which process() skips, adds a zero product here: that can change only the sign
// of a zero sum, and a sum is only ever squared, so every magnitude is the same to the bit.
// (This file is compiled with -ffp-contract=off: no product is fused into a sum.)
__attribute__((always_inline)) inline void measureEightBody(const int16_t* frames, const Bin1Table& t, float* bin1) {
    alignas(64) double mono[SpectrumAnalyzer::kBlockSize][kLanes];
    for (uint32_t l = 0; l < kLanes; ++l) {
        const int16_t* f = frames + size_t(l) * SpectrumAnalyzer::kBlockSize * 2;
        for (uint32_t i = 0; i < SpectrumAnalyzer::kBlockSize; ++i)
            mono[i][l] = (double(f[2 * i]) * 3.0517578125e-5 + double(f[2 * i + 1]) * 3.0517578125e-5) * 0.5;
    }
    Lanes re{}, im{};
    for (uint32_t i = 0; i < SpectrumAnalyzer::kBlockSize; ++i) {
        Lanes m;
        __builtin_memcpy(&m, mono[i], sizeof m);
        re += m * t.cosine[i];
        im -= m * t.sine[i];
    }
    for (uint32_t l = 0; l < kLanes; ++l) bin1[l] = float(2.0 * std::sqrt(re[l] * re[l] + im[l] * im[l]));
}
// Made for three instruction sets, chosen once at run time by the processor's features.
__attribute__((target("avx512f"))) void measureEightAvx512(const int16_t* f, const Bin1Table& t, float* bin1) {
    measureEightBody(f, t, bin1);
}
__attribute__((target("avx2"))) void measureEightAvx2(const int16_t* f, const Bin1Table& t, float* bin1) {
    measureEightBody(f, t, bin1);
}
void measureEightPlain(const int16_t* f, const Bin1Table& t, float* bin1) { measureEightBody(f, t, bin1); }

void measureEight(const int16_t* f, const Bin1Table& t, float* bin1) {
    using Kernel = void (*)(const int16_t*, const Bin1Table&, float*);
    static const Kernel kernel = [] {
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512f")) return Kernel(measureEightAvx512);
        if (__builtin_cpu_supports("avx2")) return Kernel(measureEightAvx2);
        return Kernel(measureEightPlain);
    }();
    kernel(f, t, bin1);
}
}  // namespace

void SpectrumAnalyzer::measureWholeBlocks(const int16_t* frames, uint32_t blocks, float* bin1) {
    uint32_t b = 0;
    for (; b + kLanes <= blocks; b += kLanes) measureEight(frames + size_t(b) * kBlockSize * 2, table(), bin1 + b);
    SpectrumAnalyzer analyzer;
    for (; b < blocks; ++b) {
        analyzer.process(frames + size_t(b) * kBlockSize * 2, kBlockSize);
        bin1[b] = analyzer.peak() > 0.0f ? analyzer.bin1Magnitude() : 0.0f;
    }
}

void SpectrumAnalyzer::process(const int16_t* frames, uint32_t frameCount) {
    const uint32_t n = std::min(frameCount, kBlockSize);
    // Most of a long track's blocks may be silent: find that out with one cheap scan.
    uint32_t first = 0;
    while (first < n && frames[2 * first] == 0 && frames[2 * first + 1] == 0) ++first;
    if (first == n) {
        peak_ = 0.0f;
        bin1_ = 0.0f;
        return;
    }
    const auto& t = table();
    double re = 0.0, im = 0.0;
    bool anyNonZero = false;
    for (uint32_t i = first; i < n; ++i) {
        int left = frames[2 * i], right = frames[2 * i + 1];
        if (left == 0 && right == 0) continue;
        anyNonZero = true;
        double mono = (double(left) * 3.0517578125e-5 + double(right) * 3.0517578125e-5) * 0.5;
        re += mono * t.cosine[i];
        im -= mono * t.sine[i];
    }
    if (!anyNonZero) {
        // A block of zeros has no non-zero bin at all.
        peak_ = 0.0f;
        bin1_ = 0.0f;
        return;
    }
    bin1_ = float(2.0 * std::sqrt(re * re + im * im));
    // Any non-zero block has a non-zero transform, so its peak is positive; only bin 1 is used.
    peak_ = std::max(bin1_, 1e-30f);
}
