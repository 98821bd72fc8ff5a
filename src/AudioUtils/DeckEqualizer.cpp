#include "AudioUtils/DeckEqualizer.h"

#include <cmath>

DeckEqualizer::DeckEqualizer() {
    initEQState(&left_);
    initEQState(&right_);
}

void DeckEqualizer::initEQ() {
    low_.store(1.0);
    mid_.store(1.0);
    high_.store(1.0);
    isEqOn_.store(false, std::memory_order_release);
    // The render thread owns the states: it clears them itself before its next use.
    resetPending_.store(true, std::memory_order_release);
}

void DeckEqualizer::setEQ(const tagEQLevels& levels) {
    if (std::isfinite(levels.low)) low_.store(levels.low);
    if (std::isfinite(levels.mid)) mid_.store(levels.mid);
    if (std::isfinite(levels.high)) high_.store(levels.high);
    bool on = !(low_.load() == 1.0 && mid_.load() == 1.0 && high_.load() == 1.0);
    isEqOn_.store(on, std::memory_order_release);
}

tagEQLevels DeckEqualizer::getEQ() const { return tagEQLevels{low_.load(), mid_.load(), high_.load()}; }

namespace {

// The sample step of EQState, inlined on a state held in locals: the render thread runs it for
// every sample of both decks, and through a call into another file with the state in memory it
// cost more than reading, decoding and stretching together. Same operations in the same order,
// so the output is the same to the bit.
constexpr double kVsa = 1.0 / 4294967295.0;

inline double step(tagEQState& s, double sample) {
    s.f1p0 += s.lf * (sample - s.f1p0) + kVsa;
    s.f1p1 += s.lf * (s.f1p0 - s.f1p1);
    s.f1p2 += s.lf * (s.f1p1 - s.f1p2);
    s.f1p3 += s.lf * (s.f1p2 - s.f1p3);
    const double low = s.f1p3;
    s.f2p0 += s.hf * (sample - s.f2p0) + kVsa;
    s.f2p1 += s.hf * (s.f2p0 - s.f2p1);
    s.f2p2 += s.hf * (s.f2p1 - s.f2p2);
    s.f2p3 += s.hf * (s.f2p2 - s.f2p3);
    const double high = s.sdm3 - s.f2p3;
    const double mid = s.sdm3 - (high + low);
    s.sdm3 = s.sdm2;
    s.sdm2 = s.sdm1;
    s.sdm1 = sample;
    return low * s.lg + mid * s.mg + high * s.hg;
}

// x 32767, truncated toward zero, held to the 16-bit range. The conversion to an integer
// truncates as std::trunc does (a library call on the baseline instruction set).
inline int16_t toSample(double v) {
    const double t = v * 32767.0;
    if (!(t < 32767.0)) return t != t ? int16_t(0) : int16_t(32767);
    if (t <= -32768.0) return -32768;
    return int16_t(int32_t(t));
}

}  // namespace

void DeckEqualizer::process(int16_t* frames, size_t count) {
    if (resetPending_.exchange(false, std::memory_order_acq_rel)) {
        initEQState(&left_);
        initEQState(&right_);
    }
    if (!isEqOn_.load(std::memory_order_acquire)) return;
    double lg = low_.load(std::memory_order_relaxed), mg = mid_.load(std::memory_order_relaxed),
           hg = high_.load(std::memory_order_relaxed);
    left_.lg = right_.lg = lg;
    left_.mg = right_.mg = mg;
    left_.hg = right_.hg = hg;
    // The two sides are independent chains: kept in locals, the compiler holds them in registers
    // and overlaps them.
    tagEQState l = left_, r = right_;
    for (size_t i = 0; i < count; ++i) {
        frames[2 * i] = toSample(step(l, frames[2 * i] / 32767.0));
        frames[2 * i + 1] = toSample(step(r, frames[2 * i + 1] / 32767.0));
    }
    left_ = l;
    right_ = r;
}
