// ChannelAudioProvider: the track reader interface. A provider opens one track file and hands
// out its audio as engine frames (16-bit signed interleaved stereo, 44100 Hz) at any frame or
// relative track position (0.0 = first frame, 1.0 = just past the last).
//
// A provider belongs to one deck: its read thread (and the buffer managers on that thread) read
// it, and the deck's lock covers opening and closing. Not safe for concurrent use.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/audio/AudioTypes.h"

using OSStatus = platform::OSStatus;
using AudioStreamBasicDescription = platform::AudioStreamBasicDescription;

class ChannelAudioProvider {
public:
    virtual ~ChannelAudioProvider() = default;

    virtual OSStatus openFile(const std::string& path) = 0;
    virtual void closeFile() = 0;
    virtual bool isAudioFileValid() = 0;
    virtual double totalDuration() = 0;        // seconds
    virtual int64_t totalFrameCount() = 0;     // engine frames
    virtual int64_t currentFrameIndex() = 0;   // frame of the next read
    virtual double currentPosition() = 0;      // relative position of the next read
    virtual const AudioStreamBasicDescription* format() = 0;  // the file's own data format
    virtual uint32_t channels() = 0;
    virtual double positionOfFrame(int64_t frame) = 0;
    virtual int64_t frameAtRelativePosition(double position) = 0;
    virtual OSStatus seekToRelativePosition(double position) = 0;
    // Reads up to *ioFrames frames at the read index into the buffer; *ioFrames becomes the
    // frames delivered and the read index advances by them.
    virtual OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) = 0;
};

using ChannelAudioProviderPtr = std::shared_ptr<ChannelAudioProvider>;
