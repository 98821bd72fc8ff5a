// AudioProviderBase: the bookkeeping every provider shares (length, read index, the file's own
// format) and the position arithmetic. The file operations are the concrete classes'.
// Same threading as ChannelAudioProvider: one owner thread at a time.
#pragma once

#include "AudioUtils/ChannelAudioProvider.h"

class AudioProviderBase : public ChannelAudioProvider {
public:
    // Engine frames to seconds.
    static constexpr double kFrameToSeconds = 2.2675736961451248e-5;

    AudioProviderBase() = default;
    ~AudioProviderBase() override = default;

    OSStatus openFile(const std::string& path) override { return -1; }
    void closeFile() override {}
    bool isAudioFileValid() override { return framesCount != 0; }
    double totalDuration() override { return mTotalDuration; }
    int64_t totalFrameCount() override { return framesCount; }
    int64_t currentFrameIndex() override { return framesReadIndex; }
    double currentPosition() override { return positionOfFrame(framesReadIndex); }
    const AudioStreamBasicDescription* format() override { return &mDataFormat; }
    uint32_t channels() override { return mDataFormat.mChannelsPerFrame; }
    // frame / frame count; 0 for an empty track (nothing to divide by).
    double positionOfFrame(int64_t frame) override;
    // floor(frame count x position).
    int64_t frameAtRelativePosition(double position) override;
    OSStatus seekToRelativePosition(double position) override;
    OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) override {
        if (ioFrames) *ioFrames = 0;
        return -1;
    }

protected:
    double mTotalDuration = 0;               // seconds: frame count / 44100
    AudioStreamBasicDescription mDataFormat;  // the file's own data format
    int64_t framesCount = 0;                 // engine frames after correction; 0 when closed
    int64_t framesReadIndex = 0;             // frame of the next read
};
