#include "EarphoneCueing/AQPlayer.h"

#include <algorithm>
#include <atomic>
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
std::mutex gOutputMutex;
bool gOutputSet = false;
AudioQueue::Output gOutput = AudioQueue::Output::Device;
std::shared_ptr<platform::WaveFileWriter> gWriter;

AudioQueue::Output defaultOutput(std::shared_ptr<platform::WaveFileWriter>& writer) {
    std::lock_guard lock(gOutputMutex);
    writer = gWriter;
    if (gOutputSet) return gOutput;
    const char* env = std::getenv("QV_HEADPHONES_OUTPUT");
    if (env && std::strcmp(env, "null") == 0) return AudioQueue::Output::Null;
    // The application's own switch for "no sound device" holds for the headphones too.
    if (std::getenv("QUORVANE_NULL_AUDIO")) return AudioQueue::Output::Null;
    return AudioQueue::Output::Device;
}
std::atomic<float> gOutputVolume{1.0f};
}  // namespace

void AQPlayer::setOutputVolume(float volume) {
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
    audioQueueThread_.perform([this] { setupAudioQueue(); }, true);
}

AQPlayer::~AQPlayer() {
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
    if (audioQueue_->start() != platform::kAudioNoErr && output == AudioQueue::Output::Device) {
        // No sound device: keep the link working on the paced null output.
        audioQueue_ = std::make_unique<AudioQueue>(kSampleRate, AudioQueue::Output::Null, platform::RunLoop::current(),
                                                   [](AudioQueue& q, AudioQueue::BufferRef b) { q.freeBuffer(b); });
        audioQueue_->start();
        output = AudioQueue::Output::Null;
    }
    QV_LOG("headphones audio output: %s", output == AudioQueue::Output::Null ? "none (null output)" : "sound device");
}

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
    b->mAudioDataByteSize = b->mAudioDataBytesCapacity;
    if (buffer) *buffer = b;
    return b->mAudioData;
}

void AQPlayer::freeBufferRef(AudioQueue::BufferRef buffer) {
    if (audioQueue_ && buffer) audioQueue_->freeBuffer(buffer);
}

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
        uint32_t flags = AudioTimeUtilities::kSampleTimeValid;
        AudioTimeUtilities::applyDelay(delay, sampleTime, host, flags, AudioTimeUtilities::kSampleTimeValid,
                                       uint32_t(kSampleRate));
        status = audioQueue_->enqueueBuffer(buffer, sampleTime, volume_ * outputVolume());
    }
    if (status != platform::kAudioNoErr) {
        if (error) *error = NetError{"OSStatus", status, ""};
        return false;
    }
    lastSampleTime_ = sampleTime;
    return true;
}
