// AudioGraph: a mixer unit with N input buses feeding one output backend.
//
// Threads:
// - Control thread (whoever builds the graph): configuration, initialize/start/stop/
//   uninitialize/dispose. Configuration (bus count, callbacks, notifications, backend) is only
//   accepted while the graph is not running; volumes may be set from any thread at any time.
// - Render thread (the backend's): render(). A cycle never allocates, locks or waits; it reads
//   each volume once (atomics) at its start.
//
// One render cycle of n frames (1 <= n <= 4096; render() slices larger requests):
//   time stamp {sample time, host time, flags 1|2}
//   -> graph pre-render notifications, then mixer pre-render notifications
//   -> each bus callback fills n frames of 16-bit interleaved stereo (a failing callback's bus
//      is silent)
//   -> mix: out = clamp(round(sum over buses of sample x bus volume, times the output volume)),
//      computed in double precision (each product is exact), rounded half away from zero and
//      then saturated to -32768..32767. Saturation happens once, after the output volume, so
//      two loud buses turned down by the output volume do not clip. With the output limiter on,
//      a sum past full scale is turned down by a peak limiter (PeakLimiter.h) instead of being
//      saturated; a sum that fits comes out exactly as without it.
//   -> mixer post-render notifications with the mixed buffer
//   -> the monitor source, when there is one, fills n frames that are added to the mix (times the
//      output volume, saturated) on their way out: heard, but never part of the buffer the
//      mixer notifications see (a recording of the mix does not hold it)
//   -> the frames are copied to the backend's buffer
//   -> graph post-render notifications (with that buffer).
//
// stop() returns only after a running cycle has finished (it is refused from inside a cycle,
// where it only clears the running flag). Cycles that start after stop() render silence and
// call nothing.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

#include "platform/audio/AudioBackend.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/PeakLimiter.h"

namespace platform {

enum class RenderPhase { PreRender, PostRender };

// Fills `frames` frames of interleaved stereo int16 for one bus. Render thread.
using RenderInputCallback =
    std::function<OSStatus(const AudioTimeStamp& ts, uint32_t bus, uint32_t frames, int16_t* out)>;
// Told before and after each cycle. `data` is null before the cycle, the mixed (mixer) or output
// (graph) buffer after it; `bus` is 0. Render thread.
using RenderNotifyCallback = std::function<void(RenderPhase phase, const AudioTimeStamp& ts, uint32_t bus,
                                                uint32_t frames, const int16_t* data)>;

class AudioGraph {
public:
    explicit AudioGraph(uint32_t busCount = 3);
    ~AudioGraph();
    AudioGraph(const AudioGraph&) = delete;
    AudioGraph& operator=(const AudioGraph&) = delete;

    // --- Configuration: control thread, not while running.
    OSStatus setBusCount(uint32_t count);  // 1..64; callbacks of dropped buses go
    uint32_t busCount() const { return uint32_t(inputs_.size()); }
    OSStatus setInputCallback(uint32_t bus, RenderInputCallback cb);
    OSStatus addGraphRenderNotify(RenderNotifyCallback cb);
    OSStatus addMixerRenderNotify(RenderNotifyCallback cb);
    // A source of its own, heard at the output after the mix (see above); bus argument 0. A
    // failing callback is silent.
    OSStatus setMonitorCallback(RenderInputCallback cb);
    OSStatus setBackend(std::shared_ptr<AudioBackend> backend);
    std::shared_ptr<AudioBackend> backend() const { return backend_; }

    // --- Volumes: any thread. Clamped to 0..1; a cycle reads each once at its start and glides
    // from the value the last cycle ended at over its first kVolumeGlideFrames frames, so that a
    // change (a crossfader move, one the mixer's thread makes late on a busy machine) is no step.
    static constexpr uint32_t kVolumeGlideFrames = 256;  // 5.8 ms
    OSStatus setBusVolume(uint32_t bus, float volume);
    float busVolume(uint32_t bus) const;
    void setOutputVolume(float volume);
    float outputVolume() const { return outputVolume_.load(std::memory_order_relaxed); }
    // A peak limiter after the output volume instead of plain saturation (off by default). Any
    // thread; a cycle reads it once at its start. Turning it on starts with no gain reduction.
    void setOutputLimiter(bool on) { limiterOn_.store(on, std::memory_order_relaxed); }
    bool outputLimiter() const { return limiterOn_.load(std::memory_order_relaxed); }

    // --- Life cycle: control thread.
    OSStatus initialize();    // allocates the cycle buffers and opens the backend
    OSStatus start();         // starts rendering
    OSStatus stop();          // returns after the running cycle ends
    OSStatus uninitialize();  // stops, closes the backend
    OSStatus dispose();       // uninitialises and drops callbacks and backend; the graph is dead
    bool isInitialized() const { return initialized_.load(); }
    bool isRunning() const { return running_.load(); }

    // --- Render thread (backends only). Renders `frames` frames into `out` (interleaved
    // stereo), in cycles of at most 4096. hostTime is the host time of the first frame.
    // Answers kAudioNoErr, or kAudioErrNotInitialized / the first failing callback's status.
    OSStatus render(uint32_t frames, int16_t* out, uint64_t hostTime);
    // Frames rendered since start-up (sample time of the next cycle).
    double sampleTime() const { return sampleTime_.load(std::memory_order_relaxed); }

private:
    struct Input {
        RenderInputCallback callback;
        std::atomic<float> volume{1.0f};
    };
    OSStatus renderCycle(uint32_t frames, int16_t* out, uint64_t hostTime);
    void waitForCycleEnd();

    std::vector<std::unique_ptr<Input>> inputs_;
    std::vector<RenderNotifyCallback> graphNotifies_;
    std::vector<RenderNotifyCallback> mixerNotifies_;
    RenderInputCallback monitor_;
    std::shared_ptr<AudioBackend> backend_;
    std::atomic<float> outputVolume_{1.0f};
    std::atomic<bool> limiterOn_{false};
    bool limiterWasOn_ = false;  // render thread: the limiter's state was in use last cycle
    std::atomic<bool> initialized_{false};
    std::atomic<bool> running_{false};
    std::atomic<bool> disposed_{false};
    std::atomic<bool> inCycle_{false};
    std::atomic<double> sampleTime_{0};
    // Preallocated at initialize(): one slice per bus, the mix (before and after conversion to
    // 16 bits), the volumes of a cycle and the limiter's storage.
    std::vector<int16_t> busBuffers_;
    std::vector<double> mixSum_;
    std::vector<int16_t> mixBuffer_;
    std::vector<int16_t> monitorBuffer_;
    PeakLimiter limiter_;
    std::vector<double> cycleVolumes_;
    // The volumes the last cycle ended at (render thread); none before the first cycle, which
    // starts at its own.
    std::vector<double> lastVolumes_;
    double lastOutputVolume_ = 1.0;
    bool volumesKnown_ = false;
};

}  // namespace platform
