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
}  // namespace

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
