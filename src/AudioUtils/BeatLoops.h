// BeatLoops: where a beat-length loop starts and ends, and the deck's cue-point answers, computed
// from the track's beat grid (or its BPM when it has none). Pure functions of their arguments;
// any thread. The deck turns the answers into its Loop (Channel::createLoopFromPosition).
#pragma once

#include <optional>

#include "Library/Beats.h"

struct LoopRegion {
    double startPos = 0.0;  // track position 0..1
    double endPos = 0.0;
};

class BeatLoops {
public:
    static constexpr double kEpsilon = 1.1920928955078125e-7;
    // The shortest loop a deck plays: shorter ones would wrap several times per render cycle.
    static constexpr double kMinLoopFrames = 64.0;

    struct Track {
        const Beats* grid = nullptr;   // null or empty: no grid
        double ot_totalDuration = 0.0; // seconds at the track's own speed
        double mt_totalDuration = 0.0; // seconds at the deck's tempo
        float bpm = 0.0f;              // the track's BPM (0: unknown)
        float tempo = 100.0f;          // percent
    };

    // A loop of `beats` beats starting at the beat that holds position p (createLoopFromPosition:beats:).
    static std::optional<LoopRegion> loopFromPosition(const Track& t, double p, float beats);
    // A loop of `beats` beats ending with the beat that holds position p (create:beatLoopToPosition:).
    static std::optional<LoopRegion> loopToPosition(const Track& t, double p, float beats);
    // The region the deck accepts: start >= 0, end <= 1, end after start and at least 64 frames
    // long at the track's own speed; nothing otherwise.
    static std::optional<LoopRegion> acceptable(LoopRegion r, double ot_totalDuration);

    // outCuePointSetToPosition: the out-cue as a position when it lies within the track.
    static std::optional<double> outCuePosition(std::optional<float> outCueSec, double ot_totalDuration);
    // cueForMixSampleAutoMix / auto-mix cueing: the in-cue as a position, 0 without one.
    static double inCuePosition(std::optional<float> inCueSec, double ot_totalDuration);
};
