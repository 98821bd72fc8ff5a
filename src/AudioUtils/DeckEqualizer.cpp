/*
 * Passes gains from the controlling thread to the render thread through atomics and runs the
 * chosen filter over each block. Setters never touch the filter states: initEQ() only raises a
 * flag, which the next process() takes before it looks at the on switch.
 */
#include "AudioUtils/DeckEqualizer.h"

#include <cmath>

DeckEqualizer::DeckEqualizer() : path_(eqFilterFastestPath()) {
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
    // Judged from the stored gains, not from the argument, so a band whose new value was refused
    // still counts with its old one.
    bool on = !(low_.load() == 1.0 && mid_.load() == 1.0 && high_.load() == 1.0);
    isEqOn_.store(on, std::memory_order_release);
}

tagEQLevels DeckEqualizer::getEQ() const { return tagEQLevels{low_.load(), mid_.load(), high_.load()}; }

bool DeckEqualizer::useFilterPath(EQFilterPath path) {
    if (!eqFilterPathAvailable(path)) return false;
    path_.store(path, std::memory_order_relaxed);
    return true;
}

void DeckEqualizer::process(int16_t* frames, size_t count) {
    // The exchange takes the request exactly once, and doing it ahead of the on check clears the
    // states even while the equaliser is off.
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
    eqFilterFrames(path_.load(std::memory_order_relaxed), left_, right_, frames, count);
}
