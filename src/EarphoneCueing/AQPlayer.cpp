/*
 * Turns a block's due date into a sample time of an output queue and schedules it there. The
 * constructor starts the player's thread and builds the queue on it; a caller then takes a buffer
 * from allocateBufferRef, fills it and hands it to enqueBufferRef, and the queue's callback frees
 * it after playing. Output choice, capture writer and output volume are shared by all players of
 * the process. Without a sound device the player falls back to the null output.
 */
#include "EarphoneCueing/AQPlayer.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "AudioUtils/AudioTimeUtilities.h"
#include "EarphoneCueing/HeadphonesProtocol.h"
#include "platform/audio/WaveFileWriter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Value.h"

using platform::AudioQueue;
using platform::NetError;

namespace {
// Guards the three variables below and the one-time set-up in environmentCapture.
std::mutex gOutputMutex;
bool gOutputSet = false;
AudioQueue::Output gOutput = AudioQueue::Output::Device;
std::shared_ptr<platform::WaveFileWriter> gWriter;

// The recording of the headphones' null output that QUORVANE_NULL_AUDIO_CAPTURE asks for (beside
// the mix's), made with the first player and kept for the process's life: every player of the
// run (headphones mode may be started more than once) adds to the one file. Caller holds
// gOutputMutex.
std::shared_ptr<platform::WaveFileWriter> environmentCapture() {
    static std::shared_ptr<platform::WaveFileWriter> capture;
    // Set before the attempt, so a missing variable or a file that cannot be created is remembered
    // too and later players do not try again.
    static bool tried = false;
    if (tried) return capture;
    tried = true;
    const char* mix = std::getenv("QUORVANE_NULL_AUDIO_CAPTURE");
    if (!mix || !*mix) return nullptr;
    const std::string path = AQPlayer::headphonesCapturePath(mix);
    capture = std::make_shared<platform::WaveFileWriter>();
    if (capture->create(path) != platform::kAudioNoErr) {
        QV_WARN("cannot write the headphones output capture %s", path.c_str());
        capture.reset();
    }
    return capture;
}

// An output given to setDefaultOutput wins over the environment variables. The writer is chosen
// separately and handed back even for the device, because setupAudioQueue needs it if it falls
// back to the null output.
AudioQueue::Output defaultOutput(std::shared_ptr<platform::WaveFileWriter>& writer) {
    std::lock_guard lock(gOutputMutex);
    writer = gWriter ? gWriter : environmentCapture();
    if (gOutputSet) return gOutput;
    const char* env = std::getenv("QV_HEADPHONES_OUTPUT");
    if (env && std::strcmp(env, "null") == 0) return AudioQueue::Output::Null;
    // The application's own switch for "no sound device" holds for the headphones too.
    if (std::getenv("QUORVANE_NULL_AUDIO")) return AudioQueue::Output::Null;
    return AudioQueue::Output::Device;
}
std::atomic<float> gOutputVolume{1.0f};
}  // namespace

std::string AQPlayer::headphonesCapturePath(const std::string& mixCapture) {
    const std::string ext = ".wav";
    // Strictly longer, so a bare ".wav" counts as a name without extension and becomes
    // ".wav.headphones.wav". The comparison ignores case but the original spelling is kept:
    // "Mix.WAV" gives "Mix.headphones.WAV".
    if (mixCapture.size() > ext.size()) {
        std::string tail = mixCapture.substr(mixCapture.size() - ext.size());
        // tolower is undefined for negative values, which a plain char can hold for non-ASCII
        // bytes.
        for (char& c : tail) c = char(std::tolower(static_cast<unsigned char>(c)));
        if (tail == ext)
            return mixCapture.substr(0, mixCapture.size() - ext.size()) + ".headphones" +
                   mixCapture.substr(mixCapture.size() - ext.size());
    }
    return mixCapture + ".headphones.wav";
}

void AQPlayer::setOutputVolume(float volume) {
    // NaN fails both comparisons in clamp and would pass through it into every later block's
    // volume.
    if (std::isnan(volume)) return;
    gOutputVolume.store(std::clamp(volume, 0.0f, 1.0f), std::memory_order_relaxed);
}

float AQPlayer::outputVolume() { return gOutputVolume.load(std::memory_order_relaxed); }

void AQPlayer::setDefaultOutput(AudioQueue::Output output, std::shared_ptr<platform::WaveFileWriter> writer) {
    std::lock_guard lock(gOutputMutex);
    gOutputSet = true;
    gOutput = output;
    gWriter = std::move(writer);
}

AQPlayer::AQPlayer() {
    audioQueueThread_.start("audio queue thread");
    // Runs on the new thread because setupAudioQueue hands that thread's run loop to the queue.
    // Waiting means the queue is in place before another thread can use the player.
    audioQueueThread_.perform([this] { setupAudioQueue(); }, true);
}

