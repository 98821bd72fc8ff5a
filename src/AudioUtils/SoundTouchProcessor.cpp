/*
 * Drives a SoundTouch stretcher from 16-bit frames. Input is scaled to floats in a staging area
 * and handed to the library in chunks; output comes back through the same float area and is
 * rounded to 16 bits. Because feeding and receiving share that area, calls must not overlap. Rate,
 * tempo, channel count and sample rate are also kept here, since buffer sizes, the overlap length
 * and the effective speed are worked out from these copies, so each setter has to update both the
 * copy and the library.
 */
#include "AudioUtils/SoundTouchProcessor.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <type_traits>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

static_assert(std::is_same_v<soundtouch::SAMPLETYPE, float>,
              "the adapter converts 16-bit frames to the library's float samples");
// setSetting and getSetting pass ids straight through, so the interface's numbers must equal the
// library's; a mismatch stops the build instead of changing the wrong setting.
static_assert(SoundTouchBase::kSettingUseAntiAliasFilter == SETTING_USE_AA_FILTER);
static_assert(SoundTouchBase::kSettingUseQuickSeek == SETTING_USE_QUICKSEEK);
static_assert(SoundTouchBase::kSettingOverlapMs == SETTING_OVERLAP_MS);

namespace {

constexpr float kInScale = 1.0f / 32768.0f;

// The clamp matters at the positive end: 1.0 scales to 32768, one more than a short holds, and
// becomes 32767, while -1.0 fits exactly as -32768.
inline short toShort(float x) {
    long v = std::lrintf(x * 32768.0f);
    return short(std::clamp<long>(v, -32768, 32767));
}

// Both conversions run for every sample the decks stretch, so they work eight samples at a
// time. The vector path rounds to nearest-even (the default rounding mode, as lrintf) and
// saturates to the 16-bit range, so it gives exactly toShort's result; the clamp in float
// first keeps samples far out of range from wrapping in the 32-bit step.
void toShorts(const float* src, short* dst, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(32768.0f);
    const __m128 lo = _mm_set1_ps(-32768.0f);
    const __m128 hi = _mm_set1_ps(32767.0f);
    // n counts single samples, not frames. For n = 20 this loop converts 16 and the scalar loop
    // below does the last 4; without SSE2 the scalar loop does them all.
    for (; i + 8 <= n; i += 8) {
        __m128 a = _mm_mul_ps(_mm_loadu_ps(src + i), scale);
        __m128 b = _mm_mul_ps(_mm_loadu_ps(src + i + 4), scale);
        a = _mm_min_ps(_mm_max_ps(a, lo), hi);
        b = _mm_min_ps(_mm_max_ps(b, lo), hi);
        __m128i packed = _mm_packs_epi32(_mm_cvtps_epi32(a), _mm_cvtps_epi32(b));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), packed);
    }
#endif
    for (; i < n; ++i) dst[i] = toShort(src[i]);
}

void toFloats(const short* src, float* dst, size_t n) {
    size_t i = 0;
#if defined(__SSE2__)
    const __m128 scale = _mm_set1_ps(kInScale);
    for (; i + 8 <= n; i += 8) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(src + i));
        // Sign-extend the eight 16-bit samples to 32 bits: unpack into the high halves, then shift back.
        __m128i lo = _mm_srai_epi32(_mm_unpacklo_epi16(v, v), 16);
        __m128i hi = _mm_srai_epi32(_mm_unpackhi_epi16(v, v), 16);
        _mm_storeu_ps(dst + i, _mm_mul_ps(_mm_cvtepi32_ps(lo), scale));
        _mm_storeu_ps(dst + i + 4, _mm_mul_ps(_mm_cvtepi32_ps(hi), scale));
    }
#endif
    for (; i < n; ++i) dst[i] = float(src[i]) * kInScale;
}

}  // namespace

// Both staging areas are sized for two channels, the most setChannels lets through, so a later
// change of channel count never needs a new allocation.
SoundTouchProcessor::SoundTouchProcessor()
    : st_(std::make_unique<soundtouch::SoundTouch>()),
      floatStaging_(new float[kStagingFrames * 2]),
      shortStaging_(new short[kStagingFrames * 2]) {
    st_->setChannels(channels_);
    st_->setSampleRate(sampleRate_);
}

SoundTouchProcessor::~SoundTouchProcessor() = default;

// The clamp to 1 or 2 protects the staging areas: every conversion writes frames x channels_
// samples into storage that has room for two channels.
void SoundTouchProcessor::setChannels(uint32_t channels) {
    channels = std::clamp<uint32_t>(channels, 1, 2);
    channels_ = channels;
    st_->setChannels(channels);
}

void SoundTouchProcessor::setSampleRate(uint32_t rate) {
    sampleRate_ = rate;
    st_->setSampleRate(rate);
}

// Converts a copy of the waiting frames without taking them out, so numSamples stays the same. The
// next ptrBegin overwrites the copy, and writing to it does not reach the library.
const short* SoundTouchProcessor::ptrBegin() {
    uint32_t n = std::min<uint32_t>(st_->numSamples(), kStagingFrames);
    // Public through the pipe interface; the processor class narrows its access.
    const float* src = static_cast<soundtouch::FIFOSamplePipe*>(st_.get())->ptrBegin();
    toShorts(src, shortStaging_.get(), size_t(n) * channels_);
    return shortStaging_.get();
}

// Splits the input to fit the staging area: 10000 frames go in as 4096, 4096 and 1808. The source
// pointer moves by samples, so by chunk x channels_.
void SoundTouchProcessor::putSamples(const short* frames, uint32_t n) {
    while (n > 0) {
        uint32_t chunk = std::min(n, kStagingFrames);
        float* dst = floatStaging_.get();
        toFloats(frames, dst, size_t(chunk) * channels_);
        st_->putSamples(dst, chunk);
        frames += chunk * channels_;
        n -= chunk;
    }
}

// Gathers output in staging-sized pieces until max is reached or the library runs short. The
// destination needs room for max x channels_ samples.
uint32_t SoundTouchProcessor::receiveSamples(short* destination, uint32_t max) {
    uint32_t total = 0;
    while (total < max) {
        uint32_t want = std::min(max - total, kStagingFrames);
        uint32_t got = st_->receiveSamples(floatStaging_.get(), want);
        if (got == 0) break;
        const float* src = floatStaging_.get();
        short* dst = destination + size_t(total) * channels_;
        toShorts(src, dst, size_t(got) * channels_);
        total += got;
        // Fewer frames than asked for means the output is drained, so another round would bring
        // nothing.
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

// Takes a change in percent and keeps the matching factor, so +10 gives 1.1 and getEffectiveSpeed
// agrees with what setRate(1.1) would have left.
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

// Widens to 64 bits before multiplying so that rate x milliseconds cannot overflow. 44100 Hz at 8
// ms gives 352.8, cut to 352, already a multiple of 8; at 10 ms, 441 drops to 440.
uint32_t SoundTouchProcessor::overlapFramesFor(int overlapMs, uint32_t sampleRate) {
    // The library keeps its overlap a multiple of 8 frames and at least 16.
    uint32_t n = uint32_t(int64_t(sampleRate) * overlapMs / 1000);
    if (n < 16) n = 16;
    return n - n % 8;
}

// Reads the overlap setting from the library on each call, so a change made through setSetting
// shows up at once.
uint32_t SoundTouchProcessor::getOverlapLength() const {
    return overlapFramesFor(st_->getSetting(SETTING_OVERLAP_MS), sampleRate_);
}

double SoundTouchProcessor::getEffectiveSpeed() const { return double(rate_) * double(tempo_); }
