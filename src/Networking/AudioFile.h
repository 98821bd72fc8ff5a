// AudioFile: the description of one audio file (title, artist, duration) and an offline decoder
// that turns it into a CAF file of 16-bit signed interleaved linear PCM at 44100 Hz; and
// convertAudioFileToCAF, the one-call conversion of a file into such a CAF file at any rate.
// Nothing in the application makes or calls them; a download could decode its audio with them
// (NetworkAudioFile::decodeAudio).
//
// The offline decoder works like an output queue rendered offline: the queue callback fills the
// queue buffer with the next frames of the source, and each step renders one capture buffer's
// worth of them into the destination. Our audio layer gives every file as 44100 Hz stereo
// frames, so a "packet" is one such frame, and the destination has the file's own channel count
// (one or two; more are mixed down to two).
//
// Threads: one thread at a time per object (the decode step of a download runs on a background
// thread of its own).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioFileReader.h"
#include "platform/audio/AudioTypes.h"
#include "platform/audio/ExtAudioFile.h"
#include "platform/foundation/Object.h"

using OSStatus = platform::OSStatus;

// Converts the source into a CAF file of 16-bit signed packed interleaved stereo linear PCM at
// outputSampleRate (an existing destination is replaced): 0 on success, -1 when outputFormat is
// not linear PCM ('lpcm'; the destination is then not touched), else the audio layer's status
// (a destination begun is left as far as it got). The URLs are paths or "file://" URLs.
OSStatus convertAudioFileToCAF(const std::string& sourceURL, const std::string& destinationURL, uint32_t outputFormat,
                               double outputSampleRate);

class AudioFile : public platform::Object {
public:
    static constexpr size_t kWorkBufferBytes = 4194304;

    AudioFile();
    ~AudioFile() override;
    std::string className() const override { return "AudioFile"; }

    // Ends any running decode, keeps the URL and reads the file's title, artist and duration.
    void setSource(const std::string& url);
    const std::string& file() const { return file_; }
    const std::string& title() const { return title_; }
    const std::string& artist() const { return artist_; }
    float duration() const { return duration_; }  // seconds
    bool fUseInMemoryFile = false;                // read by nothing

    // The offline decoder, from the source to a CAF file at destinationPath.
    OSStatus offlineDecodeStart(const std::string& destinationPath);
    // Renders one capture buffer into the destination; *done once the source has ended and all
    // of it is written. At the end or on an error it finishes by itself.
    OSStatus offlineDecodeStep(bool* done);
    void offlineDecodeFinish();
    // Refills the queue buffer with the next frames of the source; at the end flushes once and
    // marks the decode done.
    void offlineDecodeQueueCallback();

    // The queue buffer's size for a file's data format and its largest packet: a second of packets
    // for formats with fixed frames per packet, else at least 65536 bytes; then above 65536 and
    // beyond the largest packet becomes 65536, below 16384 becomes 16384.
    static uint32_t queueBufferByteSize(const platform::AudioStreamBasicDescription& format, uint32_t maxPacketSize);
    // The capture buffer's size in bytes (half the queue buffer), once started.
    uint32_t captureBufferSize() const { return state_ ? state_->captureBufferSize : 0; }
    uint32_t numPacketsToRead() const { return state_ ? state_->numPacketsToRead : 0; }

private:
    struct OfflineDecodeState {
        platform::AudioFileReader audioFile;
        platform::AudioStreamBasicDescription dataFormat;
        std::vector<int16_t> queueBuffer;  // engine frames (stereo) waiting to be rendered
        size_t queueBufferOffset = 0;      // frames of queueBuffer already rendered
        int64_t currentPacket = 0;
        uint32_t numPacketsToRead = 0;
        std::vector<uint32_t> packetDescs;  // for formats without fixed packet sizes
        bool flushed = false;
        bool done = false;
        OSStatus readStatus = 0;  // a failed read of the source ends the decode with it
        double renderTimeStamp = 0;  // sample time of the next render
        uint32_t bufferByteSize = 0;
        platform::AudioStreamBasicDescription captureFormat;
        std::vector<int16_t> captureBuffer;
        uint32_t captureBufferSize = 0;
        uint32_t channelLayout = 2;  // the destination's channels
        platform::CafFileWriter destination;
    };

    std::string file_;
    std::unique_ptr<OfflineDecodeState> state_;
    std::vector<uint8_t> workBuffer_;
    std::string title_, artist_;
    float duration_ = 0;
};
using AudioFilePtr = std::shared_ptr<AudioFile>;
