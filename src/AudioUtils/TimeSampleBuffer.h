// TimeSampleBuffer<T, Frames, Channels>: a frame buffer with its samples inline (Frames
// interleaved frames of Channels samples). The engine uses TimeSampleBuffer<short,16384,2>.
// Threading as AudioFrameBuffer; the samples are plain memory written only while the buffer is
// unreachable for readers.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "AudioUtils/AudioFrameBuffer.h"

template <typename T, uint32_t Frames, uint32_t Channels>
class TimeSampleBuffer : public AudioFrameBuffer {
    static_assert(std::is_same_v<T, short> && Channels == 2, "buffers hold engine frames");

public:
    static constexpr uint32_t kFrames = Frames;
    static constexpr uint32_t kChannels = Channels;
    // A position this close below a frame boundary (in frames) names the frame after it:
    // positions are sums of frame spans and a quotient of them can fall a hair short of a whole
    // frame. Far below any real fraction of a frame a position can mean.
    static constexpr double kBoundarySlackFrames = 1e-4;

    // Frame count 0 only: links and positions stay until the next fill.
    void reset() override { mFrameCount.store(0); }
    uint32_t capacity() const override { return Frames; }
    uint32_t frameCount() const override { return mFrameCount.load(); }

    OSStatus fillFromProvider(ChannelAudioProvider* provider, AudioFrameBuffer* neighbour, bool reverse,
                              bool padToEnd, uint32_t frames) override {
        OSStatus st = readFromProvider(provider, padToEnd, frames);
        if (st != 0) return st;
        linkToNeighbour(neighbour, reverse);
        return 0;
    }

    // The reading half of fillFromProvider (samples, count, frame range, positions), which the
    // buffer managers run outside their lock while no reader can reach this buffer.
    OSStatus readFromProvider(ChannelAudioProvider* provider, bool padToEnd, uint32_t frames) {
        frames = std::min(frames, Frames);
        const int64_t f0 = provider->currentFrameIndex();
        uint32_t n = frames;
        OSStatus st = provider->readAudioSampleFrames(&n, samples);
        if (st != 0) return st;
        n = std::min(n, frames);
        setStartFrame(f0);
        uint32_t count = n;
        if (padToEnd && n < frames && provider->positionOfFrame(f0 + frames) >= 1.0) {
            // The request reaches the track's end: silence up to the exact track length, so a
            // buffer that ends the track ends at position 1.0.
            const int64_t total = provider->frameAtRelativePosition(1.0);
            const int64_t end = f0 + n;
            if (total > end) {
                uint32_t pad = uint32_t(std::min<int64_t>(total - end, Frames - n));
                std::memset(samples + size_t(n) * Channels, 0, size_t(pad) * Channels * sizeof(T));
                count += pad;
            }
        }
        mFrameCount.store(count);
        setStartPosition(provider->positionOfFrame(f0));
        setEndPosition(provider->positionOfFrame(f0 + count));
        return 0;
    }

    // The linking half of fillFromProvider: a neighbour counts only when its frames touch ours.
    void linkToNeighbour(AudioFrameBuffer* neighbour, bool reverse) {
        if (reverse) {
            setNext(neighbour && neighbour->startFrame() == endFrameIndex() ? neighbour : nullptr);
        } else {
            setPrevious(neighbour && neighbour->endFrameIndex() == startFrame() ? neighbour : nullptr);
        }
    }

    uint32_t getFrames(double& p, int16_t* dst, uint32_t n, bool reverse) override {
        const uint32_t count = frameCount();
        if (count == 0 || n == 0 || !containsPosition(p, reverse)) return 0;
        const double start = startPosition();
        const double d = frameDuration();
        if (!(d > 0.0)) return 0;
        // Positions are sums of frame spans and carry rounding: a position within
        // kBoundarySlackFrames of a frame boundary counts as on it.
        const double frames = (p - start) / d;
        if (!reverse) {
            // The one-frame slack before the start must not reach frame -1.
            int64_t i = p == start ? 0 : int64_t(std::floor(frames + kBoundarySlackFrames));
            i = std::clamp<int64_t>(i, 0, count);
            uint32_t m = std::min<uint32_t>(count - uint32_t(i), n);
            std::memcpy(dst, samples + size_t(i) * Channels, size_t(m) * Channels * sizeof(T));
            if (uint32_t(i) + m == count) {
                // Drained: the next buffer's start matches without rounding. A position between
                // two frames (a loop wrapped at an end between frames) keeps its place in the frame.
                const double within = frames - double(i);
                p = endPosition() + (within > kBoundarySlackFrames ? within * d : 0.0);
            } else
                p += double(m) * d;
            return m;
        }
        if (p == start) return 0;
        int64_t k = std::clamp<int64_t>(int64_t(std::ceil(frames - kBoundarySlackFrames)), 0, count);
        uint32_t m = std::min<uint32_t>(n, uint32_t(k));
        copyFramesReversed(dst, samples + size_t(k - m) * Channels, m);
        if (int64_t(m) == k)
            p = start;  // drained exactly: the previous buffer's end matches without rounding
        else
            p -= double(m) * d;
        return m;
    }

    bool isAtStartPosition(double p) const override { return std::fabs(p - startPosition()) < frameDuration(); }
    bool isAtEndPosition(double p) const override { return std::fabs(p - endPosition()) < frameDuration(); }

    // One frame of slack on the side one arrives from. An empty buffer holds nothing.
    bool containsPosition(double p, bool reverse) const override {
        if (frameCount() == 0) return false;
        const double d = frameDuration();
        if (reverse) return startPosition() < p && p < endPosition() + d;
        return startPosition() - d < p && p < endPosition();
    }

    T samples[Frames * Channels];

protected:
    void setFrameCount(uint32_t n) override { mFrameCount.store(std::min(n, Frames)); }

private:
    std::atomic<uint32_t> mFrameCount{0};
};
