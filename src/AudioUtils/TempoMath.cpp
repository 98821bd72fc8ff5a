/*
 * Computes tempo, beat length and pitch steps from plain values and builds the display texts from
 * the same results. Tempo is a percentage with 100 as normal speed, and a track BPM of 0 means
 * unknown, which the texts replace with a percentage.
 */
#include "AudioUtils/TempoMath.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {
std::string format(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, v);
    return buf;
}
std::string formatInt(const char* fmt, double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, int(v));
    return buf;
}
}  // namespace

// The range check comes first because converting a double outside the int64 range is undefined;
// 9.0e18 lies just below that limit.
bool TempoMath::isWhole(double v) {
    if (!std::isfinite(v) || std::fabs(v) > 9.0e18) return false;
    return double(int64_t(v)) == v;
}

float TempoMath::currentBPM(float trackBpm, float tempoPercent) {
    if (trackBpm == 0.0f) return 0.0f;
    return trackBpm * (tempoPercent / 100.0f);
}

float TempoMath::tempoDeltaForBPM(float bpm, float trackBpm) { return bpm * 100.0f / trackBpm - 100.0f; }

std::optional<float> TempoMath::pitchAfterChange(float pitch, float delta) {
    float next = pitch + delta;
    if (std::isnan(next)) return std::nullopt;
    if (next < -kMaxPitchSemitones) {
        if (pitch == -kMaxPitchSemitones) return std::nullopt;
        return -kMaxPitchSemitones;
    }
    if (next > kMaxPitchSemitones) next = kMaxPitchSemitones;
    if (next == pitch) return std::nullopt;
    return next;
}

// The difference is measured against the other BPM, so order matters: 100 against 111 is 0.099 and
// matches, 111 against 100 is 0.11 and does not.
bool TempoMath::canTempoMatch(float mine, float other) {
    if (mine == 0.0f || other == 0.0f) return false;
    return std::fabs(mine - other) / other <= kTempoMatchTolerance;
}

// The double test catches NaN as well as 0, and both fall back to a beat at 100 BPM.
double TempoMath::singleBeatUnstretchedDuration(float trackBpm) {
    if (!(trackBpm > 0.0f) && !(trackBpm < 0.0f)) return 60.0 / 100.0;
    return 60.0 / double(trackBpm);
}

double TempoMath::singleBeatDuration(float trackBpm, float tempoPercent) {
    double d = singleBeatUnstretchedDuration(trackBpm);
    // Tempo 0 would divide by zero, so it keeps the unstretched length. Otherwise 120 BPM at 125 %
    // gives 0.5 / 1.25 = 0.4 s.
    if (tempoPercent == 0.0f) return d;
    return d / (double(tempoPercent) / 100.0);
}

std::string TempoMath::getBPM(bool hasTrack, float trackBpm, float tempo) {
    if (!hasTrack) return "";
    float bpm = currentBPM(trackBpm, tempo);
    if (bpm != 0.0f) {
        std::string s = isWhole(bpm) ? formatInt("%d", bpm) : format("%0.2f", bpm);
        s += " BPM";
        // The suffix appears only when the tempo really moves the BPM: 128 at 87.5 gives "112 BPM
        // (12.5% slower)".
        if (std::fabs(double(bpm) - double(trackBpm)) >= 0.0001) {
            bool faster = tempo > 100.0f;
            double d = faster ? double(tempo - 100.0f) : double(100.0f - tempo);
            s += isWhole(d) ? formatInt(" (%d", d) : format(" (%0.1f", d);
            s += faster ? "% faster)" : "% slower)";
        }
        return s;
    }
    if (tempo == 100.0f) return "100%";
    return format("%0.1f%%", tempo);
}

std::string TempoMath::getOriginalBPM(bool hasTrack, float trackBpm) {
    if (!hasTrack) return "";
    if (trackBpm == 0.0f) return "100%";
    return isWhole(trackBpm) ? formatInt("%d BPM", trackBpm) : format("%0.3f BPM", trackBpm);
}

std::string TempoMath::getPitchDispText(float pitch) {
    if (pitch == 0.0f) return "";
    return format(pitch > 0.0f ? "+%0.1f PITCH" : "%0.1f PITCH", pitch);
}

std::string TempoMath::getBPMandPitch(bool hasTrack, float trackBpm, float tempo, float pitch) {
    return getBPM(hasTrack, trackBpm, tempo) + " " + getPitchDispText(pitch);
}

// Only the plus is added by hand; negative values bring their own sign from the formatting.
std::string TempoMath::getPitchDispString(float pitch) {
    if (std::fabs(pitch) < 0.001f) return "No pitch change";
    std::string s = "Pitch shift: ";
    if (pitch > 0.0f) s += "+";
    s += isWhole(pitch) ? formatInt("%d", pitch) : format("%0.1f", pitch);
    return s;
}
