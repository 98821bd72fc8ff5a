// DeckEqualizer: a deck's three-band equaliser, both sides.
//
// Threads: the main thread sets and reads the gains (setEQ/getEQ); the render thread runs process()
// on the frames it outputs. The gains are atomics that the render thread copies into the filter
// states once per call, so one render cycle uses one set of gains. The filter states belong to the
// render thread. Nothing on the render path allocates or locks.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "AudioUtils/DeckEqualizerFilter.h"
#include "AudioUtils/EQState.h"

class DeckEqualizer {
public:
    DeckEqualizer();

    // Main thread. The equaliser is on when any gain differs from 1.0. A gain that is not a finite
    // number leaves that band as it was.
    void setEQ(const tagEQLevels& levels);
    tagEQLevels getEQ() const;
    bool isEqOn() const { return isEqOn_.load(std::memory_order_acquire); }
    // Back to gains 1.0 and a clean filter (construction, and when the deck starts over).
    void initEQ();

    // Render thread. Equalises `frames` interleaved stereo frames in place when the equaliser is
    // on: each sample / 32767, through its side, x 32767, truncated toward zero and held to the
    // 16-bit range (a loud boost clips instead of wrapping round to the other sign).
    void process(int16_t* frames, size_t count);

    // Main thread, before the render thread runs process(): which build of the filter to run
    // (tests and benchmarks compare them; every path gives the same samples). The fastest one
    // this processor runs is chosen at construction. False, and nothing changes, when the
    // processor cannot run `path`.
    bool useFilterPath(EQFilterPath path);
    EQFilterPath filterPath() const { return path_.load(std::memory_order_relaxed); }

    // The states, for inspection in tests.
    const tagEQState& eqStateLeftChannel() const { return left_; }
    const tagEQState& eqStateRightChannel() const { return right_; }

private:
    std::atomic<double> low_{1.0}, mid_{1.0}, high_{1.0};
    std::atomic<bool> isEqOn_{false};
    std::atomic<bool> resetPending_{false};
    std::atomic<EQFilterPath> path_;
    tagEQState left_;
    tagEQState right_;
};
