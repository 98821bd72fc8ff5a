// AudioFileReader: reads any audio file FFmpeg can decode as engine frames (16-bit signed
// interleaved stereo at 44100 Hz): mono is duplicated onto both channels, more channels are
// mixed down to two (FFmpeg's standard down-mix), other rates are resampled. A WAVE file that
// already holds engine frames (PcmWaveFile) is read as it is, without FFmpeg.
//
// An open costs time and memory in proportion to the audio, whatever the file holds: FFmpeg is
// offered only the containers of the audio formats the application takes (M4A/MP4, MP3, AAC,
// WAVE, AIFF, CAF, FLAC, Ogg), never the ID3 tags a file begins with, and no file whose tags are
// out of all proportion (platform/foundation/TagScan.h), which is refused with its reason, as
// is an MP3 whose leading tag runs to its end.
//
// Frame indexes are engine frames (44100 Hz) whatever the file's own rate. A seek is frame
// accurate: reading after seek(f) gives exactly the frames a sequential read from the start
// gives at f (the decoder and the resampler are run in from far enough before f, and the
// resampler from an input sample whose phase matches the sequential stream).
//
// Not thread-safe: one thread at a time (a deck's read thread; opening and closing under its
// lock). Errors are statuses, never exceptions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioTypes.h"
#include "platform/audio/PcmWaveFile.h"

struct AVFormatContext;
struct AVCodec;
struct AVCodecContext;
struct SwrContext;
struct AVPacket;
struct AVFrame;
struct AVChannelLayout;

namespace platform {

class AudioFileReader {
public:
    AudioFileReader();
    ~AudioFileReader();
    AudioFileReader(const AudioFileReader&) = delete;
    AudioFileReader& operator=(const AudioFileReader&) = delete;

    // Opens the file and positions at frame 0. kAudioErrFileOpen (missing, unreadable, not a
    // media file), kAudioErrUnsupported (no audio stream or no decoder, or the decoders' libraries
    // could not be loaded: error() says so), kAudioErrDecode.
    OSStatus open(const std::string& path);
    // The decoders' libraries are loaded by the first open(). This starts loading them on a
    // thread of their own at once (a program calls it first thing), so that the first open finds
    // them ready, or waits only for the rest of the loading. Any thread, any number of times.
    static void preloadDecoders();
    // Sample rates a file may have; others are refused as unsupported.
    static constexpr int kMinSampleRate = 1000;
    static constexpr int kMaxSampleRate = 768000;
    // Why the last open() refused the file, when it has more to say than its status ("" else).
    const std::string& error() const { return error_; }
    void close();
    bool isOpen() const { return fmt_ != nullptr || wave_ != nullptr; }

    // Length in engine frames: for PCM as the container reports it, or the whole frames the file
    // holds when it was cut off before that end; for compressed audio the
    // frames a read from the start gives (its end decoded at open), unless the end does not
    // decode (a damaged or cut-off file: the container's estimate, and the audio ends earlier).
    int64_t lengthFrames() const { return lengthFrames_; }
    // The file's own format (its rate, channels and, for PCM, its sample layout).
    const AudioStreamBasicDescription& fileDataFormat() const { return dataFormat_; }
    // Bytes the demuxer has read from the file since the open began (seeks that walk the file
    // packet by packet show here); 0 when closed.
    int64_t demuxedBytes() const;

    // Positions the next read at `frame` (0 .. any; past the end reads give 0 frames).
    OSStatus seek(int64_t frame);
    // Frame index of the next read.
    int64_t tell() const { return position_; }
    // Reads up to *ioFrames frames into dst (room for *ioFrames stereo frames); *ioFrames
    // becomes the frames delivered: fewer at the end of the audio, 0 past it (status 0).
    // On an error status *ioFrames holds the frames delivered before it and tell() advanced
    // by them only.
    OSStatus read(uint32_t* ioFrames, int16_t* dst);

private:
    OSStatus openDecoder();  // a fresh decoder context for codec_
    void measureLength();
    void indexFrames();
    OSStatus decodeMore();  // appends decoded engine frames to pending_; sets drained_ at the end
    OSStatus convertFrame(AVFrame* frame);
    OSStatus convert(const uint8_t** planes, int inSamples);  // null planes: the resampler's tail
    void appendFrames(const int16_t* samples, int frames, int channels);  // null: silence
    OSStatus setUpResampler(const AVFrame* frame);
    // A resampler from samples of that format, rate and channel layout to the engine's; false
    // when the resampler cannot mix that layout down.
    bool startResampler(int format, int rate, AVChannelLayout& inLayout);
    static constexpr int kMostResamplerChannels = 64;  // the most channels the resampler takes
    // The frame's samples from skip on, mixed down to two channels into premixBuffer_.
    void premix(const AVFrame* frame, int skip);
    void resetDecodeState();
    size_t pendingFrames() const;

    std::unique_ptr<PcmWaveFile> wave_;  // a plain WAVE file, read without FFmpeg
    AVFormatContext* fmt_ = nullptr;
    AVCodecContext* dec_ = nullptr;
    const AVCodec* codec_ = nullptr;
    SwrContext* swr_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    int stream_ = -1;
    int inRate_ = 0;
    int swrInRate_ = 0, swrInFormat_ = -1, swrInChannels_ = 0;
    int outChannels_ = 2;  // the converter's output: 1 for mono sources (duplicated by us)
    bool isPcm_ = false;
    int64_t firstPacketPts_ = 0;  // pts of the stream's first packet (priming packets come first)
    // MP3 and raw AAC (ADTS): the container finds a time it has not indexed yet by reading every
    // packet up to it (seconds for the end of a long file). The reader indexes the frames itself
    // from their headers at the first seek, starting where the stream's first two packets lie.
    enum class FrameHeaders { none, mp3, adts };
    std::string path_;
    FrameHeaders frameHeaders_ = FrameHeaders::none;  // the stream's frames the reader can index
    bool framesIndexed_ = false;  // indexed, or found not to be indexable
    int packetsSeen_ = 0;
    int64_t packetPos_[2] = {-1, -1};
    int64_t packetDts_[2] = {0, 0};
    int64_t originPts_ = 0;  // pts (stream time base) of the first decoded sample of the file
    int64_t lengthFrames_ = 0;
    std::string error_;
    AudioStreamBasicDescription dataFormat_;

    int64_t position_ = 0;     // engine frame of the next read (= pending_[pendingOffset_])
    int64_t appendIndex_ = 0;  // engine frame of the next converted frame
    std::vector<int16_t> pending_;  // decoded engine frames not yet read (interleaved stereo)
    size_t pendingOffset_ = 0;      // frames of pending_ already read
    std::vector<int16_t> convertBuffer_;
    // More channels than the resampler takes are mixed to stereo doubles here before it.
    bool premixed_ = false;
    std::vector<double> premixBuffer_;
    bool demuxEnded_ = false;
    bool drained_ = false;
    bool endedByDecodeErrors_ = false;  // the decoder failed so often in a row that its audio ended
    bool needTimeline_ = true;    // the next decoded frame sets the timeline from its pts
    int64_t startInputSample_ = 0;  // after a seek: first input sample fed to the resampler
};

}  // namespace platform
