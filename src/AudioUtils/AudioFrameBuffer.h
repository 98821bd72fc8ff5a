// AudioFrameBuffer: one stretch of a track's audio and where it lies in the track, with links
// to the buffers whose audio touches it on either side.
//
// Threads: a buffer is filled and linked by its deck's read thread and read (frames copied out,
// links followed) by the render thread without a lock. Links, positions, the start frame and
// the frame count are atomics so the render thread always sees whole values; a buffer is only
// written while no map entry and no link leads to it (the buffer managers see to that), and the
// link that publishes it is stored after its samples and positions.
//
// Invariant kept by every link operation: links come in pairs (a.next() == b exactly when
// b.previous() == a).
#pragma once

#include <atomic>
#include <cstdint>

#include "AudioUtils/ChannelAudioProvider.h"

class BufferManager;

class AudioFrameBuffer {
public:
    // |p - start| below this is "at the start" for the plain buffer.
    static constexpr double kPositionEpsilon = 2.220446049250313e-16;
    static constexpr double kEmptyPosition = -0.1;

    AudioFrameBuffer() = default;  // links null, start frame 0, positions -0.1
    virtual ~AudioFrameBuffer() = default;
    AudioFrameBuffer(const AudioFrameBuffer&) = delete;
    AudioFrameBuffer& operator=(const AudioFrameBuffer&) = delete;

    // --- Virtual operations.
    virtual void reset();  // links cleared, start frame 0, positions -0.1
    virtual uint32_t capacity() const = 0;
    virtual uint32_t frameCount() const = 0;
    virtual int64_t endFrameIndex() const { return startFrame() + frameCount(); }
    // Read thread. Reads up to `frames` frames at the provider's read index, places the buffer
    // and links it to the neighbour when their frames touch. A provider error is returned and
    // leaves the bookkeeping (count, frames, positions, links) as it was.
    virtual OSStatus fillFromProvider(ChannelAudioProvider* provider, AudioFrameBuffer* neighbour, bool reverse,
                                      bool padToEnd, uint32_t frames) = 0;
    // Render thread (or any reader). Copies up to n frames at position p (forward: frames from
    // the one containing p on; reverse: frames before p, newest first) and moves p by them.
    virtual uint32_t getFrames(double& position, int16_t* destination, uint32_t n, bool reverse) = 0;
    // The span of one frame in relative position; 0 for an empty buffer.
    virtual double frameDuration() const;
    virtual bool isAtStartPosition(double p) const;
    virtual bool isAtEndPosition(double p) const;
    // Frames of this buffer and every buffer reached through next(); *bufferCount counts the
    // buffers (this one included), *lastEnd is the last one's end position.
    virtual uint64_t chainFrameCount(uint32_t* bufferCount, double* lastEnd) const;
    virtual bool containsPosition(double p, bool reverse) const;

    // --- Links (read thread, under the owning manager's lock once the buffer is managed).
    AudioFrameBuffer* previous() const { return mPrevious.load(); }
    AudioFrameBuffer* next() const { return mNext.load(); }
    // Makes b this buffer's previous (and this b's next); an old previous that pointed here is
    // unlinked, this buffer's next link is cut on both sides, and a buffer that followed b loses
    // its previous. b null only cuts. Nothing when b is this buffer.
    void setPrevious(AudioFrameBuffer* b);
    // Mirror image of setPrevious().
    void setNext(AudioFrameBuffer* b);

    // --- Position bookkeeping.
    int64_t startFrame() const { return mStartFrame.load(); }
    double startPosition() const { return mStartPosition.load(); }
    double endPosition() const { return mEndPosition.load(); }
    void setStartFrame(int64_t f) { mStartFrame.store(f); }
    void setStartPosition(double p) { mStartPosition.store(p); }
    void setEndPosition(double p) { mEndPosition.store(p); }

    bool positionReached(double p, bool reverse) const { return reverse ? isAtStartPosition(p) : isAtEndPosition(p); }
    bool isFull() const { return frameCount() == capacity(); }
    // The neighbour in the direction of travel when p is at this buffer's edge and it holds p.
    AudioFrameBuffer* neighbourContaining(double p, bool reverse) const;
    double placeFromStart(double start, double frameDuration, AudioFrameBuffer* link);
    double placeFromEnd(double end, double frameDuration, AudioFrameBuffer* link);
    // Counts n frames appended at the end (forward) or in front (reverse) and moves that edge.
    void commitAppendedFrames(uint32_t n, bool reverse);
    // Copies n stereo frames in reverse order (frame i of dst = frame n-1-i of src).
    static uint32_t copyFramesReversed(int16_t* dst, const int16_t* src, uint32_t n);

protected:
    virtual void setFrameCount(uint32_t n) = 0;

private:
    friend class BufferManager;

    std::atomic<AudioFrameBuffer*> mPrevious{nullptr};
    std::atomic<AudioFrameBuffer*> mNext{nullptr};
    std::atomic<int64_t> mStartFrame{0};
    std::atomic<double> mStartPosition{kEmptyPosition};
    std::atomic<double> mEndPosition{kEmptyPosition};

    // Owned by the managing BufferManager, under its lock: intrusive queue membership (so
    // recording a use never allocates) and the mark of the run being read in reuse selection.
    struct QueueLinks {
        AudioFrameBuffer* prev = nullptr;
        AudioFrameBuffer* next = nullptr;
        bool queued = false;
    };
    QueueLinks mReadQueueLinks;
    QueueLinks mWrittenQueueLinks;
    uint64_t mRunMark = 0;
};
