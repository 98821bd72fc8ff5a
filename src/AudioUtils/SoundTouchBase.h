// SoundTouchBase: the engine's time-stretch processor interface.
//
// The deck's read thread feeds raw 16-bit interleaved stereo frames in and takes stretched
// frames out (see ProcessingBufferManager). The interface speaks in 16-bit frames whatever the
// library underneath uses, so the buffers and the tests never see the library's sample type.
// A processor is used by one thread at a time (the deck's read thread; the channel lock covers
// configuration changes from other threads). Nothing here is called from the render thread.
#pragma once

#include <cstdint>

class SoundTouchBase {
public:
    virtual ~SoundTouchBase() = default;

    // Address of the first processed frame waiting in the output (interleaved 16-bit). Valid
    // until the next call on the processor; covers at most the first 4096 waiting frames.
    virtual const short* ptrBegin() = 0;
    // Feeds n interleaved frames.
    virtual void putSamples(const short* frames, uint32_t n) = 0;
    // Takes up to max processed frames into destination; answers the count.
    virtual uint32_t receiveSamples(short* destination, uint32_t max) = 0;
    // Drops up to max processed frames; answers the count.
    virtual uint32_t receiveSamples(uint32_t max) = 0;
    // Processed frames ready.
    virtual uint32_t numSamples() const = 0;
    virtual bool isEmpty() const = 0;
    // Drops all buffered input and output.
    virtual void clear() = 0;

    virtual void setRate(float rate) = 0;
    virtual void setTempo(float tempo) = 0;
    virtual void setRateChange(float percent) = 0;
    virtual void setTempoChange(float percent) = 0;
    virtual void setPitch(float pitch) = 0;
    virtual void setPitchOctaves(float octaves) = 0;
    virtual void setPitchSemiTones(int semitones) = 0;
    virtual void setPitchSemiTones(float semitones) = 0;
    virtual bool setSetting(int settingId, int value) = 0;
    virtual int getSetting(int settingId) const = 0;
    // Frames fed but not yet processed.
    virtual uint32_t numUnprocessedSamples() const = 0;
    // Pushes the last input through (the output then reaches the end of the input).
    virtual void flush() = 0;

    // The stretcher's overlap length in frames (where new output overlaps the last input).
    virtual uint32_t getOverlapLength() const = 0;
    // Rate x tempo.
    virtual double getEffectiveSpeed() const = 0;

    // Setting ids understood by every implementation (the library's own numbering).
    static constexpr int kSettingUseAntiAliasFilter = 0;
    static constexpr int kSettingUseQuickSeek = 2;
    static constexpr int kSettingOverlapMs = 5;
};
