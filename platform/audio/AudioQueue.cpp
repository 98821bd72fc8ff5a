/*
 * Buffers circulate between the client and the mixer. owned_ keeps their storage, enqueueBuffer()
 * lists one in scheduled_, render() mixes it, and handBack() puts it in the ring from which
 * drainPlayed() returns it to the client. enqueued_ stays true for that whole trip and bars
 * freeing the buffer or enqueuing it twice. The ring takes one producer at a time, so stop() has
 * to end the renderer before it hands back what is left.
 */
#include "platform/audio/AudioQueue.h"

#include "platform/audio/SdlLibrary.h"
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/audio/RenderThread.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Thread.h"

namespace platform {

AudioQueue::AudioQueue(double sampleRate, Output output, RunLoop& callbackLoop, OutputCallback callback)
    : rate_(sampleRate), output_(output), loop_(callbackLoop), callback_(std::move(callback)) {
    scheduled_.reserve(kMaxBuffers);
    // One slot more than there can be buffers: head equal to tail means empty, so 256 waiting
    // buffers need 257 slots.
    playedRing_.resize(kMaxBuffers + 1);
    stereo_.resize(kFramesPerCycle * 4);
    eventFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    fdSource_ = loop_.addFdSource(eventFd_, [this] { drainPlayed(); });
}

AudioQueue::~AudioQueue() {
    // Rendering ends first because handBack() writes to eventFd_, and the loop lets go of the
    // descriptor before it is closed.
    dispose();
    if (fdSource_) loop_.removeFdSource(fdSource_);
    if (eventFd_ >= 0) ::close(eventFd_);
}

OSStatus AudioQueue::allocateBuffer(uint32_t capacityBytes, BufferRef* out) {
    if (out) *out = nullptr;
    if (disposed_) return kAudioQueueErrDisposed;
    if (!out || capacityBytes == 0 || capacityBytes > kMaxBufferBytes) return kAudioQueueErrBufferLimit;
    std::lock_guard lock(mutex_);
    if (owned_.size() >= kMaxBuffers) return kAudioQueueErrBufferLimit;
    auto b = std::make_unique<Buffer>();
    // Rounded up to whole samples: 5 bytes get 3 samples of storage, while the stated capacity
    // stays 5.
    b->storage_.assign((capacityBytes + 1) / 2, 0);
    b->mAudioData = b->storage_.data();
    b->mAudioDataBytesCapacity = capacityBytes;
    *out = b.get();
    owned_.push_back(std::move(b));
    return kAudioNoErr;
}

OSStatus AudioQueue::freeBuffer(BufferRef buffer) {
    std::lock_guard lock(mutex_);
    auto it = std::find_if(owned_.begin(), owned_.end(), [&](auto& b) { return b.get() == buffer; });
    if (it == owned_.end() || buffer->enqueued_) return kAudioQueueErrInvalidBuffer;
    owned_.erase(it);
    return kAudioNoErr;
}

OSStatus AudioQueue::enqueueBuffer(BufferRef buffer, double startSampleTime, float volume) {
    if (disposed_) return kAudioQueueErrDisposed;
    if (!running_) return kAudioQueueErrNotRunning;
    std::lock_guard lock(mutex_);
    bool ours = std::any_of(owned_.begin(), owned_.end(), [&](auto& b) { return b.get() == buffer; });
    // render() relies on these checks: the size bounds its reads of mAudioData, and llround() has
    // no defined result for NaN or infinity.
    if (!ours || buffer->enqueued_ || buffer->mAudioDataByteSize > buffer->mAudioDataBytesCapacity ||
        !std::isfinite(startSampleTime))
        return kAudioQueueErrInvalidBuffer;
    buffer->start_ = startSampleTime;
    buffer->volume_ = volume;
    buffer->enqueued_ = true;
    scheduled_.push_back(buffer);  // owned_ is capped at kMaxBuffers: no growth past the reserve
    return kAudioNoErr;
}

OSStatus AudioQueue::start() {
    if (disposed_) return kAudioQueueErrDisposed;
    if (running_) return kAudioNoErr;
    startHost_ = hostTime();
    cycleSample_ = 0;
    stop_ = false;
    if (output_ == Output::Device) {
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0) return kAudioErrDevice;
        SDL_AudioSpec want{}, have{};
        want.freq = int(rate_);
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = kFramesPerCycle;
        want.callback = &AudioQueue::sdlCallback;
        want.userdata = this;
        // With no changes allowed, SDL converts as needed, so sdlCallback() gets 16-bit mono
        // whatever the hardware uses. The device opens paused.
        sdlDevice_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (sdlDevice_ == 0) {
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return kAudioErrDevice;
        }
        running_ = true;
        SDL_PauseAudioDevice(sdlDevice_, 0);
        return kAudioNoErr;
    }
    running_ = true;
    thread_ = std::thread([this] {
        setCurrentThreadName("audio queue");
        renderThread();
    });
    return kAudioNoErr;
}

OSStatus AudioQueue::stop() {
    if (!running_) return kAudioNoErr;
    stop_ = true;
    // Joining the thread or closing the device waits for a cycle in progress; afterwards this
    // thread alone feeds the ring.
    if (thread_.joinable()) thread_.join();
    if (sdlDevice_) {
        SDL_CloseAudioDevice(sdlDevice_);
        sdlDevice_ = 0;
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }
    running_ = false;
    std::lock_guard lock(mutex_);
    for (BufferRef b : scheduled_) handBack(b);
    scheduled_.clear();
    return kAudioNoErr;
}

void AudioQueue::dispose() {
    // Setting the flag before stop() keeps drainPlayed() from calling back for the buffers stop()
    // puts in the ring; they are discarded and freed here.
    if (disposed_.exchange(true)) return;
    stop();
    std::lock_guard lock(mutex_);
    playedHead_ = playedTail_ = 0;
    owned_.clear();
}

