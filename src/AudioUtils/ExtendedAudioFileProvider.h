// ExtendedAudioFileProvider: the provider made for every track. It decodes the track file with
// the platform's audio file reader into engine frames and corrects the reported length against
// the audio that actually decodes at the end of the file (the remainder test).
// Same threading as ChannelAudioProvider: one owner thread at a time.
#pragma once

#include <memory>

#include "AudioUtils/AudioProviderBase.h"
#include "platform/audio/AudioFileReader.h"

class ExtendedAudioFileProvider : public AudioProviderBase {
public:
    // Frames at the end of the reported length that the remainder test decodes.
    static constexpr int64_t kRemainderTestFrames = 8192;

    ExtendedAudioFileProvider();
    ~ExtendedAudioFileProvider() override;

    OSStatus openFile(const std::string& path) override;
    void closeFile() override;
    bool isAudioFileValid() override { return framesCount != 0 && mExtAudioFile != nullptr; }
    uint32_t channels() override { return mClientFormat.mChannelsPerFrame; }
    OSStatus seekToRelativePosition(double position) override;
    // Seeks the file to the read index first, so a seek from another path is never lost.
    OSStatus readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) override;

    int64_t primingFrames() const { return primingOffsetInFrames; }
    int64_t remainder() const { return remainderFrames; }

private:
    static constexpr uint32_t kProbeFrames = 1024;

    void findPrimingAndRemainderFrameCounts();
    // Whether audio decodes at the reader frame `frame`.
    bool audioDecodesAt(int64_t frame);
    // The reader frame after the last one that decodes, at most reportedEnd (which does not).
    int64_t decodableEnd(int64_t reportedEnd);

    int64_t primingOffsetInFrames = 0;  // frames the decoder reports before the first one
    int64_t remainderFrames = 0;        // reported frames that do not decode (negative: extra ones)
    AudioStreamBasicDescription mClientFormat;  // the engine audio format
    std::unique_ptr<platform::AudioFileReader> mExtAudioFile;  // null when closed
};
