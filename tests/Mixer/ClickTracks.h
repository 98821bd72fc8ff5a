// Click tracks for the synchronisation tests and benchmarks: a provider that renders a short
// tone burst at every beat of a steady tempo on one side of the stereo image only (deck A's
// track on the left, deck B's on the right), the matching track record with its beats file, and
// an onset detector, so that each deck's beats can be read off the mixed output.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "AudioUtils/AudioProviderBase.h"
#include "Library/MediaItem.h"
#include "platform/foundation/Files.h"

namespace clicktest {

constexpr double kRate = 44100.0;
constexpr int64_t kClickFrames = 441;  // 10 ms burst
constexpr double kClickHz = 2000.0;
constexpr double kClickLevel = 16000.0;

// Frame i of a click track at `bpm` on `side` (0 left, 1 right): a burst starting at the first
// frame at or after each beat time, silence elsewhere.
class ClickProvider : public AudioProviderBase {
public:
    ClickProvider(int64_t frames, double bpm, int side) : bpm_(bpm), side_(side) {
        framesCount = frames;
        mTotalDuration = double(frames) / kRate;
    }
    static int64_t beatFrame(int64_t beat, double bpm) { return int64_t(std::ceil(double(beat) * 60.0 / bpm * kRate - 1e-9)); }

    short sample(int64_t i) const {
        double beatLen = 60.0 / bpm_ * kRate;
        int64_t beat = int64_t(std::floor(double(i) / beatLen));
        // The beat whose burst may cover i (the burst starts on the ceiling of the beat time).
        for (int64_t b = beat + 1; b >= std::max<int64_t>(0, beat - 1); --b) {
            int64_t start = beatFrame(b, bpm_);
            if (i >= start && i < start + kClickFrames) {
                double t = double(i - start) / kRate;
                return short(std::lrint(kClickLevel * std::sin(2.0 * M_PI * kClickHz * t + M_PI / 2.0)));
            }
        }
        return 0;
    }

    OSStatus openFile(const std::string&) override { return 0; }
    OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* dst) override {
        int64_t n = std::clamp<int64_t>(framesCount - framesReadIndex, 0, *ioFrames);
        for (int64_t k = 0; k < n; ++k) {
            short s = sample(framesReadIndex + k);
            dst[2 * k] = side_ == 0 ? s : 0;
            dst[2 * k + 1] = side_ == 1 ? s : 0;
        }
        framesReadIndex += n;
        *ioFrames = uint32_t(n);
        return 0;
    }

private:
    double bpm_;
    int side_;
};

// File names "click-<bpm x 1000>-<side>-<frames>" open a ClickProvider.
inline bool openClickProvider(const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) {
    auto pos = path.find("click-");
    if (pos == std::string::npos) return false;
    char* end = nullptr;
    long long milli = std::strtoll(path.c_str() + pos + 6, &end, 10);
    long long side = std::strtoll(end + 1, &end, 10);
    long long frames = std::strtoll(end + 1, &end, 10);
    out = std::make_shared<ClickProvider>(frames, double(milli) / 1000.0, int(side));
    return true;
}

inline void installProviderFactory() {
    MediaItem::setAudioProviderFactory([](const std::string& path, std::shared_ptr<ChannelAudioProvider>& out) -> int32_t {
        return openClickProvider(path, out) ? 0 : -1;
    });
}

// A track record of `seconds` of clicks at `bpm` on `side`, with a beats file (bars of 4 beats,
// the first beat of a bar at time 0).
inline MediaItemPtr clickItem(const std::string& title, double seconds, double bpm, int side) {
    auto item = MediaItem::init();
    int64_t frames = int64_t(seconds * kRate);
    item->setFileName("click-" + std::to_string(int64_t(std::lround(bpm * 1000.0))) + "-" + std::to_string(side) + "-" +
                      std::to_string(frames));
    item->setFileType(std::string("wav"));
    item->setTitle(title);
    item->setDuration(double(frames) / kRate);
    item->setBpm(float(bpm));
    item->setHasBeatsFile(true);
    const std::string beatsPath = item->getBeatsFilePath();
    platform::files::createDirectory(platform::paths::deletingLastComponent(beatsPath), true, 0700);
    std::ofstream beats(beatsPath);
    double beat = 60.0 / bpm;
    for (int i = 0; double(i + 1) * beat < seconds; ++i) beats << (i % 4 + 1) << ' ' << i * beat << ' ' << (i + 1) * beat << '\n';
    return item;
}

// Onsets on one side of interleaved stereo: the first frame whose magnitude reaches `threshold`
// after at least `quietFrames` frames below it. Answers frame indices.
class OnsetDetector {
public:
    explicit OnsetDetector(int side, int threshold = 4000, int64_t quietFrames = 2205)
        : side_(side), threshold_(threshold), quietFrames_(quietFrames) {}
    void feed(const int16_t* frames, uint32_t n) {
        for (uint32_t i = 0; i < n; ++i, ++frame_) {
            int v = std::abs(int(frames[2 * i + side_]));
            if (v >= threshold_) {
                if (frame_ - lastLoud_ > quietFrames_) onsets.push_back(frame_);
                lastLoud_ = frame_;
            }
        }
    }
    std::vector<int64_t> onsets;

private:
    int side_;
    int threshold_;
    int64_t quietFrames_;
    int64_t frame_ = 0;
    int64_t lastLoud_ = -(int64_t(1) << 40);
};

// For every onset of `a` at or after `fromFrame`, the distance in milliseconds to the nearest
// onset of `b` (b - a); onsets without a partner within `window` frames are left out.
inline std::vector<double> onsetOffsetsMs(const std::vector<int64_t>& a, const std::vector<int64_t>& b, int64_t fromFrame,
                                          int64_t window = 11025) {
    std::vector<double> out;
    for (int64_t x : a) {
        if (x < fromFrame) continue;
        auto it = std::lower_bound(b.begin(), b.end(), x);
        std::optional<int64_t> best;
        if (it != b.end()) best = *it;
        if (it != b.begin() && (!best || x - *(it - 1) < *best - x)) best = *(it - 1);
        if (best && std::llabs(*best - x) <= window) out.push_back(double(*best - x) / kRate * 1000.0);
    }
    return out;
}

}  // namespace clicktest