OSStatus AudioQueue::getCurrentTime(double* sampleTime) const {
    if (disposed_) return kAudioQueueErrDisposed;
    if (!running_) return kAudioQueueErrNotRunning;
    if (sampleTime) *sampleTime = double(hostTime() - startHost_) * rate_ / 1e9;
    return kAudioNoErr;
}

// Render thread (or the stopping thread, with the mutex held).
void AudioQueue::handBack(BufferRef b) {
    uint32_t head = playedHead_.load(std::memory_order_relaxed);
    playedRing_[head] = b;
    playedHead_.store((head + 1) % uint32_t(playedRing_.size()), std::memory_order_release);
    uint64_t one = 1;
    if (::write(eventFd_, &one, sizeof one) < 0) {
    }
}

// Callback loop.
void AudioQueue::drainPlayed() {
    uint64_t count;
    // The read resets the counter, so several hand-backs may share one wake-up and the loop below
    // empties the ring. Reading first matters: a buffer handed back during the loop raises the
    // counter again instead of going unnoticed.
    if (::read(eventFd_, &count, sizeof count) < 0) {
    }
    for (;;) {
        BufferRef b;
        {
            std::lock_guard lock(mutex_);
            uint32_t tail = playedTail_.load(std::memory_order_relaxed);
            if (tail == playedHead_.load(std::memory_order_acquire) || disposed_) return;
            b = playedRing_[tail];
            playedTail_.store((tail + 1) % uint32_t(playedRing_.size()), std::memory_order_release);
            // Cleared before the callback so that it can enqueue or free this buffer. The lock is
            // released by then because those calls take it too.
            b->enqueued_ = false;
        }
        if (callback_) callback_(*this, b);
    }
}

// Render thread: mixes one cycle. The ring cannot overflow: it holds more slots than buffers.
void AudioQueue::render(int16_t* out, uint32_t frames) {
    RenderThreadScope renderThread;
    // Holds one cycle, so frames must not exceed kFramesPerCycle. The 32-bit sums leave room for
    // overlapping buffers, and clipping waits until all are added.
    int32_t mix[kFramesPerCycle];
    const int64_t s0 = int64_t(cycleSample_);
    const int64_t s1 = s0 + frames;
    std::fill(mix, mix + frames, 0);
    {
        std::lock_guard lock(mutex_);
        for (size_t i = 0; i < scheduled_.size();) {
            BufferRef b = scheduled_[i];
            const int64_t start = std::llround(b->start_);
            const int64_t end = start + b->mAudioDataByteSize / 2;
            // For a cycle from 256 to 512 and a 400-byte buffer starting at 200, end is 400: its
            // samples 56 to 199 go into the first 144 places.
            const int64_t from = std::max(s0, start), to = std::min(s1, end);
            for (int64_t t = from; t < to; ++t)
                mix[t - s0] += int32_t(std::lround(b->mAudioData[t - start] * b->volume_));
            // Empty buffers and those wholly in the past also leave here, unheard but counted as
            // played.
            if (end <= s1) {
                played_.fetch_add(1, std::memory_order_relaxed);
                handBack(b);
                // The last entry fills the gap, so i stays put to visit it; order does not matter
                // to a sum.
                scheduled_[i] = scheduled_.back();
                scheduled_.pop_back();
            } else {
                ++i;
            }
        }
    }
    for (uint32_t i = 0; i < frames; ++i) out[i] = int16_t(std::clamp(mix[i], -32768, 32767));
    cycleSample_ += frames;
    rendered_.fetch_add(frames, std::memory_order_relaxed);
}

void AudioQueue::sdlCallback(void* self, uint8_t* stream, int len) {
    auto* q = static_cast<AudioQueue*>(self);
    auto* out = reinterpret_cast<int16_t*>(stream);
    uint32_t frames = uint32_t(len) / 2;
    while (frames > 0) {
        uint32_t n = std::min(frames, kFramesPerCycle);
        q->render(out, n);
        out += n;
        frames -= n;
    }
}

void AudioQueue::renderThread() {
    int16_t cycle[kFramesPerCycle];
    // 22050 Hz gives 2 and 44100 Hz gives 1; rates above 88200 Hz would round to 0, hence the
    // lower bound.
    const uint32_t dup = std::max(1u, uint32_t(std::lround(kEngineSampleRate / rate_)));
    while (!stop_.load()) {
        render(cycle, kFramesPerCycle);
        if (writer_ && dup * kFramesPerCycle * 2 <= stereo_.size()) {
            // The engine's format: each sample as `dup` identical stereo frames.
            size_t k = 0;
            for (uint32_t i = 0; i < kFramesPerCycle; ++i)
                for (uint32_t d = 0; d < dup; ++d) {
                    stereo_[k++] = cycle[i];
                    stereo_[k++] = cycle[i];
                }
            writer_->writeAsync(stereo_.data(), uint32_t(k / 2));
        }
        // The next cycle is due when the sample clock reaches it.
        const uint64_t due = startHost_ + uint64_t(double(cycleSample_) * 1e9 / rate_);
        for (;;) {
            Clock& clock = Clock::shared();
            uint64_t now = clock.hostTime();
            if (now >= due || stop_.load()) break;
            // Real time does not tell when a virtual clock will advance, so it is polled. The 5 ms
            // cap on the other sleep lets the loop notice stop_ soon.
            if (clock.isVirtual())
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            else
                std::this_thread::sleep_for(std::chrono::nanoseconds(std::min<uint64_t>(clock.realNanosFor(due - now), 5'000'000)));
        }
    }
}

}  // namespace platform
