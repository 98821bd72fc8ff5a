#include "Library/DetectedBeatGrid.h"

#include <soundtouch/BPMDetect.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <numbers>

#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"

namespace {
// Candidates further than this share of a beat from the grid are not on it (weak peaks between
// beats, or a beat the detector placed badly).
constexpr double kOnGridShare = 0.25;
// The fitted beat length may differ this much from the detector's tempo; beyond, the tempo holds.
constexpr double kMostLengthChange = 0.02;
// The strongest beat place starts the bars only when its candidates' strengths sum to this much
// more than those of every other place.
constexpr double kBarEvidence = 1.1;
constexpr int kFitRounds = 3;
constexpr int kFewestCandidates = 4;

struct Fit {
    double phase, beat;
};

// The grid's beat index nearest to position p.
long indexOf(const Fit& f, double p) { return std::lround((p - f.phase) / f.beat); }

// Refinement on the envelope: the rises of the level (onsets), summed over runs of kSegmentBeats
// beats at offsets around the grid, peak where the beats of that run are; a weighted straight
// line through the runs' peaks (weighted by how much they stand out) gives phase and beat length.
constexpr int kSegmentBeats = 8;
constexpr double kOffsetStepSec = 0.00025;

class Rises {
public:
    explicit Rises(const std::vector<float>& levels) : rise_(levels.size(), 0.0f) {
        for (size_t i = 1; i < levels.size(); ++i) rise_[i] = std::max(0.0f, levels[i] - levels[i - 1]);
    }
    double spanSec() const { return double(rise_.size()) * BeatEnvelope::kHopSec; }
    // The rise at time t (seconds), between two hops linearly.
    double at(double t) const {
        double x = t / BeatEnvelope::kHopSec;
        if (!(x >= 0.0)) return 0.0;
        size_t i = size_t(x);
        if (i + 1 >= rise_.size()) return 0.0;
        double f = x - double(i);
        return rise_[i] * (1.0 - f) + rise_[i + 1] * f;
    }

private:
    std::vector<float> rise_;
};

// The detector's phase may lie anywhere in the beat (it can follow a part other than the one
// whose rises are strongest): the offset within a beat at which the rises of the whole track,
// summed over every beat, are strongest moves the grid there first.
Fit shiftToStrongestRises(const Fit& start, const Rises& rises) {
    constexpr double kStepSec = 0.001;
    const int steps = int(0.5 * start.beat / kStepSec);
    const long beats = long(std::floor(rises.spanSec() / start.beat));
    double bestSum = 0.0;
    int best = 0;
    for (int j = -steps; j < steps; ++j) {
        double sum = 0.0;
        for (long k = 0; k <= beats; ++k) sum += rises.at(start.phase + double(k) * start.beat + j * kStepSec);
        if (sum > bestSum) {
            bestSum = sum;
            best = j;
        }
    }
    return Fit{start.phase + best * kStepSec, start.beat};
}

Fit refineOnRises(const Fit& start, const Rises& rises, double windowSec) {
    const int steps = int(windowSec / kOffsetStepSec);
    const long firstBeat = std::max(0L, long(std::ceil((windowSec - start.phase) / start.beat)));
    const long lastBeat = long(std::floor((rises.spanSec() - windowSec - start.phase) / start.beat));
    double w = 0, wk = 0, wp = 0, wkk = 0, wkp = 0;
    int runs = 0;
    std::vector<double> profile(size_t(2 * steps + 1));
    for (long k0 = firstBeat; k0 + kSegmentBeats - 1 <= lastBeat; k0 += kSegmentBeats) {
        std::fill(profile.begin(), profile.end(), 0.0);
        for (long k = k0; k < k0 + kSegmentBeats; ++k) {
            const double t = start.phase + double(k) * start.beat;
            for (int j = -steps; j <= steps; ++j) profile[size_t(j + steps)] += rises.at(t + j * kOffsetStepSec);
        }
        const size_t best = size_t(std::max_element(profile.begin(), profile.end()) - profile.begin());
        double mean = 0.0;
        for (double v : profile) mean += v;
        mean /= double(profile.size());
        const double weight = profile[best] - mean;
        if (!(weight > 0.0)) continue;
        const double kc = double(k0) + (kSegmentBeats - 1) * 0.5;
        const double p = start.phase + kc * start.beat + (double(best) - steps) * kOffsetStepSec;
        w += weight;
        wk += weight * kc;
        wp += weight * p;
        wkk += weight * kc * kc;
        wkp += weight * kc * p;
        ++runs;
    }
    if (runs == 0 || !(w > 0.0)) return start;
    const double det = w * wkk - wk * wk;
    double beat = runs >= 2 && det > 0.0 ? (w * wkp - wk * wp) / det : start.beat;
    if (!(std::fabs(beat - start.beat) <= kMostLengthChange * start.beat)) beat = start.beat;
    return Fit{(wp - beat * wk) / w, beat};
}
}  // namespace

