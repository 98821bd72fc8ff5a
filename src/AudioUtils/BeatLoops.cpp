/*
 * Computes a loop's start and end in seconds, divides both by the track's own duration and lets
 * one shared check clamp or refuse the result. With a grid, the loop snaps to the beat found at
 * the position. Without one, the position itself is the edge and the beat length comes from the
 * BPM. The cue helpers turn seconds into positions in the same way.
 */
#include "AudioUtils/BeatLoops.h"

#include <cmath>

#include "AudioUtils/TempoMath.h"
#include "Library/Beat.h"

namespace {
bool hasGrid(const BeatLoops::Track& t) {
    return t.grid && t.grid->arrValues() && !t.grid->arrValues()->empty();
}
}  // namespace

std::optional<LoopRegion> BeatLoops::acceptable(LoopRegion r, double ot) {
    // The negated comparison also refuses a NaN duration, which a plain "ot <= 0" would let
    // through.
    if (!(ot > 0.0) || !std::isfinite(r.startPos) || !std::isfinite(r.endPos)) return std::nullopt;
    if (r.startPos < 0.0) r.startPos = 0.0;
    if (r.endPos > 1.0) r.endPos = 1.0;
    if (!(r.endPos > r.startPos)) return std::nullopt;
    // Measured after clamping, so a loop hanging over an end of the track is shortened first and
    // then judged. In a 200 s track the shortest region spans about 0.0000073 (64 / 44100 / 200).
    if ((r.endPos - r.startPos) * ot * 44100.0 < kMinLoopFrames) return std::nullopt;
    return r;
}

std::optional<LoopRegion> BeatLoops::loopFromPosition(const Track& t, double p, float b) {
    if (!(t.ot_totalDuration > 0.0)) return std::nullopt;
    double start, end;
    if (hasGrid(t)) {
        BeatPtr found = t.grid->getBeatAtPosition(p);
        if (!found) {
            // Only the very start of the track may fall back to the first common bar; elsewhere a
            // missing beat means no loop.
            if (!(p < kEpsilon)) return std::nullopt;
            found = t.grid->getFirstCommonBar();
            if (!found) return std::nullopt;
        }
        start = found->startTime();
        double w = std::floor(double(b));
        double f = double(b) - w;
        if (w > 0) {
            // The found beat counts as the first. For 4.5 beats, w is 4 and f is 0.5: the beat at
            // offset 3 closes the loop and half of the beat after it is added.
            BeatPtr closing = found->getBeatAtOffset(int(w) - 1);
            end = closing->endTime();
            if (f > kEpsilon) {
                BeatPtr after = closing->nextBeat();
                end += f * (after ? after->duration() : TempoMath::singleBeatUnstretchedDuration(t.bpm));
            }
            if (end <= start) end = start + 1.0;
        } else {
            if (!(f > kEpsilon)) return std::nullopt;
            end = start + f * found->duration();
        }
    } else {
        start = p * t.ot_totalDuration;
        end = start + double(b) * TempoMath::singleBeatUnstretchedDuration(t.bpm);
    }
    return acceptable({start / t.ot_totalDuration, end / t.ot_totalDuration}, t.ot_totalDuration);
}

std::optional<LoopRegion> BeatLoops::loopToPosition(const Track& t, double p, float b) {
    if (!(t.ot_totalDuration > 0.0)) return std::nullopt;
    LoopRegion r;
    if (hasGrid(t)) {
        BeatPtr found = t.grid->getBeatAtPosition(p);
        if (!found) return std::nullopt;
        double end = found->endTime();
        double w = std::floor(double(b));
        double f = double(b) - w;
        double start;
        double beat = TempoMath::singleBeatUnstretchedDuration(t.bpm);
        if (w > 0) {
            BeatPtr opening = found->getBeatAtOffset(-(int(w) - 1));
            // The fraction lies before the opening beat and is measured with the BPM's beat
            // length, not the grid's. For 2.5 beats the opening beat is at offset -1, and the
            // start lies half a beat before it.
            start = opening->startTime() - f * beat;
        } else {
            if (!(f > kEpsilon)) return std::nullopt;
            start = end - f * beat;
        }
        r = {start / t.ot_totalDuration, end / t.ot_totalDuration};
    } else {
        if (!(t.mt_totalDuration > 0.0)) return std::nullopt;
        // Both durations are at the deck's tempo, so their quotient is again a track position.
        r = {p - double(b) * TempoMath::singleBeatDuration(t.bpm, t.tempo) / t.mt_totalDuration, p};
    }
    return acceptable(r, t.ot_totalDuration);
}

std::optional<double> BeatLoops::outCuePosition(std::optional<float> outCue, double ot) {
    // A cue point outside the track (negative, past the end, not a number) is no cue point.
    if (!outCue || !(ot > 0.0) || !(double(*outCue) >= 0.0 && double(*outCue) <= ot)) return std::nullopt;
    return double(*outCue) / ot;
}

double BeatLoops::inCuePosition(std::optional<float> inCue, double ot) {
    // The end itself is excluded here, unlike for the out-cue: in a 200 s track a cue at 200 gives
    // 1.0 as out-cue but 0.0 as in-cue.
    if (!inCue || !(ot > 0.0) || !(double(*inCue) >= 0.0 && double(*inCue) < ot)) return 0.0;
    return double(*inCue) / ot;
}
