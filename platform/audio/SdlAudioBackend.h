// SdlAudioBackend: the sound device, through SDL2 audio (16-bit stereo 44100 Hz).
//
// SDL's audio thread is the render thread: its callback renders the device's request through
// the graph (sliced into cycles of at most 4096 frames). A watch thread (started by start(),
// joined by stop()) looks at the device twice a second; when the device is lost it reports an
// interruption begin to the AudioSession (delivered on the main thread) and stops watching.
// The device is opened by open() and closed by close(); SDL's audio subsystem is initialised
// with it (SDL_AUDIODRIVER chooses the driver; "dummy" works without a device).
// Cycle time stamps are sample-counted (AudioTimeStamp): the first callback after start()
// anchors at the host time it runs at, and each later request is stamped with the anchor plus
// the frames rendered since. The callback re-anchors when it runs more than one request's length
// later than its count (the device fell behind: an underrun lost audio time), or more than four
// requests' length earlier (the device's clock has run ahead of the host clock; SDL may ask for
// a few buffers back to back, which is not a discontinuity).
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "platform/audio/AudioBackend.h"

namespace platform {

class SdlAudioBackend : public AudioBackend {
public:
    explicit SdlAudioBackend(uint32_t framesPerBuffer = 1024) : framesPerBuffer_(framesPerBuffer) {}
    ~SdlAudioBackend() override;

    OSStatus open(AudioGraph* graph) override;  // kAudioErrDevice when no device opens
    OSStatus start() override;
    OSStatus stop() override;
    void close() override;
    const char* name() const override { return "device"; }

    // The device's buffer size in frames as SDL granted it (0 before open()).
    uint32_t grantedFrames() const { return grantedFrames_; }
    bool deviceLost() const { return lost_.load(); }
    // Tests: behave as if SDL had reported the device gone.
    void simulateDeviceLossForTesting() { simulatedLoss_ = true; }

private:
    static void callback(void* self, uint8_t* stream, int len);
    void watch();

    AudioGraph* graph_ = nullptr;
    uint32_t framesPerBuffer_;
    uint32_t grantedFrames_ = 0;
    uint32_t device_ = 0;
    bool sdlInitialised_ = false;
    std::atomic<bool> lost_{false};
    std::atomic<bool> simulatedLoss_{false};
    std::atomic<bool> restartStamps_{true};  // set by start()/stop(), taken by the callback
    CycleHostTimes stamps_;                  // SDL's audio thread
    std::thread watcher_;
    std::mutex watchMutex_;
    std::condition_variable watchCv_;
    bool stopWatch_ = false;
};

}  // namespace platform