void BeatEnvelope::endHop() {
    levels_.push_back(float(std::sqrt(sum_ / (2.0 * kHopFrames))));
    sum_ = 0.0;
    inHop_ = 0;
}

void BeatEnvelope::add(const float* samples, uint32_t frames) {
    for (uint32_t i = 0; i < frames; ++i) {
        if (levels_.size() >= kMostHops) return;
        const double l = samples[2 * i], r = samples[2 * i + 1];
        sum_ += l * l + r * r;
        if (++inHop_ == kHopFrames) endHop();
    }
}

void BeatEnvelope::add(const int16_t* samples, uint32_t frames) {
    // A sample s stands for s / 2^15: its square is s^2 / 2^30, and a hop's sum of them is a whole
    // number below 2^38 over 2^30, exact in a double, whichever way it is added up.
    constexpr double kSquareScale = 0x1p-30;
    for (uint32_t i = 0; i < frames;) {
        if (levels_.size() >= kMostHops) return;
        const uint32_t n = std::min(frames - i, kHopFrames - inHop_);
        int64_t squares = 0;
        for (uint32_t k = 2 * i; k < 2 * (i + n); ++k) squares += int32_t(samples[k]) * int32_t(samples[k]);
        sum_ += double(squares) * kSquareScale;
        inHop_ += n;
        i += n;
        if (inHop_ == kHopFrames) endHop();
    }
}

