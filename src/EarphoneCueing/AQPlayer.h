// AQPlayer: plays decoded cue blocks (16-bit mono, 22050 Hz) at the local times they are due,
// through an output audio queue.
//
// Threads: the player's own thread (audioQueueThread) runs its run loop in 10-second slices and
// serves the queue's callbacks (freeing each buffer once it has played); the queue is set up and
// shut down on it, the caller waiting. allocateBufferRef and enqueBufferRef are called from the
// receiving connection's thread; the queue serialises them.
#pragma once

#include <memory>
#include <string>

#include "platform/audio/AudioQueue.h"
#include "platform/foundation/Thread.h"
#include "platform/net/NetError.h"

namespace platform {
class WaveFileWriter;
}

class AQPlayer {
public:
    static constexpr double kSampleRate = 22050.0;

    // Where players made from now on play: the null output (paced, optionally recorded to a
    // WAVE writer) or the sound device. Default: the device when QV_HEADPHONES_OUTPUT is unset or
    // "device", the null output when it is "null" (set by tests and headless runs).
    static void setDefaultOutput(platform::AudioQueue::Output output,
                                 std::shared_ptr<platform::WaveFileWriter> writer = nullptr);
    // Where the null output of the headphones player is recorded when the mixer's null output is
    // recorded to mixCapture (QUORVANE_NULL_AUDIO_CAPTURE): the same name with ".headphones"
    // before its ".wav" ("mix.wav" -> "mix.headphones.wav"; without ".wav", ".headphones.wav"
    // is added). The headphones' 22050 Hz is written as 44100 Hz stereo, each sample twice.
    static std::string headphonesCapturePath(const std::string& mixCapture);

    // The level the headphones play at, 0 to 1 (the device's output volume while it serves as the
    // headphones): every player applies it to the blocks it schedules from then on. Any thread.
    static void setOutputVolume(float volume);
    static float outputVolume();

    AQPlayer();   // AQPlayer::init
    ~AQPlayer();  // shutdownAudioQueue on the player's thread, then the thread stops
    AQPlayer(const AQPlayer&) = delete;
    AQPlayer& operator=(const AQPlayer&) = delete;

    // The buffer's sample memory (length bytes), or null with error -4.
    int16_t* allocateBufferRef(platform::AudioQueue::BufferRef* buffer, uint32_t ofLength, platform::NetError* error);
    // Schedules the buffer to start at `timestamp` (local seconds since the reference date).
    // A start in the past: error -1 "Timestamp is %f seconds overdue". A refused enqueue: an error
    // in the domain "OSStatus" with the queue's status.
    bool enqueBufferRef(platform::AudioQueue::BufferRef buffer, double timestamp, platform::NetError* error);
    void freeBufferRef(platform::AudioQueue::BufferRef buffer);
    // Blocks already scheduled play out.
    void reset() {}

    // Tests and measurements: the queue, and the sample time and local date of the last enqueue.
    platform::AudioQueue* queue() { return audioQueue_.get(); }
    double lastScheduledSampleTime() const { return lastSampleTime_; }
    float volume() const { return volume_; }

private:
    void setupAudioQueue();
    void shutdownAudioQueue();

    std::unique_ptr<platform::AudioQueue> audioQueue_;
    platform::WorkerThread audioQueueThread_;
    float volume_ = 1.0f;
    double lastSampleTime_ = 0;
};
