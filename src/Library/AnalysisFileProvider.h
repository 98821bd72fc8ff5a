// AnalysisFileProvider: the analysis reader of a track file, over the platform's audio file
// reader. Opened on the import's analysis thread and closed when it is destroyed, so every path
// out of an import releases the file.
#pragma once

#include <memory>
#include <string>

#include "Library/AnalysisAudioProvider.h"
#include "platform/audio/AudioFileReader.h"

class AnalysisFileProvider : public AnalysisAudioProvider {
public:
    // Opens the file: the reader's status (0 when it can be read) and the provider (none on failure).
    // *why (when given) says what the reader found wrong with a refused file, when it can say.
    static int32_t open(const std::string& path, std::shared_ptr<AnalysisFileProvider>& provider,
                        std::string* why = nullptr);

    int32_t seekToRelativePosition(double position) override;
    int64_t totalFrameCount() override { return reader_.lengthFrames(); }
    double totalDuration() override { return double(reader_.lengthFrames()) / 44100.0; }
    int32_t readAudioSampleFrames(uint32_t* ioFrames, int16_t* to16BitBuffer) override;

private:
    platform::AudioFileReader reader_;
};
