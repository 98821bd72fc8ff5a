// DetectedBeatGrid: the beat grid of a track that came without a beats file, made from what the
// tempo detector of the loudness pass found besides the tempo: its beat candidates (positions in
// seconds and strengths, `soundtouch::BPMDetect::getBeats`). The grid is written as the track's
// beats file in the form `Beats` reads, so that auto-mix can choose a bar and synchronise on it.
//
// Why this shape: the detector's candidates are local peaks of a beat correlation: the strong
// ones lie on the beats, but each wanders by some tens of milliseconds and weak ones lie between
// beats. A straight line through the strong ones (beat index against position, weighted by
// strength) gives a grid that is regular and holds to a few milliseconds over the whole track,
// and extends it to the track's start and end, where the detector finds no beat.
// Bars: the beat place (of four) whose candidates are clearly the strongest starts the bars;
// without such evidence the first beat does, and every fourth after it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace soundtouch {
class BPMDetect;
}
class MediaItem;

// The level of the track every kHopFrames frames (RMS of both channels), gathered from the frames
// the tempo detector is fed, on the thread that reads them for it: the grid's phase and beat
// length are refined on its rises, to a few milliseconds (the detector places its beats on a grid
// of about 50 ms). At most kMostHops levels are kept (about 20 minutes); the grid goes on past them.
class BeatEnvelope {
public:
    static constexpr uint32_t kHopFrames = 128;
    static constexpr size_t kMostHops = size_t(20 * 60 * 44100 / kHopFrames);
    static constexpr double kHopSec = double(kHopFrames) / 44100.0;
    void add(const float* interleavedStereo, uint32_t frames);
    // The same levels from the 16-bit frames those floats are made of (each sample / 32768):
    // every square and every sum of a hop is exact either way, so the two give the same levels
    // to the bit; this one sums whole numbers, which is several times faster.
    void add(const int16_t* interleavedStereo, uint32_t frames);
    const std::vector<float>& levels() const { return levels_; }

private:
    void endHop();
    std::vector<float> levels_;
    double sum_ = 0.0;  // of the hop so far: squares of the samples (exact)
    uint32_t inHop_ = 0;
};

struct DetectedBeatGrid {
    double firstBeatSec = 0.0;  // start of the first beat at or after the track's start
    double beatSec = 0.0;       // length of a beat
    int count = 0;              // beats from the first to the track's end
    int firstBar = 0;           // index of the first beat that starts a bar (0..3)

    // The grid of a track of durationSec from the detector's candidates and its tempo (BPM, not
    // rounded); none without a tempo or with fewer than four candidates on it.
    // With an envelope, the grid is refined on its rises.
    static std::optional<DetectedBeatGrid> fromCandidates(const std::vector<float>& positions,
                                                          const std::vector<float>& strengths, double bpm,
                                                          double durationSec, const BeatEnvelope* envelope = nullptr);
    // Start of beat i (seconds).
    double beatStart(int i) const { return firstBeatSec + i * beatSec; }
    // Its place in the bar: 1 starts a bar, then 2, 3, 4.
    int beatNumber(int i) const { return ((i - firstBar) % 4 + 4) % 4 + 1; }
    // The beats file: an HTML table of beat number, start and end (seconds), one beat a row, with
    // no digit outside the values.
    std::string beatsFileText(double durationSec) const;
};

// After the loudness pass, on its thread: writes the grid found by the detector as the track's
// beats file and marks the track as having one, its first bar as the bar auto-mix starts from.
// A track that has a beats file already (downloaded or sent with it) keeps it. Answers whether a
// grid was written.
bool writeDetectedBeatGrid(MediaItem& item, soundtouch::BPMDetect& detector, const BeatEnvelope* envelope, float bpm,
                           double durationSec);
