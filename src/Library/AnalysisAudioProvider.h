// AnalysisAudioProvider: what the track analysis reads a track through. The engine's own
// providers live above the library, so the analysis uses this narrow reader interface: engine
// frames (16-bit signed interleaved stereo, 44100 Hz) from a relative position.
//
// One analysis thread uses a provider at a time; not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>

class AnalysisAudioProvider {
public:
    virtual ~AnalysisAudioProvider() = default;
    virtual int32_t seekToRelativePosition(double position) = 0;
    virtual int64_t totalFrameCount() = 0;  // engine frames
    virtual double totalDuration() = 0;     // seconds
    // Reads up to *ioFrames frames into the buffer; *ioFrames becomes the frames delivered.
    virtual int32_t readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) = 0;
    // The pass reading it has read all it will (it may stop short of the end): a provider that
    // hands the frames on to another pass gives that pass the rest now.
    virtual void doneReading() {}
};

using AnalysisAudioProviderPtr = std::shared_ptr<AnalysisAudioProvider>;
