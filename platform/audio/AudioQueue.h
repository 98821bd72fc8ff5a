// AudioQueue: an output queue of 16-bit mono buffers, each played from the sample time it was
// scheduled for (the audio-queue stand-in the remote-headphones receiver plays through).
//
// The queue keeps its own sample clock: sample time 0 is the moment start() ran, and it advances
// at the queue's rate on the shared Clock (so a VirtualClock paces it in tests). Its render
// thread (a paced thread, or the SDL device's callback) mixes, cycle by cycle, every scheduled
// buffer that overlaps the cycle, scaled by the buffer's volume; a buffer scheduled partly in the
// past plays from the current sample on. Buffers that have played (or are dropped by stop()) go
// back to their owner through the output callback, on the run loop given at creation.
//
// Threads:
// - Owner thread(s): everything but the render path; calls are serialised by a mutex.
// - Render thread: takes that mutex only for the short mixing of one cycle (no allocation, no
//   I/O, no logging); hands played buffers over through a fixed ring and an eventfd that the
//   callback loop watches.
// Output: Null renders on a paced thread and can hand what it plays to a WAVE writer (each sample
// written twice as a 44100 Hz stereo frame, so the file is the engine's format); Device plays
// through SDL2 (SDL_AUDIODRIVER chooses the driver).
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/foundation/RunLoop.h"

namespace platform {

class WaveFileWriter;

constexpr OSStatus kAudioQueueErrInvalidBuffer = fourCharCode("qbuf");  // not this queue's, or in use
constexpr OSStatus kAudioQueueErrBufferLimit = fourCharCode("qlim");    // too many buffers or too large
constexpr OSStatus kAudioQueueErrNotRunning = fourCharCode("qrun");     // the queue is stopped
constexpr OSStatus kAudioQueueErrDisposed = fourCharCode("qdsp");       // dispose() was called

class AudioQueue {
public:
    enum class Output { Null, Device };

    struct Buffer {
        int16_t* mAudioData = nullptr;
        uint32_t mAudioDataBytesCapacity = 0;
        uint32_t mAudioDataByteSize = 0;

    private:
        friend class AudioQueue;
        std::vector<int16_t> storage_;
        double start_ = 0;  // sample time of its first sample
        float volume_ = 1;
        bool enqueued_ = false;
    };
    using BufferRef = Buffer*;
    using OutputCallback = std::function<void(AudioQueue&, BufferRef)>;

    static constexpr uint32_t kMaxBuffers = 256;
    static constexpr uint32_t kMaxBufferBytes = 1u << 20;
    static constexpr uint32_t kFramesPerCycle = 256;

    // The callback runs on callbackLoop's thread (which must serve its run loop).
    AudioQueue(double sampleRate, Output output, RunLoop& callbackLoop, OutputCallback callback);
    ~AudioQueue();
    AudioQueue(const AudioQueue&) = delete;
    AudioQueue& operator=(const AudioQueue&) = delete;

    // Null output only, before start(): the writer gets everything played.
    void setOutputWriter(std::shared_ptr<WaveFileWriter> writer) { writer_ = std::move(writer); }

    OSStatus allocateBuffer(uint32_t capacityBytes, BufferRef* out);
    // A buffer that is not enqueued goes away at once.
    OSStatus freeBuffer(BufferRef buffer);
    // Schedules mAudioDataByteSize bytes of the buffer from startSampleTime.
    OSStatus enqueueBuffer(BufferRef buffer, double startSampleTime, float volume);
    OSStatus start();
    // Stops rendering; scheduled buffers go back through the callback. The sample clock stops.
    OSStatus stop();
    // stop() and frees every buffer; the queue answers kAudioQueueErrDisposed from then on.
    void dispose();
    // The queue's sample time now.
    OSStatus getCurrentTime(double* sampleTime) const;
    bool isRunning() const { return running_.load(); }
    double sampleRate() const { return rate_; }

    uint64_t samplesRendered() const { return rendered_.load(); }
    uint64_t buffersPlayed() const { return played_.load(); }

private:
    void renderThread();
    void render(int16_t* out, uint32_t frames);
    static void sdlCallback(void* self, uint8_t* stream, int len);
    void drainPlayed();
    void handBack(BufferRef b);

    double rate_;
    Output output_;
    RunLoop& loop_;
    OutputCallback callback_;
    std::shared_ptr<WaveFileWriter> writer_;
    mutable std::mutex mutex_;
    std::vector<std::unique_ptr<Buffer>> owned_;
    std::vector<BufferRef> scheduled_;  // capacity kMaxBuffers, never grown on the render path
    // Played buffers, render thread -> callback loop.
    std::vector<BufferRef> playedRing_;
    std::atomic<uint32_t> playedHead_{0}, playedTail_{0};
    int eventFd_ = -1;
    int fdSource_ = 0;
    std::atomic<bool> running_{false};
    std::atomic<bool> stop_{false};
    std::atomic<bool> disposed_{false};
    uint64_t startHost_ = 0;
    uint64_t cycleSample_ = 0;  // render thread: sample time of the next cycle
    std::atomic<uint64_t> rendered_{0};
    std::atomic<uint64_t> played_{0};
    std::thread thread_;
    uint32_t sdlDevice_ = 0;
    std::vector<int16_t> stereo_;  // null output to the writer, preallocated
};

}  // namespace platform
