#include "AudioUtils/SoundTouchProcessor.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

static_assert(std::is_same_v<soundtouch::SAMPLETYPE, float>,
              "the adapter converts 16-bit frames to the library's float samples");
static_assert(SoundTouchBase::kSettingUseAntiAliasFilter == SETTING_USE_AA_FILTER);
static_assert(SoundTouchBase::kSettingUseQuickSeek == SETTING_USE_QUICKSEEK);
static_assert(SoundTouchBase::kSettingOverlapMs == SETTING_OVERLAP_MS);

namespace {

constexpr float kInScale = 1.0f / 32768.0f;

inline short toShort(float x) {
    long v = std::lrintf(x * 32768.0f);
    return short(std::clamp<long>(v, -32768, 32767));
}

}  // namespace

SoundTouchProcessor::SoundTouchProcessor()
    : st_(std::make_unique<soundtouch::SoundTouch>()),
      floatStaging_(new float[kStagingFrames * 2]),
      shortStaging_(new short[kStagingFrames * 2]) {
    st_->setChannels(channels_);
    st_->setSampleRate(sampleRate_);
}

SoundTouchProcessor::~SoundTouchProcessor() = default;

void SoundTouchProcessor::setChannels(uint32_t channels) {
    channels = std::clamp<uint32_t>(channels, 1, 2);
    channels_ = channels;
    st_->setChannels(channels);
}

void SoundTouchProcessor::setSampleRate(uint32_t rate) {
    sampleRate_ = rate;
    st_->setSampleRate(rate);
}

const short* SoundTouchProcessor::ptrBegin() {
    uint32_t n = std::min<uint32_t>(st_->numSamples(), kStagingFrames);
    // Public through the pipe interface; the processor class narrows its access.
    const float* src = static_cast<soundtouch::FIFOSamplePipe*>(st_.get())->ptrBegin();
    for (uint32_t i = 0; i < n * channels_; ++i) shortStaging_[i] = toShort(src[i]);
    return shortStaging_.get();
}

void SoundTouchProcessor::putSamples(const short* frames, uint32_t n) {
    while (n > 0) {
        uint32_t chunk = std::min(n, kStagingFrames);
        float* dst = floatStaging_.get();
        for (uint32_t i = 0; i < chunk * channels_; ++i) dst[i] = float(frames[i]) * kInScale;
        st_->putSamples(dst, chunk);
        frames += chunk * channels_;
        n -= chunk;
    }
}

uint32_t SoundTouchProcessor::receiveSamples(short* destination, uint32_t max) {
    uint32_t total = 0;
    while (total < max) {
        uint32_t want = std::min(max - total, kStagingFrames);
        uint32_t got = st_->receiveSamples(floatStaging_.get(), want);
        if (got == 0) break;
        const float* src = floatStaging_.get();
        short* dst = destination + size_t(total) * channels_;
        for (uint32_t i = 0; i < got * channels_; ++i) dst[i] = toShort(src[i]);
        total += got;
        if (got < want) break;
    }
    return total;
}

uint32_t SoundTouchProcessor::receiveSamples(uint32_t max) { return st_->receiveSamples(max); }
uint32_t SoundTouchProcessor::numSamples() const { return st_->numSamples(); }
bool SoundTouchProcessor::isEmpty() const { return st_->isEmpty() != 0; }
void SoundTouchProcessor::clear() { st_->clear(); }

void SoundTouchProcessor::setRate(float rate) {
    rate_ = rate;
    st_->setRate(rate);
}

void SoundTouchProcessor::setTempo(float tempo) {
    tempo_ = tempo;
    st_->setTempo(tempo);
}

void SoundTouchProcessor::setRateChange(float percent) {
    rate_ = 1.0f + percent / 100.0f;
    st_->setRateChange(percent);
}

void SoundTouchProcessor::setTempoChange(float percent) {
    tempo_ = 1.0f + percent / 100.0f;
    st_->setTempoChange(percent);
}

void SoundTouchProcessor::setPitch(float pitch) { st_->setPitch(pitch); }
void SoundTouchProcessor::setPitchOctaves(float octaves) { st_->setPitchOctaves(octaves); }
void SoundTouchProcessor::setPitchSemiTones(int semitones) { st_->setPitchSemiTones(semitones); }
void SoundTouchProcessor::setPitchSemiTones(float semitones) { st_->setPitchSemiTones(semitones); }
bool SoundTouchProcessor::setSetting(int settingId, int value) { return st_->setSetting(settingId, value); }
int SoundTouchProcessor::getSetting(int settingId) const { return st_->getSetting(settingId); }
uint32_t SoundTouchProcessor::numUnprocessedSamples() const { return st_->numUnprocessedSamples(); }
void SoundTouchProcessor::flush() { st_->flush(); }

uint32_t SoundTouchProcessor::overlapFramesFor(int overlapMs, uint32_t sampleRate) {
    // The library keeps its overlap a multiple of 8 frames and at least 16.
    uint32_t n = uint32_t(int64_t(sampleRate) * overlapMs / 1000);
    if (n < 16) n = 16;
    return n - n % 8;
}

uint32_t SoundTouchProcessor::getOverlapLength() const {
    return overlapFramesFor(st_->getSetting(SETTING_OVERLAP_MS), sampleRate_);
}

double SoundTouchProcessor::getEffectiveSpeed() const { return double(rate_) * double(tempo_); }
