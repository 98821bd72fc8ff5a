// SpectrumAnalyzer: the per-block measurement of the spectral strip. Each call takes up to one
// block of 512 engine frames, mixes it to mono (scaled to -1..1, zero-padded to 512) and
// measures the strength of frequency bin 1 (about 86 Hz) as a packed real transform reports it:
// twice the plain discrete-transform magnitude, no window. Only bin 1 is ever drawn, so it is
// computed by a direct sum against a precomputed 512-point table instead of a whole transform.
//
// One analysis thread uses one analyser; the shared table is made once, safely.
#pragma once

#include <cstdint>

class SpectrumAnalyzer {
public:
    static constexpr uint32_t kBlockSize = 512;  // frames
    static constexpr uint32_t kHalfSize = 256;   // bins

    // Measures one block of up to kBlockSize interleaved stereo frames (more are ignored).
    void process(const int16_t* frames, uint32_t frameCount);
    // bin1Magnitude of each of `blocks` whole blocks (kBlockSize frames each, one after the other),
    // 0 for a block of zeros: the same values as process() gives one block at a time, made for
    // several blocks side by side (each block's sums in the same order as process makes them).
    static void measureWholeBlocks(const int16_t* frames, uint32_t blocks, float* bin1);
    // 0 when the block held only zeros (no transform would show anything).
    float peak() const { return peak_; }
    float bin1Magnitude() const { return bin1_; }

private:
    float peak_ = 0.0f;
    float bin1_ = 0.0f;
};
