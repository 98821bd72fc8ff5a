// ExtAudioFile: the "extended audio file" stand-in for converting whole files: a reader that gives
// any file FFmpeg decodes as 16-bit signed interleaved linear PCM at a client sample rate and
// channel count (one or two), and a writer of CAF files holding 16-bit signed interleaved linear
// PCM.
//
// The reader decodes through AudioFileReader (engine frames: stereo, 44100 Hz) and converts the
// rate with a windowed-sinc resampler of its own (band-limited to the lower of the two rates), so
// a client rate of 44100 Hz gives exactly the engine frames. A mono client format takes the mean
// of the two channels (a mono file's two equal channels give its own samples back).
//
// The writer writes the CAF header ("caff" version 1), a "desc" chunk (big-endian fields, the
// samples little-endian: format flags kCAFLinearPCMFormatFlagIsLittleEndian) and a "data" chunk
// whose size is patched at close (until then it is -1, which CAF readers take as "up to the end
// of the file", so a file cut short still reads).
//
// Not thread-safe: one thread at a time per object. Errors are statuses, never exceptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioTypes.h"

namespace platform {

class ExtAudioFileReader {
public:
    // Opens the file; the client format starts as the engine's (stereo, 44100 Hz).
    OSStatus open(const std::string& path);
    void close();
    bool isOpen() const { return reader_.isOpen(); }
    // The file's own format and its length in the file's own frames (rounded).
    const AudioStreamBasicDescription& fileDataFormat() const { return reader_.fileDataFormat(); }
    int64_t fileLengthFrames() const;
    // Rate 1000..768000 Hz, channels 1 or 2; kAudioErrParam otherwise. Before the first read.
    OSStatus setClientFormat(double sampleRate, uint32_t channels);
    const AudioStreamBasicDescription& clientFormat() const { return client_; }
    // Reads up to *ioFrames client frames into dst (room for *ioFrames x channels samples);
    // *ioFrames becomes the frames delivered, 0 at the end.
    OSStatus read(uint32_t* ioFrames, int16_t* dst);

private:
    OSStatus pull(size_t frames);  // appends engine frames to in_ until it holds `frames` or the end
    AudioFileReader reader_;
    AudioStreamBasicDescription client_;
    std::vector<float> in_;     // engine frames not yet passed (interleaved stereo)
    int64_t inBase_ = 0;        // engine frame index of in_[0]
    int64_t outIndex_ = 0;      // next client frame
    bool ended_ = false;        // the reader gave its last frame
    int64_t inTotal_ = -1;      // engine frames in all, once known
    std::vector<int16_t> scratch_;
};

class CafFileWriter {
public:
    CafFileWriter() = default;
    ~CafFileWriter();
    CafFileWriter(const CafFileWriter&) = delete;
    CafFileWriter& operator=(const CafFileWriter&) = delete;

    // Creates (replacing) the file for 16-bit signed interleaved PCM of that rate and channel count.
    OSStatus create(const std::string& path, double sampleRate, uint32_t channels);
    OSStatus write(const int16_t* samples, uint32_t frames);
    // Patches the data chunk's size and closes; kAudioErrWrite when that fails.
    OSStatus close();
    bool isOpen() const { return file_ != nullptr; }
    uint64_t framesWritten() const { return frames_; }

private:
    std::FILE* file_ = nullptr;
    uint32_t channels_ = 0;
    uint64_t frames_ = 0;
    long dataSizeOffset_ = 0;
    bool failed_ = false;
    std::vector<uint8_t> bytes_;
};

}  // namespace platform
