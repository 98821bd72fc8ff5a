// A provider over a synthetic track held in memory: frame i is (i mod 32768, -(i mod 32768)).
// It can claim more frames than it can deliver (like a damaged file), fail reads on demand and
// run a hook inside every read (to look at locks while a fill decodes).
#pragma once

#include <algorithm>
#include <functional>

#include "AudioUtils/AudioProviderBase.h"

class FakeProvider : public AudioProviderBase {
public:
    FakeProvider(int64_t reportedFrames, int64_t decodableFrames = -1) {
        framesCount = reportedFrames;
        decodable = decodableFrames < 0 ? reportedFrames : decodableFrames;
        mTotalDuration = double(framesCount) / 44100.0;
    }
    static int16_t left(int64_t i) { return int16_t(i % 32768); }
    static int16_t right(int64_t i) { return int16_t(-(i % 32768)); }

    OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* dst) override {
        ++reads;
        if (duringRead) duringRead();
        if (failNextRead) {
            failNextRead = false;
            *ioFrames = 0;
            return -39;
        }
        int64_t n = std::clamp<int64_t>(decodable - framesReadIndex, 0, *ioFrames);
        for (int64_t k = 0; k < n; ++k) {
            dst[2 * k] = left(framesReadIndex + k);
            dst[2 * k + 1] = right(framesReadIndex + k);
        }
        framesReadIndex += n;
        *ioFrames = uint32_t(n);
        return 0;
    }
    void setReadIndex(int64_t f) { framesReadIndex = f; }

    int64_t decodable;
    bool failNextRead = false;
    int reads = 0;
    std::function<void()> duringRead;
};
