// A provider over a synthetic track held in memory in which every frame names itself: frame i
// is (i & 0x7fff, i >> 15), so a test can tell exactly which track frame a rendered frame is.
#pragma once

#include <algorithm>
#include <cstdint>

#include "AudioUtils/AudioProviderBase.h"

class SyntheticProvider : public AudioProviderBase {
public:
    // frames: the length it reports; decodable: where its reads stop (a cut-off file; < 0: at
    // the end); audible: frames from which on it delivers silence (< 0: none); lead: frames
    // before which it delivers silence (< 0: none).
    explicit SyntheticProvider(int64_t frames, int64_t decodable = -1, int64_t audible = -1, int64_t lead = -1)
        : decodable_(decodable < 0 ? frames : decodable), audible_(audible < 0 ? frames : audible),
          lead_(lead < 0 ? 0 : lead) {
        framesCount = frames;
        mTotalDuration = double(frames) / 44100.0;
    }
    static short left(int64_t i) { return short(i & 0x7fff); }
    static short right(int64_t i) { return short(i >> 15); }
    static int64_t frameOf(const short* frame) { return int64_t(uint16_t(frame[0])) | (int64_t(frame[1]) << 15); }

    OSStatus openFile(const std::string&) override { return 0; }
    OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* dst) override {
        int64_t n = std::clamp<int64_t>(std::min(framesCount, decodable_) - framesReadIndex, 0, *ioFrames);
        for (int64_t k = 0; k < n; ++k) {
            const bool quiet = framesReadIndex + k >= audible_ || framesReadIndex + k < lead_;
            dst[2 * k] = quiet ? 0 : left(framesReadIndex + k);
            dst[2 * k + 1] = quiet ? 0 : right(framesReadIndex + k);
        }
        framesReadIndex += n;
        *ioFrames = uint32_t(n);
        return 0;
    }

private:
    const int64_t decodable_;
    const int64_t audible_;
    const int64_t lead_;
};
