/*
 * Mixes the buses' callback audio into one stereo stream for a backend and guards the state this
 * passes through. A graph is configured, then initialize() sizes the buffers and opens the
 * backend, start() lets cycles through, and the backend calls render(), which hands slices to
 * renderCycle(). Control and render threads meet only in atomics: running_ and inCycle_ let stop()
 * wait out a cycle, while volumes and the limiter switch are picked up by the next one. Callbacks
 * and buffers have no lock, so they may change only while no cycle can use them.
 */
#include "platform/audio/AudioGraph.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

#include "platform/audio/RenderThread.h"

namespace platform {

namespace {
constexpr uint32_t kMaxBuses = 64;

float clampVolume(float v) {
    if (!(v >= 0.0f)) return 0.0f;  // also catches NaN
    return v > 1.0f ? 1.0f : v;
}

}  // namespace

AudioGraph::AudioGraph(uint32_t busCount) { setBusCount(busCount == 0 ? 1 : busCount); }

AudioGraph::~AudioGraph() { dispose(); }

// Refused from initialize() on, not just while running, because the per-bus buffers and volume
// arrays are sized there for this count. Growing keeps the callbacks and volumes of the existing
// buses; shrinking drops the highest-numbered ones.
OSStatus AudioGraph::setBusCount(uint32_t count) {
    if (disposed_) return kAudioErrDisposed;
    if (running_ || initialized_) return kAudioErrRunning;
    if (count == 0 || count > kMaxBuses) return kAudioErrParam;
    while (inputs_.size() > count) inputs_.pop_back();
    while (inputs_.size() < count) inputs_.push_back(std::make_unique<Input>());
    return kAudioNoErr;
}

OSStatus AudioGraph::setInputCallback(uint32_t bus, RenderInputCallback cb) {
    if (disposed_) return kAudioErrDisposed;
    if (bus >= inputs_.size()) return kAudioErrParam;
    if (running_) return kAudioErrRunning;
    inputs_[bus]->callback = std::move(cb);
    return kAudioNoErr;
}

OSStatus AudioGraph::addGraphRenderNotify(RenderNotifyCallback cb) {
    if (disposed_) return kAudioErrDisposed;
    if (running_) return kAudioErrRunning;
    if (!cb) return kAudioErrParam;
    graphNotifies_.push_back(std::move(cb));
    return kAudioNoErr;
}

OSStatus AudioGraph::addMixerRenderNotify(RenderNotifyCallback cb) {
    if (disposed_) return kAudioErrDisposed;
    if (running_) return kAudioErrRunning;
    if (!cb) return kAudioErrParam;
    mixerNotifies_.push_back(std::move(cb));
    return kAudioNoErr;
}

OSStatus AudioGraph::setMonitorCallback(RenderInputCallback cb) {
    if (disposed_) return kAudioErrDisposed;
    if (running_) return kAudioErrRunning;
    monitor_ = std::move(cb);
    return kAudioNoErr;
}

// The backend that was opened must also be the one that is stopped and closed, so it can be
// replaced only before initialize() or after uninitialize().
OSStatus AudioGraph::setBackend(std::shared_ptr<AudioBackend> backend) {
    if (disposed_) return kAudioErrDisposed;
    if (initialized_) return kAudioErrRunning;
    backend_ = std::move(backend);
    return kAudioNoErr;
}

OSStatus AudioGraph::setBusVolume(uint32_t bus, float volume) {
    if (bus >= inputs_.size()) return kAudioErrParam;
    inputs_[bus]->volume.store(clampVolume(volume), std::memory_order_relaxed);
    return kAudioNoErr;
}

float AudioGraph::busVolume(uint32_t bus) const {
    if (bus >= inputs_.size()) return 0.0f;
    return inputs_[bus]->volume.load(std::memory_order_relaxed);
}

void AudioGraph::setOutputVolume(float volume) {
    outputVolume_.store(clampVolume(volume), std::memory_order_relaxed);
}

OSStatus AudioGraph::initialize() {
    if (disposed_) return kAudioErrDisposed;
    if (initialized_) return kAudioNoErr;
    if (!backend_) return kAudioErrNoBackend;
    busBuffers_.assign(size_t(inputs_.size()) * kMaxFramesPerSlice * 2, 0);
    mixBuffer_.assign(size_t(kMaxFramesPerSlice) * 2, 0);
    mixSum_.assign(size_t(kMaxFramesPerSlice) * 2, 0.0);
    monitorBuffer_.assign(size_t(kMaxFramesPerSlice) * 2, 0);
    limiter_.prepare(kMaxFramesPerSlice, kEngineSampleRate);
    limiterWasOn_ = false;
    cycleVolumes_.assign(inputs_.size(), 0.0);
    lastVolumes_.assign(inputs_.size(), 0.0);
    // Makes the first cycle after each initialize() start at its own volumes instead of gliding up
    // from the zeros just assigned.
    volumesKnown_ = false;
    OSStatus st = backend_->open(this);
    // A failed open leaves initialized_ false, so a later call goes through the whole set-up
    // again.
    if (st != kAudioNoErr) return st;
    initialized_ = true;
    return kAudioNoErr;
}

OSStatus AudioGraph::start() {
    if (disposed_) return kAudioErrDisposed;
    if (!initialized_) return kAudioErrNotInitialized;
    if (running_) return kAudioNoErr;
    // Raised before the backend starts, so that a cycle arriving while its start() is still at
    // work already renders the buses instead of silence.
    running_.store(true);
    OSStatus st = backend_->start();
    if (st != kAudioNoErr) running_.store(false);
    return st;
}

void AudioGraph::waitForCycleEnd() {
    // Pairs with renderCycle(): it raises inCycle_ before reading running_, we lower running_
    // before reading inCycle_ (both sequentially consistent), so either the cycle sees the stop
    // or we see the cycle.
    while (inCycle_.load()) std::this_thread::sleep_for(std::chrono::microseconds(100));
}

OSStatus AudioGraph::stop() {
    if (disposed_) return kAudioErrDisposed;
    if (!initialized_) return kAudioErrNotInitialized;
    // The flag must fall before the wait: otherwise new cycles could keep starting and the wait
    // would have no end. The exchange also tells whether there is a started backend to stop.
    bool wasRunning = running_.exchange(false);
    if (isRenderThread()) return kAudioNoErr;  // waiting for our own cycle would never end
    waitForCycleEnd();
    return wasRunning ? backend_->stop() : kAudioNoErr;
}

OSStatus AudioGraph::uninitialize() {
    if (disposed_) return kAudioErrDisposed;
    if (!initialized_) return kAudioNoErr;
    stop();
    backend_->close();
    initialized_ = false;
    return kAudioNoErr;
}

OSStatus AudioGraph::dispose() {
    if (disposed_) return kAudioNoErr;
    // Must come before disposed_ is set, since uninitialize() and stop() refuse a disposed graph
    // and the backend would stay open. The callbacks are dropped only after that.
    uninitialize();
    disposed_ = true;
    for (auto& in : inputs_) in->callback = nullptr;
    graphNotifies_.clear();
    mixerNotifies_.clear();
    monitor_ = nullptr;
    backend_.reset();
    return kAudioNoErr;
}

OSStatus AudioGraph::render(uint32_t frames, int16_t* out, uint64_t hostTime) {
    // Marks the thread for the length of the call, which is how stop() recognises that it was
    // called from one of the callbacks.
    RenderThreadScope scope;
    OSStatus result = kAudioNoErr;
    uint32_t done = 0;
    while (done < frames) {
        uint32_t n = std::min(frames - done, kMaxFramesPerSlice);
        // Each slice gets the host time of its own first frame. A request for 10000 frames runs as
        // 4096, 4096 and 1808; the second starts 4096 / 44100 s, about 92.9 ms, after hostTime.
        uint64_t sliceHost = hostTime + uint64_t(double(done) * 1e9 / kEngineSampleRate);
        OSStatus st = renderCycle(n, out + size_t(done) * 2, sliceHost);
        // The first failure is kept, but the remaining slices are still rendered, so out is filled
        // to its end.
        if (result == kAudioNoErr) result = st;
        done += n;
    }
    return result;
}

OSStatus AudioGraph::renderCycle(uint32_t n, int16_t* out, uint64_t hostTime) {
    inCycle_.store(true);
    // A stopped graph gives silence with a good status and leaves sampleTime_ where it is, so the
    // sample time continues from there after a restart.
    if (!running_.load() || !initialized_.load()) {
        std::memset(out, 0, size_t(n) * 4);
        inCycle_.store(false);
        return initialized_.load() ? kAudioNoErr : kAudioErrNotInitialized;
    }
    AudioTimeStamp ts;
    ts.mSampleTime = sampleTime_.load(std::memory_order_relaxed);
    ts.mHostTime = hostTime;
    ts.mFlags = kAudioTimeStampSampleTimeValid | kAudioTimeStampHostTimeValid;

    for (auto& cb : graphNotifies_) cb(RenderPhase::PreRender, ts, 0, n, nullptr);
    for (auto& cb : mixerNotifies_) cb(RenderPhase::PreRender, ts, 0, n, nullptr);

    const size_t busCount = inputs_.size();
    const size_t slice = size_t(kMaxFramesPerSlice) * 2;
    OSStatus result = kAudioNoErr;
    for (size_t b = 0; b < busCount; ++b) {
        int16_t* buf = busBuffers_.data() + b * slice;
        cycleVolumes_[b] = inputs_[b]->volume.load(std::memory_order_relaxed);
        OSStatus st = kAudioNoErr;
        if (inputs_[b]->callback)
            st = inputs_[b]->callback(ts, uint32_t(b), n, buf);
        else
            std::memset(buf, 0, size_t(n) * 4);
        if (st != kAudioNoErr) {
            // The callback may have written part of the slice before failing, so it is cleared;
            // the other buses still play.
            std::memset(buf, 0, size_t(n) * 4);
            if (result == kAudioNoErr) result = st;
        }
    }

    const double master = outputVolume_.load(std::memory_order_relaxed);
    if (!volumesKnown_) {
        for (size_t b = 0; b < busCount; ++b) lastVolumes_[b] = cycleVolumes_[b];
        lastOutputVolume_ = master;
        volumesKnown_ = true;
    }
    const bool limit = limiterOn_.load(std::memory_order_relaxed);
    int16_t* mix = mixBuffer_.data();
    const size_t samples = size_t(n) * 2;
    // Each volume glides from where the last cycle left it to its value now over the first frames.
    const uint32_t glide = std::min(n, kVolumeGlideFrames);
    // The share of the glide done at sample i, the same for both channels of a frame. With n =
    // 512, glide is 256: frame 0 gives 1/256, frame 127 gives 0.5, and from frame 255 on it is 1.
    auto glided = [glide](size_t i) {
        const uint32_t f = uint32_t(i / 2);
        return f + 1 >= glide ? 1.0 : double(f + 1) / double(glide);
    };
    const double masterFrom = lastOutputVolume_;
    auto masterAt = [&](size_t i) { return masterFrom + (master - masterFrom) * glided(i); };
    auto mixedSample = [&](size_t i) {
        const double t = glided(i);
        double acc = 0.0;
        for (size_t b = 0; b < busCount; ++b)
            acc += double(busBuffers_[b * slice + i]) * (lastVolumes_[b] + (cycleVolumes_[b] - lastVolumes_[b]) * t);
        return acc * (masterFrom + (master - masterFrom) * t);
    };
    if (limit) {
        // Only on the change from off to on: resetting in each cycle would lose the gain reduction
        // carried across the cycle boundary.
        if (!limiterWasOn_) limiter_.reset();
        double* sum = mixSum_.data();
        for (size_t i = 0; i < samples; ++i) sum[i] = mixedSample(i);
        limiter_.process(sum, n, mix);
    } else {
        for (size_t i = 0; i < samples; ++i) mix[i] = PeakLimiter::roundAndSaturate(mixedSample(i));
    }
    limiterWasOn_ = limit;
    for (size_t b = 0; b < busCount; ++b) lastVolumes_[b] = cycleVolumes_[b];
    lastOutputVolume_ = master;

    for (auto& cb : mixerNotifies_) cb(RenderPhase::PostRender, ts, 0, n, mix);
    // The monitor goes into out only, and mix stays as the mixer notifications saw it. mix already
    // holds the output volume, so only the monitor is scaled here, along the same glide: 30000 +
    // 10000 x 0.5 = 35000 comes out as 32767.
    if (monitor_ && monitor_(ts, 0, n, monitorBuffer_.data()) == kAudioNoErr) {
        const int16_t* heard = monitorBuffer_.data();
        for (size_t i = 0; i < samples; ++i)
            out[i] = PeakLimiter::roundAndSaturate(double(mix[i]) + double(heard[i]) * masterAt(i));
    } else {
        std::memcpy(out, mix, samples * sizeof(int16_t));
    }
    for (auto& cb : graphNotifies_) cb(RenderPhase::PostRender, ts, 0, n, out);

    sampleTime_.store(ts.mSampleTime + n, std::memory_order_relaxed);
    // Must stay last: once this is false, stop() may return and the control thread may drop the
    // callbacks or resize the buffers used above.
    inCycle_.store(false);
    return result;
}

}  // namespace platform
