// ProcessingBufferManager: a buffer set filled with the time-stretcher's output ("stretched
// audio 1" and "stretched audio 2"), placed on the same track-position scale as the raw audio so
// the render thread reads stretched audio exactly as it reads raw audio.
//
// Threads: processing runs on the deck's read thread (under the deck's channel lock). The
// stretcher runs outside this manager's lock: a fresh buffer is picked and made unreachable under
// the lock, filled, then placed, linked and entered in the map under the lock again; a buffer the
// render thread may be reading is only ever appended to (its frame count grows after the new
// frames are written). The render thread reads through BufferManager's lock-free paths.
// Processing runs forwards; a reverse request processes nothing.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "AudioUtils/BufferManager.h"

class SoundTouchBase;

class ProcessingBufferManager : public BufferManager {
public:
    using BufferManager::BufferManager;
    // A manager whose pool holds `seconds` of audio.
    static std::unique_ptr<ProcessingBufferManager> initWithTotalDuration(double seconds, MixerChannelInfo* channel,
                                                                          BufferManagerDelegate* delegate,
                                                                          const std::string& debuggingName);

    void reset() override;
    void resetLastFilledBuffer() override;
    // How far one output frame advances the track compared with one source frame (the tempo
    // scale of the set); setting it also sets the inaccuracy factor, 20 log10(factor).
    double processedAudioSpeedFactor() const override { return _mProcessedAudioSpeedFactor.load(); }
    void setProcessedAudioSpeedFactor(double factor) override;
    double inaccuracyFactor() const { return _mInaccuracyFactor.load(); }
    // Whether the processor feeding this set stretches time (true) or only resamples (time-
    // stretching off). A resampler's output starts exactly at its first input frame, so a new
    // run is placed there; the overlap allowance applies to the stretcher only.
    void setTimeStretching(bool stretching) { timeStretching_.store(stretching); }
    bool timeStretching() const { return timeStretching_.load(); }
    double lastProcessingStartPosition() const { return _mLastProcessingStartPosition; }

    // Read thread. Processes the source manager's buffers from `position` until the source run
    // reaches `toPosition`; position moves to the end of the last source buffer processed and
    // positionReached to the end of the output. Answers the source frames processed.
    uint64_t processBuffersFromPosition(double& position, double toPosition, BufferManager& fromManager,
                                        SoundTouchBase& withProcessor, double& positionReached, bool reverse);
    // Read thread. One source buffer from `from`. Answers the source frames it accounts for.
    uint64_t processBuffer(AudioFrameBuffer* src, double from, SoundTouchBase& withProcessor,
                           double& positionReached, bool reverse);

    // The processor-facing buffer operations (read thread).
    // Feeds the part of src from `offset` (a track span from its start); answers the frames fed.
    static uint32_t feedProcessor(AudioFrameBuffer* src, SoundTouchBase& processor, double offset);
    // Fills an empty buffer from its start with processed frames; answers the frames received.
    static uint32_t receiveFromProcessor(SoundTouchSampleBuffer* buffer, SoundTouchBase& processor);
    // Appends processed frames after the buffer's frames and counts them; answers the count.
    static uint32_t appendFromProcessor(SoundTouchSampleBuffer* buffer, SoundTouchBase& processor);

    // Most fresh buffers one source buffer can produce in a call (16384 frames at the slowest
    // tempo give a few; the stretcher's flush adds at most one more).
    static constexpr int kMaxFreshBuffers = 16;

private:
    std::atomic<double> _mProcessedAudioSpeedFactor{1.0};
    std::atomic<double> _mInaccuracyFactor{0.0};
    std::atomic<bool> timeStretching_{true};
    AudioFrameBuffer* _mLastProcessingSourceBuffer = nullptr;  // read thread
    double _mLastProcessingStartPosition = -1.0;               // read thread; -1.0 = none
};
