// FrameFifo: a fixed-capacity first-in-first-out queue of 16-bit interleaved stereo frames.
//
// Used on the render thread (the crossfade's two streams, the scratch resampler's input, the
// loudness meter's queue), so its storage is allocated once, in the constructor, and nothing
// later grows it: a put that does not fit stores what fits and answers that count. Do not
// replace it with a growing container. Not thread-safe: one thread at a time (the owner says
// which lock covers it).
#pragma once

#include <cstdint>
#include <memory>

class FrameFifo {
public:
    static constexpr uint32_t kChannels = 2;

    explicit FrameFifo(uint32_t capacityFrames);
    FrameFifo(const FrameFifo&) = delete;
    FrameFifo& operator=(const FrameFifo&) = delete;

    uint32_t capacity() const { return capacity_; }
    uint32_t numFrames() const { return end_ - begin_; }
    uint32_t freeFrames() const { return capacity_ - numFrames(); }
    bool isEmpty() const { return end_ == begin_; }

    // The first waiting frame; valid until the next change.
    short* ptrBegin() { return data_.get() + size_t(begin_) * kChannels; }
    const short* ptrBegin() const { return data_.get() + size_t(begin_) * kChannels; }
    // Room for `frames` contiguous frames after the last waiting one (moving the waiting frames
    // to the front when needed); nullptr when they cannot fit. Commit what was written with
    // commit().
    short* ptrEnd(uint32_t frames);
    // Accepts n frames written at ptrEnd(); n is limited to the room there.
    void commit(uint32_t n);
    // Copies up to n frames in; answers the count stored.
    uint32_t put(const short* frames, uint32_t n);
    // Copies up to n frames out and drops them; answers the count.
    uint32_t receive(short* destination, uint32_t n);
    // Drops up to n frames; answers the count.
    uint32_t drop(uint32_t n);
    void clear() { begin_ = end_ = 0; }

private:
    std::unique_ptr<short[]> data_;
    uint32_t capacity_;
    uint32_t begin_ = 0;  // frames
    uint32_t end_ = 0;    // frames
};
