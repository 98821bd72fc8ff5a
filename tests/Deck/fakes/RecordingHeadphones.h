// A Headphones stand-in that records what the engine asks of it. Thread-safe.
#pragma once

#include <mutex>
#include <vector>

#include "AudioUtils/Headphones.h"

// Keeps PCM blocks, resets and disconnects under one mutex, so a test can check afterwards what
// was sent from other threads.
class RecordingHeadphones : public Headphones {
public:
    struct Block {
        std::vector<short> samples;
        uint32_t frames;
        double startDate;
    };

    bool connectedToHeadphones() const override {
        std::lock_guard<std::mutex> l(m_);
        return connected;
    }
    double readAheadInterval() const override { return readAhead; }
    void sendAudio(const short* samples, uint32_t frames, double startDate, const StreamFormat& format) override {
        std::lock_guard<std::mutex> l(m_);
        if (!format.linearPCM) return;
        // Copies the samples, so a block stays valid if the caller reuses its buffer; the length
        // is in shorts, so 512 stereo frames copy 1024.
        blocks.push_back({std::vector<short>(samples, samples + size_t(frames) * format.channelsPerFrame), frames,
                          startDate});
    }
    void sendResetAudioQueue() override {
        std::lock_guard<std::mutex> l(m_);
        ++resets;
    }
    void disconnectFromRemoteHeadphones() override {
        std::lock_guard<std::mutex> l(m_);
        connected = false;
        // Counts every call, even one made when already disconnected.
        ++disconnects;
    }

    int resetCount() const {
        std::lock_guard<std::mutex> l(m_);
        return resets;
    }

    bool connected = false;
    // In seconds; readAheadInterval reads it without the lock, so set it before other threads ask.
    double readAhead = 0.25;
    std::vector<Block> blocks;
    int resets = 0;
    int disconnects = 0;

private:
    mutable std::mutex m_;
};
