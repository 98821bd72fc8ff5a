/*
 * Plays a graph through an SDL output device. SDL calls callback() for each buffer, which stamps
 * the cycle and has the graph render straight into SDL's memory. A second thread, run by start()
 * and joined by stop(), polls for the loss of the device and reports it to AudioSession. The two
 * sides share atomic flags: one silences the output after a loss, another makes the stamps begin
 * afresh after a pause.
 */
#include "platform/audio/SdlAudioBackend.h"

#include "platform/audio/SdlLibrary.h"
#include <alsa/asoundlib.h>

#include <chrono>
#include <cstring>

#include "platform/audio/AudioGraph.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"

namespace platform {

SdlAudioBackend::~SdlAudioBackend() { close(); }

namespace {
// ALSA prints its own lines on stderr while SDL probes for a device (on a machine without one,
// a screenful); the failure itself reaches the caller as a status.
void quietAlsa(const char*, int, const char*, int, const char*, ...) {}
}  // namespace

OSStatus SdlAudioBackend::open(AudioGraph* graph) {
    if (device_) return kAudioNoErr;
    snd_lib_error_set_handler(&quietAlsa);
    if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) {
        QV_DEBUG("audio: SDL audio unavailable: %s", SDL_GetError());
        return kAudioErrDevice;
    }
    sdlInitialised_ = true;
    SDL_AudioSpec want{};
    SDL_AudioSpec have{};
    want.freq = 44100;
    want.format = AUDIO_S16SYS;
    want.channels = 2;
    want.samples = uint16_t(framesPerBuffer_);
    want.callback = &SdlAudioBackend::callback;
    want.userdata = this;
    device_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);  // no changes allowed: SDL converts
    if (device_ == 0) {
        QV_DEBUG("audio: no sound device: %s", SDL_GetError());
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlInitialised_ = false;
        return kAudioErrDevice;
    }
    grantedFrames_ = have.samples;
    graph_ = graph;
    lost_ = false;
    simulatedLoss_ = false;
    return kAudioNoErr;
}

void SdlAudioBackend::callback(void* userdata, uint8_t* stream, int len) {
    auto* self = static_cast<SdlAudioBackend*>(userdata);
    // Four bytes a frame: two channels of 16-bit samples, the format open() insisted on.
    uint32_t frames = uint32_t(len) / 4;
    if (!self->graph_ || self->lost_.load(std::memory_order_relaxed)) {
        std::memset(stream, 0, size_t(len));
        return;
    }
    const uint64_t now = hostTime();
    CycleHostTimes& stamps = self->stamps_;
    if (self->restartStamps_.exchange(false, std::memory_order_acq_rel) || !stamps.anchored()) {
        stamps.reanchor(now);
    } else {
        // The unsigned difference, read as signed, is negative when the callback comes early.
        const int64_t late = int64_t(now - stamps.next());
        const int64_t length = int64_t(CycleHostTimes::framesToNanos(frames));
        // Small jitter leaves the stamps sample-counted. With 512 frames (about 11.6 ms), a
        // callback more than 11.6 ms late or 46.4 ms early anchors them again at the present time.
        if (late > length || late < -4 * length) stamps.reanchor(now);
    }
    self->graph_->render(frames, reinterpret_cast<int16_t*>(stream), stamps.take(frames));
}

OSStatus SdlAudioBackend::start() {
    if (!device_) return kAudioErrNotInitialized;
    // Set before unpausing, so the first callback already sees it.
    restartStamps_ = true;
    SDL_PauseAudioDevice(device_, 0);
    if (!watcher_.joinable()) {
        stopWatch_ = false;
        watcher_ = std::thread([this] {
            setCurrentThreadName("audio watch");
            watch();
        });
    }
    return kAudioNoErr;
}

void SdlAudioBackend::watch() {
    std::unique_lock lock(watchMutex_);
    while (!stopWatch_) {
        watchCv_.wait_for(lock, std::chrono::milliseconds(500));
        if (stopWatch_) break;
        bool gone = simulatedLoss_.load() || SDL_GetAudioDeviceStatus(device_) == SDL_AUDIO_STOPPED;
        // The exchange lets a loss be reported once; from then on callback() writes silence.
        if (gone && !lost_.exchange(true)) {
            QV_WARN("audio: the sound device was lost");
            AudioSession::shared().reportInterruption(AudioSession::InterruptionState::Begin);
            break;
        }
    }
}

OSStatus SdlAudioBackend::stop() {
    {
        std::lock_guard lock(watchMutex_);
        // Changed under the mutex so the watcher cannot miss the wake-up between testing the flag
        // and waiting; otherwise the join could take up to 500 ms longer.
        stopWatch_ = true;
    }
    watchCv_.notify_all();
    if (watcher_.joinable()) watcher_.join();
    // Pausing under the device lock guarantees that the callback is not running afterwards.
    if (device_) {
        SDL_LockAudioDevice(device_);
        SDL_PauseAudioDevice(device_, 1);
        SDL_UnlockAudioDevice(device_);
    }
    restartStamps_ = true;
    return kAudioNoErr;
}

void SdlAudioBackend::close() {
    // The watcher queries device_, so it has to be joined before the device is closed.
    stop();
    if (device_) {
        SDL_CloseAudioDevice(device_);
        device_ = 0;
    }
    if (sdlInitialised_) {
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
        sdlInitialised_ = false;
    }
    graph_ = nullptr;
}

}  // namespace platform
