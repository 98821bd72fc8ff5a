// PcmWaveFile: the plain WAVE files the engine plays as they are (16-bit PCM at 44100 Hz, mono or
// stereo, the whole data chunk present), read straight from the file. AudioFileReader reads
// these itself, frame for frame what FFmpeg's decoder gives for them, without loading FFmpeg;
// every other file (other formats, rates, depths, an extensible or streamed header, a cut-off
// data chunk) is left to FFmpeg.
//
// Not thread-safe: one thread at a time, as AudioFileReader.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

class PcmWaveFile {
public:
    // The file when it is one of these, else none (not an error: FFmpeg tries it then).
    static std::unique_ptr<PcmWaveFile> open(const std::string& path);
    ~PcmWaveFile();
    PcmWaveFile(const PcmWaveFile&) = delete;
    PcmWaveFile& operator=(const PcmWaveFile&) = delete;

    int channels() const { return channels_; }
    int64_t lengthFrames() const { return lengthFrames_; }
    // Up to `frames` frames from frame `from` as interleaved stereo (mono duplicated onto both
    // channels): the frames delivered, fewer at the end (0 past it), and fewer when the file
    // cannot be read further (as FFmpeg ends the audio at a read error).
    uint32_t read(int64_t from, uint32_t frames, int16_t* dst);

private:
    PcmWaveFile() = default;
    int fd_ = -1;
    int channels_ = 0;
    int64_t dataOffset_ = 0;
    int64_t lengthFrames_ = 0;
};

}  // namespace platform
