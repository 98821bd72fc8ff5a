// NullAudioBackend: a paced real-time thread with no sound device.
//
// Its render thread (started by start(), stopped and joined by stop()) renders one cycle of
// framesPerCycle frames every framesPerCycle / 44100 s on the shared clock, and discards the
// output or hands it to a WAVE writer (the headless host's recording of the whole output).
// Cycle time stamps are sample-counted (AudioTimeStamp): the first cycle after start() anchors at
// the clock's time, each later one lies its frames / 44100 s after the one before, and a cycle is
// due when the clock reaches its stamp. A late thread catches up without sleeping while it is at
// most one second behind (the stamps keep counting: like a device with that much buffering, no
// audio time is lost); beyond that it skips ahead and re-anchors at the clock's time.
// On a VirtualClock the thread paces on virtual time: a cycle renders once a test has moved the
// clock to its stamp. On a FastClock it paces on that clock's time, so it plays as many times
// faster than real time as the clock runs, and may fall that many more seconds of host time
// behind (still one second of real time) before it skips ahead.
#pragma once

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include "platform/audio/AudioBackend.h"

namespace platform {

class WaveFileWriter;

class NullAudioBackend : public AudioBackend {
public:
    explicit NullAudioBackend(uint32_t framesPerCycle = 512);
    ~NullAudioBackend() override;

    // Control thread, before the graph starts. The writer must already be created.
    void setOutputWriter(std::shared_ptr<WaveFileWriter> writer) { writer_ = std::move(writer); }

    OSStatus open(AudioGraph* graph) override;
    OSStatus start() override;
    OSStatus stop() override;
    void close() override;
    const char* name() const override { return "null"; }

    uint64_t cyclesRendered() const { return cycles_.load(); }

private:
    void run();

    AudioGraph* graph_ = nullptr;
    uint32_t framesPerCycle_;
    std::shared_ptr<WaveFileWriter> writer_;
    std::vector<int16_t> buffer_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> cycles_{0};
    CycleHostTimes stamps_;  // render thread
};

}  // namespace platform