AQPlayer::~AQPlayer() {
    // The queue goes first, on the thread whose run loop it was given, while that thread still
    // runs. The queued work uses this object, so the destructor waits for it.
    audioQueueThread_.perform([this] { shutdownAudioQueue(); }, true);
    audioQueueThread_.stop();
}

void AQPlayer::setupAudioQueue() {
    volume_ = 1.0f;
    std::shared_ptr<platform::WaveFileWriter> writer;
    AudioQueue::Output output = defaultOutput(writer);
    audioQueue_ = std::make_unique<AudioQueue>(kSampleRate, output, platform::RunLoop::current(),
                                               [](AudioQueue& q, AudioQueue::BufferRef b) { q.freeBuffer(b); });
    if (output == AudioQueue::Output::Null && writer) audioQueue_->setOutputWriter(writer);
    // Replaces the queue just for a device that fails to start; a null output is not tried a
    // second time.
    if (audioQueue_->start() != platform::kAudioNoErr && output == AudioQueue::Output::Device) {
        // No sound device: keep the link working on the paced null output.
        audioQueue_ = std::make_unique<AudioQueue>(kSampleRate, AudioQueue::Output::Null, platform::RunLoop::current(),
                                                   [](AudioQueue& q, AudioQueue::BufferRef b) { q.freeBuffer(b); });
        if (writer) audioQueue_->setOutputWriter(writer);
        audioQueue_->start();
        output = AudioQueue::Output::Null;
    }
    QV_LOG("headphones audio output: %s", output == AudioQueue::Output::Null ? "none (null output)" : "sound device");
}

// Once the queue is gone, allocateBufferRef and enqueBufferRef report kAudioQueueErrDisposed and
// freeBufferRef does nothing.
void AQPlayer::shutdownAudioQueue() {
    if (!audioQueue_) return;
    audioQueue_->dispose();
    audioQueue_.reset();
}

int16_t* AQPlayer::allocateBufferRef(AudioQueue::BufferRef* buffer, uint32_t ofLength, NetError* error) {
    AudioQueue::BufferRef b = nullptr;
    platform::OSStatus status = audioQueue_ ? audioQueue_->allocateBuffer(ofLength, &b) : platform::kAudioQueueErrDisposed;
    if (status != platform::kAudioNoErr) {
        if (error) {
            char text[96];
            std::snprintf(text, sizeof text, "Failed to allocate buffer. AudioQueueAllocateBuffer returned %d", status);
            *error = headphones_protocol::makeError(-4, text);
        }
        if (buffer) *buffer = nullptr;
        return nullptr;
    }
    // The whole capacity is marked as audio up front, so the caller writes samples without setting
    // a size.
    b->mAudioDataByteSize = b->mAudioDataBytesCapacity;
    if (buffer) *buffer = b;
    return b->mAudioData;
}

void AQPlayer::freeBufferRef(AudioQueue::BufferRef buffer) {
    if (audioQueue_ && buffer) audioQueue_->freeBuffer(buffer);
}

// Adds the time left until the timestamp to the queue's current sample time: half a second ahead
// with the queue at sample 44100 gives 44100 + 11025 = 55125. No failure path here frees the
// buffer.
bool AQPlayer::enqueBufferRef(AudioQueue::BufferRef buffer, double timestamp, NetError* error) {
    double delay = timestamp - platform::Date::now().secondsSinceReferenceDate;
    if (delay < 0) {
        if (error) {
            char text[96];
            std::snprintf(text, sizeof text, "Timestamp is %f seconds overdue", -delay);
            *error = headphones_protocol::makeError(-1, text);
        }
        return false;
    }
    double sampleTime = 0;
    platform::OSStatus status = audioQueue_ ? audioQueue_->getCurrentTime(&sampleTime) : platform::kAudioQueueErrDisposed;
    if (status == platform::kAudioNoErr) {
        uint64_t host = 0;
        // Just the sample time is marked valid; host fills the parameter and is not read
        // afterwards.
        uint32_t flags = AudioTimeUtilities::kSampleTimeValid;
        AudioTimeUtilities::applyDelay(delay, sampleTime, host, flags, AudioTimeUtilities::kSampleTimeValid,
                                       uint32_t(kSampleRate));
        status = audioQueue_->enqueueBuffer(buffer, sampleTime, volume_ * outputVolume());
    }
    // Catches a failed clock reading as well as a refused enqueue, since the enqueue is skipped
    // when the reading fails.
    if (status != platform::kAudioNoErr) {
        if (error) *error = NetError{"OSStatus", status, ""};
        return false;
    }
    lastSampleTime_ = sampleTime;
    return true;
}
