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
inline int16_t toSample(double v) {
    double t = std::trunc(v * 32767.0);
    if (t > 32767.0) return 32767;
    if (t < -32768.0) return -32768;
    return int16_t(t);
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
    for (size_t i = 0; i < count; ++i) {
        frames[2 * i] = toSample(eqStateProcessSample(&left_, frames[2 * i] / 32767.0));
        frames[2 * i + 1] = toSample(eqStateProcessSample(&right_, frames[2 * i + 1] / 32767.0));
    }
}
