// SoundTouchProcessor: SoundTouchBase over the SoundTouch library.
//
// Debian's SoundTouch is built with float samples, so this adapter converts at its boundary:
// 16-bit frames are scaled by 1/32768 on the way in and by 32768 on the way out (rounded to
// the nearest integer and clamped to the 16-bit range). Conversion goes through fixed staging
// areas of kStagingFrames frames, so feeding and receiving never allocate here (the library
// itself grows its FIFOs as it needs). Used by the deck's read thread only.
#pragma once

#include <memory>

#include "AudioUtils/SoundTouchBase.h"

namespace soundtouch {
class SoundTouch;
}

class SoundTouchProcessor : public SoundTouchBase {
public:
    SoundTouchProcessor();
    ~SoundTouchProcessor() override;
    SoundTouchProcessor(const SoundTouchProcessor&) = delete;
    SoundTouchProcessor& operator=(const SoundTouchProcessor&) = delete;

    // Channels and sample rate of the stream (the engine uses 2 and 44100).
    void setChannels(uint32_t channels);
    void setSampleRate(uint32_t rate);

    const short* ptrBegin() override;
    void putSamples(const short* frames, uint32_t n) override;
    uint32_t receiveSamples(short* destination, uint32_t max) override;
    uint32_t receiveSamples(uint32_t max) override;
    uint32_t numSamples() const override;
    bool isEmpty() const override;
    void clear() override;
    void setRate(float rate) override;
    void setTempo(float tempo) override;
    void setRateChange(float percent) override;
    void setTempoChange(float percent) override;
    void setPitch(float pitch) override;
    void setPitchOctaves(float octaves) override;
    void setPitchSemiTones(int semitones) override;
    void setPitchSemiTones(float semitones) override;
    bool setSetting(int settingId, int value) override;
    int getSetting(int settingId) const override;
    uint32_t numUnprocessedSamples() const override;
    void flush() override;
    uint32_t getOverlapLength() const override;
    double getEffectiveSpeed() const override;

    static constexpr uint32_t kStagingFrames = 4096;
    // Stretch overlap at the library's default overlap setting (8 ms) and 44100 Hz; the same
    // arithmetic as getOverlapLength().
    static uint32_t overlapFramesFor(int overlapMs, uint32_t sampleRate);

private:
    std::unique_ptr<soundtouch::SoundTouch> st_;
    uint32_t channels_ = 2;
    uint32_t sampleRate_ = 44100;
    float rate_ = 1.0f, tempo_ = 1.0f;
    std::unique_ptr<float[]> floatStaging_;   // kStagingFrames x channels
    std::unique_ptr<short[]> shortStaging_;   // kStagingFrames x channels (ptrBegin)
};
