// LoudnessMeter: measures a channel's loudness from the frames it has just output.
//
// Threads:
// - The render thread hands every output block to pushFrames(). It only try-locks the FIFO's mutex
//   (a block that meets the metering thread inside its short copy is skipped) and writes into a
//   ring preallocated for one second of audio (44100 frames); when the ring is full the oldest
//   frames give way, so a deck held silent for a long time never grows it. After every 4410 frames
//   or a little more it wakes the metering thread through an RtSignal (no allocation, no wait).
// - The metering thread (one per channel, started by the owner) copies the ring out under the
//   mutex, clears it, and computes the level outside the lock.
// - currentLoudness is an atomic: written by the metering thread (and zeroed by the render thread
//   when the channel is silent), read by the screens.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AudioUtils/RtSignal.h"

class LoudnessMeter {
public:
    static constexpr size_t kFifoCapacityFrames = 44100;
    static constexpr uint32_t kUpdateLoudnessDeltaPackets = 4410;
    static constexpr double kScale = 1.0 / 32768.0;

    struct Hooks {
        // The channel is audible and its scratch speed is not 0 (else the level reads 0).
        std::function<bool()> canMeasure;
        // Host time of the channel's last render request (stored with the held maximum).
        std::function<uint64_t()> lastFetchHostTime;
    };

    LoudnessMeter();
    ~LoudnessMeter();
    LoudnessMeter(const LoudnessMeter&) = delete;
    LoudnessMeter& operator=(const LoudnessMeter&) = delete;

    // Before startThread().
    void setHooks(Hooks hooks);
    // Starts the metering thread; stopThread() (also in the destructor) stops and joins it.
    void startThread(const std::string& name);
    void stopThread();

    // Render thread: records `count` interleaved stereo frames; answers true when it asked for a
    // measurement.
    bool pushFrames(const int16_t* frames, size_t count);
    // Any thread (the render thread included): asks the metering thread for a measurement.
    void signalMeasureLoudness();
    // One measurement, on the metering thread (or a test's thread when no thread runs).
    void measureLoudnessLevel();

    double currentLoudness() const { return currentLoudness_.load(std::memory_order_relaxed); }
    void setCurrentLoudness(double v) { currentLoudness_.store(v, std::memory_order_relaxed); }
    double lastMaxLoudness() const { return lastMaxLoudness_.load(std::memory_order_relaxed); }
    uint64_t lastMaxLoudnessHostTime() const { return lastMaxLoudnessHostTime_.load(std::memory_order_relaxed); }
    size_t fifoFrames() const;
    uint32_t updateLoudnessDeltaPackets() const { return kUpdateLoudnessDeltaPackets; }

    // Class-wide: 0 = RMS (in use), 1 = peak.
    static void setMeterMode(int mode);
    static int meterMode();

private:
    void updateLoudnessLevelProc();

    Hooks hooks_;
    mutable std::mutex meteringLock_;
    std::vector<int16_t> ring_;     // kFifoCapacityFrames stereo frames, preallocated
    size_t head_ = 0;               // index of the oldest frame
    size_t count_ = 0;              // frames held
    std::vector<int16_t> scratch_;  // the metering thread's copy, preallocated
    uint32_t packetsSincLastLoudnessUpdate_ = 0;  // render thread only

    std::atomic<double> currentLoudness_{0.0};
    std::atomic<double> lastMaxLoudness_{0.0};
    std::atomic<uint64_t> lastMaxLoudnessHostTime_{0};

    RtSignal wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;

    static std::atomic<int> meterMode_;
};
