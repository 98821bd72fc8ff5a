// Providers and helpers for the analysis tests: audio held in memory, generated in the test.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

#include "Library/AnalysisAudioProvider.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"

namespace qvtest {

// Engine frames from memory; onRead runs after every read (to cancel mid-pass); one read may
// be made to fail.
class MemoryProvider : public AnalysisAudioProvider {
public:
    explicit MemoryProvider(std::vector<int16_t> samples) : samples_(std::move(samples)) {}
    int32_t seekToRelativePosition(double position) override {
        pos_ = int64_t(position * double(totalFrameCount()));
        return 0;
    }
    int64_t totalFrameCount() override { return int64_t(samples_.size() / 2); }
    double totalDuration() override { return double(totalFrameCount()) / 44100.0; }
    int32_t readAudioSampleFrames(uint32_t* ioFrames, int16_t* dst) override {
        if (failAtRead && reads + 1 == failAtRead) {
            ++reads;
            *ioFrames = 0;
            return failStatus;
        }
        int64_t n = std::min<int64_t>(*ioFrames, totalFrameCount() - pos_);
        if (n < 0) n = 0;
        if (n) std::memcpy(dst, samples_.data() + 2 * pos_, size_t(n) * 4);
        pos_ += n;
        *ioFrames = uint32_t(n);
        framesGiven += n;
        ++reads;
        if (onRead) onRead(reads);
        return 0;
    }
    std::function<void(int)> onRead;
    int reads = 0;
    int64_t framesGiven = 0;  // by all reads: the work of decoding them, for a file
    int failAtRead = 0;  // that read (1-based) answers failStatus; 0: none fails
    int32_t failStatus = -39;

private:
    std::vector<int16_t> samples_;
    int64_t pos_ = 0;
};

// A click track: a 15 ms decaying 1 kHz burst on every beat, silence between.
inline std::vector<int16_t> clickTrack(double bpm, double seconds) {
    const size_t frames = size_t(seconds * 44100.0);
    std::vector<int16_t> s(frames * 2, 0);
    const double period = 60.0 / bpm * 44100.0;
    for (double beat = 0; beat < double(frames); beat += period) {
        size_t start = size_t(beat);
        for (size_t i = 0; i < 662 && start + i < frames; ++i) {
            double v = 20000.0 * std::exp(-double(i) / 150.0) * std::sin(2 * M_PI * 1000.0 * double(i) / 44100.0);
            s[2 * (start + i)] = s[2 * (start + i) + 1] = int16_t(v);
        }
    }
    return s;
}

inline void makeTracksFolder() { platform::files::createDirectory(MediaItem::documentsPath()); }

}  // namespace qvtest
