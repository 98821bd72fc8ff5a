// OfflineAudioBackend: a backend driven by its caller, for tests and offline renders.
//
// The caller's thread is the render thread: pull() runs the graph's cycles synchronously and
// returns when the frames are rendered or the graph has stopped. Time stamps are sample-counted
// (AudioTimeStamp): the first cycle after start() takes the shared clock's host time, and each
// cycle's host time lies exactly its frame offset later. When the shared clock is a VirtualClock (and
// advanceClock is on) pull() moves it along with the rendered frames, between cycles, so timers
// and run loops on virtual time see the audio's time.
#pragma once

#include <atomic>
#include <cstdint>
#include <vector>

#include "platform/audio/AudioBackend.h"

namespace platform {

class OfflineAudioBackend : public AudioBackend {
public:
    explicit OfflineAudioBackend(bool advanceClock = true) : advanceClock_(advanceClock) {}

    OSStatus open(AudioGraph* graph) override;
    OSStatus start() override;
    OSStatus stop() override;
    void close() override;
    const char* name() const override { return "offline"; }

    // Renders `frames` frames in cycles of cycleFrames (1..4096) into out (interleaved stereo,
    // room for `frames` frames; null discards). Answers the frames rendered: fewer when the graph
    // is stopped meanwhile (from any thread), 0 when it is not running.
    uint64_t pull(uint64_t frames, uint32_t cycleFrames, int16_t* out = nullptr);
    // Status of the last failing cycle (0 when none).
    OSStatus lastStatus() const { return lastStatus_; }

private:
    AudioGraph* graph_ = nullptr;
    bool advanceClock_;
    std::atomic<bool> started_{false};
    bool haveBase_ = false;
    CycleHostTimes stamps_;
    OSStatus lastStatus_ = 0;
    std::vector<int16_t> scratch_;
};

}  // namespace platform