std::optional<DetectedBeatGrid> DetectedBeatGrid::fromCandidates(const std::vector<float>& positions,
                                                                 const std::vector<float>& strengths, double bpm,
                                                                 double durationSec, const BeatEnvelope* envelope) {
    if (!(bpm > 0.0) || !std::isfinite(bpm) || !(durationSec > 0.0)) return std::nullopt;
    const size_t n = std::min(positions.size(), strengths.size());
    const double tempoBeat = 60.0 / bpm;

    // First the phase alone: the strength-weighted mean of the candidates' places in a beat.
    double c = 0.0, s = 0.0;
    size_t usable = 0;
    for (size_t i = 0; i < n; ++i) {
        if (!(strengths[i] > 0.0f) || !std::isfinite(positions[i])) continue;
        double angle = 2.0 * std::numbers::pi * positions[i] / tempoBeat;
        c += strengths[i] * std::cos(angle);
        s += strengths[i] * std::sin(angle);
        ++usable;
    }
    if (usable < size_t(kFewestCandidates) || (c == 0.0 && s == 0.0)) return std::nullopt;
    Fit fit{std::atan2(s, c) / (2.0 * std::numbers::pi) * tempoBeat, tempoBeat};

    // Then phase and beat length together: a weighted straight line through the candidates that
    // lie on the grid, beat index against position.
    for (int round = 0; round < kFitRounds; ++round) {
        double w = 0, wk = 0, wp = 0, wkk = 0, wkp = 0;
        int on = 0;
        for (size_t i = 0; i < n; ++i) {
            if (!(strengths[i] > 0.0f) || !std::isfinite(positions[i])) continue;
            const double p = positions[i];
            const double k = double(indexOf(fit, p));
            if (std::fabs(p - (fit.phase + k * fit.beat)) > kOnGridShare * fit.beat) continue;
            const double x = strengths[i];
            w += x;
            wk += x * k;
            wp += x * p;
            wkk += x * k * k;
            wkp += x * k * p;
            ++on;
        }
        if (on < kFewestCandidates) return std::nullopt;
        const double det = w * wkk - wk * wk;
        double beat = det > 0.0 ? (w * wkp - wk * wp) / det : fit.beat;
        if (!(std::fabs(beat - tempoBeat) <= kMostLengthChange * tempoBeat)) beat = tempoBeat;
        // The phase for that beat length: the weighted mean offset of the candidates on the grid.
        fit = Fit{(wp - beat * wk) / w, beat};
    }

    if (envelope && !envelope->levels().empty()) {
        // The detector's beats are good to some tens of milliseconds, or follow another part of
        // the music: first the strongest offset within a beat, then a wide search around it, then a
        // narrow one.
        Rises rises(envelope->levels());
        fit = shiftToStrongestRises(fit, rises);
        fit = refineOnRises(fit, rises, std::min(0.06, 0.35 * fit.beat));
        fit = refineOnRises(fit, rises, std::min(0.015, 0.1 * fit.beat));
    }

    DetectedBeatGrid grid;
    grid.beatSec = fit.beat;
    const long first = long(std::ceil(-fit.phase / fit.beat - 1e-9));
    grid.firstBeatSec = std::max(0.0, fit.phase + double(first) * fit.beat);
    if (grid.firstBeatSec >= durationSec) return std::nullopt;
    grid.count = int(std::floor((durationSec - grid.firstBeatSec) / fit.beat)) + 1;

    // Bars: the place in four whose candidates are clearly the strongest.
    std::array<double, 4> place{};
    for (size_t i = 0; i < n; ++i) {
        if (!(strengths[i] > 0.0f) || !std::isfinite(positions[i])) continue;
        const long k = indexOf(fit, positions[i]);
        if (std::fabs(positions[i] - (fit.phase + double(k) * fit.beat)) > kOnGridShare * fit.beat) continue;
        place[size_t(((k - first) % 4 + 4) % 4)] += strengths[i];
    }
    const size_t best = size_t(std::max_element(place.begin(), place.end()) - place.begin());
    bool clear = place[best] > 0.0;
    for (size_t m = 0; m < 4; ++m)
        if (m != best && !(place[best] >= kBarEvidence * place[m])) clear = false;
    grid.firstBar = clear ? int(best) : 0;
    return grid;
}

std::string DetectedBeatGrid::beatsFileText(double durationSec) const {
    // No digit may stand in the markup: the reader takes every number in the text as a value.
    std::string text = "<html><body><table>\n";
    char row[96];
    for (int i = 0; i < count; ++i) {
        const double start = beatStart(i);
        const double end = std::min(start + beatSec, durationSec);
        std::snprintf(row, sizeof row, "<tr><td>%d</td><td>%.4f</td><td>%.4f</td></tr>\n", beatNumber(i), start, end);
        text += row;
    }
    text += "</table></body></html>\n";
    return text;
}

bool writeDetectedBeatGrid(MediaItem& item, soundtouch::BPMDetect& detector, const BeatEnvelope* envelope, float bpm,
                           double durationSec) {
    if (item.fileInResourceBundle() || item.baseName().empty()) return false;
    if (item.hasBeatsFile() && platform::files::exists(item.getBeatsFilePath())) return false;
    const int n = detector.getBeats(nullptr, nullptr, 0);
    if (n <= 0) return false;
    std::vector<float> positions(static_cast<size_t>(n)), strengths(static_cast<size_t>(n));
    const int got = std::clamp(detector.getBeats(positions.data(), strengths.data(), n), 0, n);
    positions.resize(size_t(got));
    strengths.resize(size_t(got));
    auto grid = DetectedBeatGrid::fromCandidates(positions, strengths, bpm, durationSec, envelope);
    if (!grid) return false;
    const bool had = item.hasBeatsFile();
    item.setHasBeatsFile(true);
    const std::string path = item.getBeatsFilePath();
    if (path.empty() || !platform::files::writeAtomically(path, grid->beatsFileText(durationSec))) {
        QV_WARN("beat grid not written: %s", path.c_str());
        item.setHasBeatsFile(had);
        return false;
    }
    if (!item.firstCommonBeat()) item.setFirstCommonBeat(grid->firstBar);
    return true;
}
