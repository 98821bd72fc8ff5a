#include "platform/audio/AudioFileReader.h"

extern "C" {
#include <libavutil/log.h>
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <numeric>
#include <thread>

#include "platform/foundation/ID3v2Header.h"
#include "platform/foundation/TagScan.h"
#include "platform/foundation/LoadedLibraries.h"

// FFmpeg is loaded when the first file is opened (or by preloadDecoders), not with the program:
// its libraries and the codec libraries they bring are about 60 shared objects, a tenth of a
// second of loading and relocation, which a start-up need not wait for before it has a file to
// open (a run that imports first reads and copies the files meanwhile). While they load, a
// thread start waits for the loader. Every function this file calls goes through the table
// below; the macros after it send the calls there.
#define QV_FFMPEG_FUNCTIONS(X)                                                                   \
    X(av_add_index_entry) X(av_channel_layout_copy) X(av_channel_layout_default)                 \
    X(av_dict_free) X(av_dict_set) X(av_dict_set_int)                                             \
    X(av_channel_layout_uninit)                                                                  \
    X(av_find_best_stream) X(av_frame_alloc) X(av_frame_free) X(av_frame_unref)                  \
    X(av_get_bits_per_sample) X(av_get_bytes_per_sample) X(av_log_set_level) X(av_packet_alloc) \
    X(av_packet_free) X(av_packet_unref) X(av_read_frame) X(av_rescale) X(av_rescale_q)          \
    X(av_rescale_q_rnd) X(av_rescale_rnd) X(av_sample_fmt_is_planar) X(av_seek_frame)            \
    X(avcodec_alloc_context3) X(avcodec_flush_buffers) X(avcodec_free_context) X(avcodec_open2)  \
    X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_send_packet)             \
    X(avformat_close_input) X(avformat_find_stream_info) X(avformat_open_input)                  \
    X(avformat_seek_file) X(avio_size) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free)         \
    X(swr_get_out_samples) X(swr_init) X(swr_set_matrix)

namespace {

struct FfmpegApi {
#define QV_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
    QV_FFMPEG_FUNCTIONS(QV_FFMPEG_MEMBER)
#undef QV_FFMPEG_MEMBER
    bool loaded = false;
    std::string error;  // why it could not be loaded
};

FfmpegApi& ffmpegTable() {
    static FfmpegApi api;
    return api;
}

std::once_flag& ffmpegOnce() {
    static std::once_flag once;
    return once;
}

void loadFfmpeg() {
    FfmpegApi& api = ffmpegTable();
    // The libraries' own names (their major versions are the headers'): the same ones the
    // program was built against. Kept loaded for the process's life; their handles also find the
    // functions of the libraries they depend on (libavcodec, libavutil).
    const platform::LoadedLibraries libraries({"libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
                                               "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)});
    if (!libraries.error().empty()) {
        api.error = "the audio decoders could not be loaded: " + libraries.error();
        return;
    }
    bool missing = false;
#define QV_FFMPEG_FIND(name)                                                          \
    api.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));         \
    if (!api.name && !missing) {                                                   \
        missing = true;                                                            \
        api.error = "the audio decoders could not be loaded: no " + std::string(#name); \
    }
    QV_FFMPEG_FUNCTIONS(QV_FFMPEG_FIND)
#undef QV_FFMPEG_FIND
    if (missing) return;
    // FFmpeg's own remarks about odd files ("filesize and duration do not match", "Invalid PCM
    // packet" at the end of a cut-off file, each time it is read) would land in the application's
    // output; what matters reaches the caller as a status.
    api.av_log_set_level(AV_LOG_FATAL);
    api.loaded = true;
}

// The table, loaded on first use (a call made while a preload runs waits for it).
const FfmpegApi& ffmpeg() {
    std::call_once(ffmpegOnce(), loadFfmpeg);
    return ffmpegTable();
}

// The thread that preloads them, joined at exit so that it never outlives the program.
struct Preloader {
    std::thread thread;
    ~Preloader() {
        if (thread.joinable()) thread.join();
    }
};
}  // namespace

namespace {

using platform::ID3v2Header;
using platform::LeadingID3v2Tags;
using platform::leadingID3v2Tags;

// The containers FFmpeg may read a file as: the audio formats the application takes (MPEG-4 and
// QuickTime, MP3, raw AAC, WAVE, AIFF, CAF, FLAC, Ogg). Anything else FFmpeg knows is not
// offered to it: some of its demuxers read a whole file at open and expand it (a game-music
// archive in gzip inflates its gigabyte before the first question), which no caller could stop.
constexpr const char* kAudioContainers = "mov,mp3,aac,wav,aiff,caf,flac,ogg";

}  // namespace

// From here on every FFmpeg call goes through the loaded table (only ever called once the
// table has been loaded: open() checks it first).
#define QV_FFMPEG_CALL(name) ffmpegTable().name
#define av_add_index_entry(...) QV_FFMPEG_CALL(av_add_index_entry)(__VA_ARGS__)
#define av_channel_layout_copy(...) QV_FFMPEG_CALL(av_channel_layout_copy)(__VA_ARGS__)
#define av_channel_layout_default(...) QV_FFMPEG_CALL(av_channel_layout_default)(__VA_ARGS__)
#define av_channel_layout_uninit(...) QV_FFMPEG_CALL(av_channel_layout_uninit)(__VA_ARGS__)
#define av_find_best_stream(...) QV_FFMPEG_CALL(av_find_best_stream)(__VA_ARGS__)
#define av_frame_alloc(...) QV_FFMPEG_CALL(av_frame_alloc)(__VA_ARGS__)
#define av_frame_free(...) QV_FFMPEG_CALL(av_frame_free)(__VA_ARGS__)
#define av_frame_unref(...) QV_FFMPEG_CALL(av_frame_unref)(__VA_ARGS__)
#define av_get_bits_per_sample(...) QV_FFMPEG_CALL(av_get_bits_per_sample)(__VA_ARGS__)
#define av_get_bytes_per_sample(...) QV_FFMPEG_CALL(av_get_bytes_per_sample)(__VA_ARGS__)
#define av_packet_alloc(...) QV_FFMPEG_CALL(av_packet_alloc)(__VA_ARGS__)
#define av_packet_free(...) QV_FFMPEG_CALL(av_packet_free)(__VA_ARGS__)
#define av_packet_unref(...) QV_FFMPEG_CALL(av_packet_unref)(__VA_ARGS__)
#define av_read_frame(...) QV_FFMPEG_CALL(av_read_frame)(__VA_ARGS__)
#define av_rescale(...) QV_FFMPEG_CALL(av_rescale)(__VA_ARGS__)
#define av_rescale_q(...) QV_FFMPEG_CALL(av_rescale_q)(__VA_ARGS__)
#define av_rescale_q_rnd(...) QV_FFMPEG_CALL(av_rescale_q_rnd)(__VA_ARGS__)
#define av_rescale_rnd(...) QV_FFMPEG_CALL(av_rescale_rnd)(__VA_ARGS__)
#define av_sample_fmt_is_planar(...) QV_FFMPEG_CALL(av_sample_fmt_is_planar)(__VA_ARGS__)
#define av_seek_frame(...) QV_FFMPEG_CALL(av_seek_frame)(__VA_ARGS__)
#define avcodec_alloc_context3(...) QV_FFMPEG_CALL(avcodec_alloc_context3)(__VA_ARGS__)
#define avcodec_flush_buffers(...) QV_FFMPEG_CALL(avcodec_flush_buffers)(__VA_ARGS__)
#define avcodec_free_context(...) QV_FFMPEG_CALL(avcodec_free_context)(__VA_ARGS__)
#define avcodec_open2(...) QV_FFMPEG_CALL(avcodec_open2)(__VA_ARGS__)
#define avcodec_parameters_to_context(...) QV_FFMPEG_CALL(avcodec_parameters_to_context)(__VA_ARGS__)
#define avcodec_receive_frame(...) QV_FFMPEG_CALL(avcodec_receive_frame)(__VA_ARGS__)
#define avcodec_send_packet(...) QV_FFMPEG_CALL(avcodec_send_packet)(__VA_ARGS__)
#define avformat_close_input(...) QV_FFMPEG_CALL(avformat_close_input)(__VA_ARGS__)
#define avformat_find_stream_info(...) QV_FFMPEG_CALL(avformat_find_stream_info)(__VA_ARGS__)
#define avformat_open_input(...) QV_FFMPEG_CALL(avformat_open_input)(__VA_ARGS__)
#define av_dict_free(...) QV_FFMPEG_CALL(av_dict_free)(__VA_ARGS__)
#define av_dict_set(...) QV_FFMPEG_CALL(av_dict_set)(__VA_ARGS__)
#define av_dict_set_int(...) QV_FFMPEG_CALL(av_dict_set_int)(__VA_ARGS__)
#define avformat_seek_file(...) QV_FFMPEG_CALL(avformat_seek_file)(__VA_ARGS__)
#define avio_size(...) QV_FFMPEG_CALL(avio_size)(__VA_ARGS__)
#define swr_alloc_set_opts2(...) QV_FFMPEG_CALL(swr_alloc_set_opts2)(__VA_ARGS__)
#define swr_convert(...) QV_FFMPEG_CALL(swr_convert)(__VA_ARGS__)
#define swr_free(...) QV_FFMPEG_CALL(swr_free)(__VA_ARGS__)
#define swr_get_out_samples(...) QV_FFMPEG_CALL(swr_get_out_samples)(__VA_ARGS__)
#define swr_init(...) QV_FFMPEG_CALL(swr_init)(__VA_ARGS__)
#define swr_set_matrix(...) QV_FFMPEG_CALL(swr_set_matrix)(__VA_ARGS__)

namespace platform {

void AudioFileReader::preloadDecoders() {
    static Preloader preloader;
    static std::once_flag started;
    std::call_once(started, [] {
        try {
            preloader.thread = std::thread([] { ffmpeg(); });
        } catch (const std::system_error&) {
            // No thread: the first open loads them.
        }
    });
}

namespace {
constexpr int kEngineRate = 44100;
// Input samples fed to the resampler before the first wanted one after a seek, so its filter
// history holds real audio (the default filter is 32 taps wide at 44.1/48 kHz; a lower source
// rate widens it in output terms only).
constexpr int64_t kResamplerRunIn = 512;
// Decoded samples thrown away before the first fed one after a seek, so lapped transforms and
// bit reservoirs of compressed formats are in their sequential state again.
constexpr int64_t kDecoderRunInMin = 8192;
// A forward seek shorter than this decodes through instead of seeking the container.
constexpr int64_t kDecodeThroughFrames = 2 * kEngineRate;
// The end of a compressed file decoded at open to learn its length: from this far before the
// container's end, and for at most this much (audio running on further keeps the estimate).
constexpr int64_t kLengthProbeFrames = 8192;
constexpr int64_t kLengthProbeMostFrames = 60 * kEngineRate;

// About the most index entries the reader adds for an MP3 or ADTS file (every so many frames); a
// seek decodes from the entry before its target, which the decoder run-in covers anyway.
constexpr int64_t kFrameIndexEntries = 16384;

// A frame header of a stream whose frames lie end to end: its length in bytes, samples and
// sample rate, and the bits every frame of the same stream shares.
struct FrameHeader {
    uint32_t streamBits = 0;
    int bytes = 0;
    int samples = 0;
    int rate = 0;
};

// The header fields every frame of an MP3 stream shares: sync, version, layer, sample rate.
constexpr uint32_t kMp3StreamBits = 0xFFFE0C00u;

// An MPEG audio layer III frame header.
bool parseMp3FrameHeader(const uint8_t* p, FrameHeader* out) {
    const uint32_t h = uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    if ((h & 0xFFE00000u) != 0xFFE00000u) return false;
    const int version = int(h >> 19) & 3;  // 3: MPEG-1, 2: MPEG-2, 0: MPEG-2.5
    const int layer = int(h >> 17) & 3;    // 1: layer III
    const int bitrateIndex = int(h >> 12) & 15, rateIndex = int(h >> 10) & 3, padding = int(h >> 9) & 1;
    // Free-format frames (bit rate index 0) do not say their length.
    if (version == 1 || layer != 1 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3) return false;
    static const int kRates[3] = {44100, 48000, 32000};
    static const int kKbps1[15] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
    static const int kKbps2[15] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
    out->streamBits = h & kMp3StreamBits;
    out->rate = kRates[rateIndex] >> (version == 3 ? 0 : version == 2 ? 1 : 2);
    out->samples = version == 3 ? 1152 : 576;
    out->bytes = (version == 3 ? 144000 * kKbps1[bitrateIndex] : 72000 * kKbps2[bitrateIndex]) / out->rate + padding;
    return true;
}

// An ADTS (raw AAC) frame header: 7 bytes (9 with its CRC), the frame's length counting them.
// Shared by a stream's frames: sync, MPEG version, layer, CRC presence, profile, sample rate
// index and channel configuration (the private bit aside).
bool parseAdtsFrameHeader(const uint8_t* p, FrameHeader* out) {
    if (p[0] != 0xFF || (p[1] & 0xF6) != 0xF0) return false;  // sync, layer 0
    const int rateIndex = (p[2] >> 2) & 15;
    static const int kRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};
    if (rateIndex >= 13) return false;
    const bool crc = (p[1] & 1) == 0;
    const int bytes = (p[3] & 3) << 11 | p[4] << 3 | p[5] >> 5;
    if (bytes < (crc ? 9 : 7)) return false;
    out->streamBits = (uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]) & 0xFFFFFDC0u;
    out->rate = kRates[rateIndex];
    out->samples = 1024 * ((p[6] & 3) + 1);  // raw data blocks in the frame
    out->bytes = bytes;
    return true;
}

// The longest header either kind reads.
constexpr int64_t kFrameHeaderBytes = 7;

int64_t rescaleToSamples(int64_t ts, AVRational tb, int rate) {
    return av_rescale_q_rnd(ts, tb, AVRational{1, rate},
                            AVRounding(AV_ROUND_NEAR_INF | AV_ROUND_PASS_MINMAX));
}

uint32_t fileFormatId(AVCodecID id, bool pcm) {
    if (pcm) return kAudioFormatLinearPCM;
    switch (id) {
        case AV_CODEC_ID_MP3: return fourCharCode(".mp3");
        case AV_CODEC_ID_AAC: return fourCharCode("aac ");
        case AV_CODEC_ID_ALAC: return fourCharCode("alac");
        case AV_CODEC_ID_FLAC: return fourCharCode("flac");
        case AV_CODEC_ID_VORBIS: return fourCharCode("vorb");
        case AV_CODEC_ID_OPUS: return fourCharCode("opus");
        default: return 0;
    }
}
}  // namespace

AudioFileReader::AudioFileReader() = default;

AudioFileReader::~AudioFileReader() { close(); }

void AudioFileReader::close() {
    wave_.reset();
    if (swr_) swr_free(&swr_);
    if (dec_) avcodec_free_context(&dec_);
    if (fmt_) avformat_close_input(&fmt_);
    if (packet_) av_packet_free(&packet_);
    if (frame_) av_frame_free(&frame_);
    stream_ = -1;
    frameHeaders_ = FrameHeaders::none;
    framesIndexed_ = false;
    packetsSeen_ = 0;
    packetPos_[0] = packetPos_[1] = -1;
    lengthFrames_ = 0;
    position_ = 0;
    pending_.clear();
    pendingOffset_ = 0;
    dataFormat_ = AudioStreamBasicDescription{};
}

int64_t AudioFileReader::demuxedBytes() const { return fmt_ && fmt_->pb ? fmt_->pb->bytes_read : 0; }

OSStatus AudioFileReader::open(const std::string& path) {
    close();
    error_.clear();
    if ((wave_ = PcmWaveFile::open(path))) {
        // What FFmpeg reports for the same file.
        const uint32_t channels = uint32_t(wave_->channels());
        dataFormat_.mSampleRate = kEngineRate;
        dataFormat_.mFormatID = kAudioFormatLinearPCM;
        dataFormat_.mChannelsPerFrame = channels;
        dataFormat_.mBitsPerChannel = 16;
        dataFormat_.mFramesPerPacket = 1;
        dataFormat_.mBytesPerFrame = 2 * channels;
        dataFormat_.mBytesPerPacket = 2 * channels;
        dataFormat_.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
        inRate_ = kEngineRate;
        isPcm_ = true;
        outChannels_ = channels == 1 ? 1 : 2;
        lengthFrames_ = wave_->lengthFrames();
        position_ = 0;
        return kAudioNoErr;
    }
    if (const FfmpegApi& api = ffmpeg(); !api.loaded) {
        error_ = api.error;
        return kAudioErrUnsupported;
    }
    // The ID3v2 tags the file begins with are passed over: nothing here reads FFmpeg's copy of
    // them, and FFmpeg's tag dictionary takes time in the square of their frame count (100,000
    // frames held an open for minutes). The application reads tags through TagLib.
    const LeadingID3v2Tags tags = leadingID3v2Tags(path);
    if (tags.fillTheFile) {
        error_ = "its ID3 tag states " + std::to_string(tags.stated) + " bytes, and the file holds " +
                 std::to_string(tags.fileBytes - tags.bytes) + " from there: no audio follows the tag";
        return kAudioErrUnsupported;
    }
    if (std::string why = platform::tagsOutOfProportion(path, tags.bytes); !why.empty()) {
        error_ = std::move(why);
        return kAudioErrUnsupported;
    }
    AVDictionary* options = nullptr;
    if (tags.bytes > 0) av_dict_set_int(&options, "skip_initial_bytes", tags.bytes, 0);
    av_dict_set(&options, "format_whitelist", kAudioContainers, 0);
    const int opened = avformat_open_input(&fmt_, path.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        // Among them a format FFmpeg recognised and the list above leaves out: to the caller, as to
        // the user, it is a file in no audio format the application reads.
        fmt_ = nullptr;
        return kAudioErrFileOpen;
    }
    // A picture attached to the file (a cover) is never decoded to find the streams: FFmpeg would
    // decode it whole to learn its pixel format (an interlaced PNG cover of 15000 pixels square
    // held every open for seconds). Its stream is made one of no codec, which FFmpeg cannot decode
    // (a decoder's whitelist or skip_frame does not stop that decoding).
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (fmt_->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) fmt_->streams[i]->codecpar->codec_id = AV_CODEC_ID_NONE;
    if (avformat_find_stream_info(fmt_, nullptr) < 0) {
        close();
        return kAudioErrUnsupported;
    }
    const AVCodec* codec = nullptr;
    stream_ = av_find_best_stream(fmt_, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
    if (stream_ < 0 || !codec) {
        close();
        return kAudioErrUnsupported;
    }
    for (unsigned i = 0; i < fmt_->nb_streams; ++i)
        if (int(i) != stream_) fmt_->streams[i]->discard = AVDISCARD_ALL;
    AVStream* st = fmt_->streams[stream_];
    codec_ = codec;
    if (OSStatus s = openDecoder(); s != kAudioNoErr) {
        close();
        return s;
    }
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (!packet_ || !frame_) {
        close();
        return kAudioErrDecode;
    }
    path_ = path;
    const char* container = fmt_->iformat ? fmt_->iformat->name : "";
    if (codec->id == AV_CODEC_ID_MP3 && std::strcmp(container, "mp3") == 0) frameHeaders_ = FrameHeaders::mp3;
    else if (codec->id == AV_CODEC_ID_AAC && std::strcmp(container, "aac") == 0) frameHeaders_ = FrameHeaders::adts;
    inRate_ = st->codecpar->sample_rate;
    if (inRate_ < kMinSampleRate || inRate_ > kMaxSampleRate) {
        // A header claiming 1 Hz would have every second of the file stretched into hours of
        // engine frames; no recording is made at such rates.
        int rate = inRate_;
        close();
        error_ = "a sample rate of " + std::to_string(rate) + " Hz is outside " + std::to_string(kMinSampleRate) +
                 " - " + std::to_string(kMaxSampleRate) + " Hz";
        return kAudioErrUnsupported;
    }
    const int channels = st->codecpar->ch_layout.nb_channels;
    isPcm_ = codec->id >= AV_CODEC_ID_PCM_S16LE && codec->id < AV_CODEC_ID_ADPCM_IMA_QT;
    outChannels_ = channels == 1 ? 1 : 2;

    dataFormat_ = AudioStreamBasicDescription{};
    dataFormat_.mSampleRate = inRate_;
    dataFormat_.mFormatID = fileFormatId(codec->id, isPcm_);
    dataFormat_.mChannelsPerFrame = uint32_t(std::max(channels, 0));
    if (isPcm_) {
        int bits = av_get_bits_per_sample(codec->id);
        dataFormat_.mBitsPerChannel = uint32_t(bits);
        dataFormat_.mFramesPerPacket = 1;
        dataFormat_.mBytesPerFrame = uint32_t(bits / 8 * channels);
        dataFormat_.mBytesPerPacket = dataFormat_.mBytesPerFrame;
        bool isFloat = codec->id == AV_CODEC_ID_PCM_F32LE || codec->id == AV_CODEC_ID_PCM_F32BE ||
                       codec->id == AV_CODEC_ID_PCM_F64LE || codec->id == AV_CODEC_ID_PCM_F64BE;
        dataFormat_.mFormatFlags =
            (isFloat ? kAudioFormatFlagIsFloat : kAudioFormatFlagIsSignedInteger) | kAudioFormatFlagIsPacked;
    } else {
        dataFormat_.mFramesPerPacket = uint32_t(std::max(st->codecpar->frame_size, 0));
    }

    int64_t inSamples = 0;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0)
        inSamples = rescaleToSamples(st->duration, st->time_base, inRate_);
    else if (fmt_->duration != AV_NOPTS_VALUE && fmt_->duration > 0)
        inSamples = rescaleToSamples(fmt_->duration, AV_TIME_BASE_Q, inRate_);
    // The length a header claims is bounded by what the file's bytes can hold: PCM by its frame
    // size, anything else by a bit rate of at least 1 kbit/s.
    const int64_t fileBytes = fmt_->pb ? avio_size(fmt_->pb) : -1;
    if (int64_t bytes = fileBytes; bytes > 0) {
        int64_t most = isPcm_ && dataFormat_.mBytesPerFrame > 0 ? bytes / int64_t(dataFormat_.mBytesPerFrame)
                                                                : av_rescale(bytes, int64_t(inRate_) * 8, 1000);
        inSamples = std::min(inSamples, most);
    }
    lengthFrames_ = av_rescale_rnd(inSamples, kEngineRate, inRate_, AV_ROUND_NEAR_INF);

    // Decode the first frame: its time stamp is the origin every seek is measured from (and, for
    // MP3 and ADTS, on to the second packet, where indexing their frames must find it).
    resetDecodeState();
    originPts_ = AV_NOPTS_VALUE;
    firstPacketPts_ = AV_NOPTS_VALUE;
    position_ = 0;
    appendIndex_ = 0;
    startInputSample_ = 0;
    while ((pendingFrames() == 0 || (frameHeaders_ != FrameHeaders::none && packetsSeen_ < 2)) && !drained_) {
        OSStatus s = decodeMore();
        if (s != kAudioNoErr) {
            close();
            return s;
        }
    }
    if (pendingFrames() == 0 && endedByDecodeErrors_) {
        // Not one frame decodes: nothing of it can be played.
        close();
        return kAudioErrDecode;
    }
    if (originPts_ == AV_NOPTS_VALUE) originPts_ = 0;
    if (isPcm_ && fileBytes > 0 && packetsSeen_ > 0 && packetPos_[0] >= 0 && packetPos_[0] < fileBytes &&
        dataFormat_.mBytesPerFrame > 0) {
        // The frames a PCM file holds whole, counted from where its audio begins (its first
        // packet, past the header): a file cut off before the end its header states has that
        // many and no more, and its length says so.
        const int64_t held = (fileBytes - packetPos_[0]) / int64_t(dataFormat_.mBytesPerFrame);
        if (held < inSamples) lengthFrames_ = av_rescale_rnd(held, kEngineRate, inRate_, AV_ROUND_NEAR_INF);
    }
    if (!isPcm_ && lengthFrames_ > 0) {
        measureLength();
        OSStatus s = seek(0);
        if (s != kAudioNoErr) {
            close();
            return s;
        }
    }
    return kAudioNoErr;
}

void AudioFileReader::measureLength() {
    // A compressed file's length is the container's estimate: an MP3's counts the encoder's delay
    // and padding (some 40 ms more than decodes), an ADTS stream's comes from its bit rate. A
    // track whose length is longer than its audio has every position (a fraction of the length)
    // placed early by that fraction, beats included. The frames that really decode at the end
    // give the length: from a little before the estimated end, stepping back while nothing
    // decodes there. Audio that goes on far past the estimate, or an end that cannot be found
    // within a minute of it, keeps the estimate.
    std::vector<int16_t> buffer(size_t(kLengthProbeFrames) * 2);
    for (int64_t back = kLengthProbeFrames;; back *= 2) {
        const int64_t from = std::max<int64_t>(0, lengthFrames_ - back);
        if (seek(from) != kAudioNoErr) return;
        int64_t decoded = 0;
        while (decoded < kLengthProbeMostFrames) {
            uint32_t n = uint32_t(kLengthProbeFrames);
            if (read(&n, buffer.data()) != kAudioNoErr || n == 0) break;
            decoded += n;
        }
        if (decoded > 0) {
            if (drained_ && pendingFrames() == 0) lengthFrames_ = from + decoded;
            return;
        }
        if (from == 0 || back >= kLengthProbeMostFrames) return;
    }
}

void AudioFileReader::indexFrames() {
    // The container indexes the packets it has read, and reaches a later time by reading every
    // packet up to it: for the end of a 30-minute file, seconds on the thread that asks (a deck's
    // load on the main thread measures the length there). The frames of an MP3 or ADTS file lie
    // end to end, each header giving the frame's length, so reading the headers alone finds them
    // all. They are given to the container as the index entries it would have made itself (packet
    // position and time stamp), so seeks land exactly where they did. The walk starts at the
    // stream's first packet and must meet its second one where the container found it, with the
    // time step between them; it stops at the first thing that is not a frame of the stream (a
    // tag at the end, damage), from where the container reads packets as before.
    framesIndexed_ = true;
    if (packetsSeen_ < 2 || packetPos_[0] < 0 || packetPos_[1] <= packetPos_[0] || packetDts_[0] == AV_NOPTS_VALUE ||
        packetDts_[1] <= packetDts_[0])
        return;
    const auto parse = frameHeaders_ == FrameHeaders::mp3 ? parseMp3FrameHeader : parseAdtsFrameHeader;
    AVStream* st = fmt_->streams[stream_];
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        ::close(fd);
        return;
    }
    const int64_t fileSize = int64_t(info.st_size);
    const int64_t stride =
        std::max<int64_t>(1, (fileSize - packetPos_[0]) / (packetPos_[1] - packetPos_[0]) / kFrameIndexEntries + 1);
    std::vector<uint8_t> buffer(size_t(1) << 18);
    int64_t bufferAt = 0, bufferBytes = 0;
    int64_t pos = packetPos_[0], frame = 0, ts = packetDts_[0];
    uint32_t streamBits = 0;
    std::vector<std::pair<int64_t, int64_t>> entries;  // (position, time stamp)
    for (;;) {
        if (pos + kFrameHeaderBytes > bufferAt + bufferBytes) {
            if (pos + kFrameHeaderBytes > fileSize) break;
            ssize_t got = ::pread(fd, buffer.data(), buffer.size(), off_t(pos));
            if (got < kFrameHeaderBytes) break;
            bufferAt = pos;
            bufferBytes = got;
        }
        FrameHeader h;
        if (!parse(buffer.data() + (pos - bufferAt), &h) || pos + h.bytes > fileSize) break;
        // Each frame's duration in the stream's time base, as the container counts it.
        const int64_t duration = av_rescale_q(h.samples, AVRational{1, h.rate}, st->time_base);
        if (frame == 0) {
            if (h.rate != inRate_ || duration != packetDts_[1] - packetDts_[0]) break;
            streamBits = h.streamBits;
        } else if (h.streamBits != streamBits) {
            break;
        }
        if (frame == 1 && pos != packetPos_[1]) {
            entries.clear();  // the headers do not lead where the container's packets lie
            break;
        }
        if (frame % stride == 0) entries.emplace_back(pos, ts);
        pos += h.bytes;
        ts += duration;
        ++frame;
    }
    ::close(fd);
    if (frame < 2) return;
    for (const auto& [at, stamp] : entries) av_add_index_entry(st, at, stamp, 0, 0, AVINDEX_KEYFRAME);
}

OSStatus AudioFileReader::openDecoder() {
    if (dec_) avcodec_free_context(&dec_);
    AVStream* st = fmt_->streams[stream_];
    dec_ = avcodec_alloc_context3(codec_);
    if (!dec_ || avcodec_parameters_to_context(dec_, st->codecpar) < 0) return kAudioErrDecode;
    dec_->pkt_timebase = st->time_base;
    // One thread: the caller's. FFmpeg's frame threads made a whole FLAC decode slower, at
    // 44.1 kHz and at 96 kHz, on a busy machine (both decks, the sample player and an import may
    // decode at once; bench/audio/FlacDecodeBench.cpp has the figures).
    dec_->thread_count = 1;
    if (avcodec_open2(dec_, codec_, nullptr) < 0) return kAudioErrUnsupported;
    return kAudioNoErr;
}

void AudioFileReader::resetDecodeState() {
    if (swr_) swr_free(&swr_);
    swrInRate_ = 0;
    swrInFormat_ = -1;
    swrInChannels_ = 0;
    pending_.clear();
    pendingOffset_ = 0;
    demuxEnded_ = false;
    drained_ = false;
    endedByDecodeErrors_ = false;
    needTimeline_ = true;
}

size_t AudioFileReader::pendingFrames() const { return pending_.size() / 2 - pendingOffset_; }

bool AudioFileReader::startResampler(int format, int rate, AVChannelLayout& inLayout) {
    if (swr_) swr_free(&swr_);
    AVChannelLayout outLayout{};
    av_channel_layout_default(&outLayout, outChannels_);
    int r = swr_alloc_set_opts2(&swr_, &outLayout, AV_SAMPLE_FMT_S16, kEngineRate, &inLayout, AVSampleFormat(format),
                                rate, 0, nullptr);
    av_channel_layout_uninit(&outLayout);
    if (r >= 0 && inLayout.order == AV_CHANNEL_ORDER_UNSPEC && inLayout.nb_channels != outChannels_) {
        // Channels in no known order: each goes to one output in turn (first left, second right,
        // third left ...), and each output is the average of its channels, so that no sum clips.
        const int in = inLayout.nb_channels;
        std::vector<double> matrix(size_t(outChannels_) * size_t(in), 0.0);
        for (int o = 0; o < outChannels_; ++o) {
            const int count = (in - o + outChannels_ - 1) / outChannels_;
            for (int i = o; i < in; i += outChannels_) matrix[size_t(o) * size_t(in) + size_t(i)] = 1.0 / count;
        }
        r = swr_set_matrix(swr_, matrix.data(), in);
    }
    if (r < 0 || swr_init(swr_) < 0) {
        if (swr_) swr_free(&swr_);
        return false;
    }
    return true;
}

OSStatus AudioFileReader::setUpResampler(const AVFrame* frame) {
    if (swr_) swr_free(&swr_);
    const int channels = frame->ch_layout.nb_channels;
    premixed_ = channels > kMostResamplerChannels;
    if (premixed_) {
        // More channels than the resampler takes: mixed down here first (premix()), by the same
        // rule, into stereo samples of doubles that the resampler then takes.
        AVChannelLayout stereo{};
        av_channel_layout_default(&stereo, 2);
        if (!startResampler(AV_SAMPLE_FMT_DBL, frame->sample_rate, stereo)) return kAudioErrDecode;
        swrInRate_ = frame->sample_rate;
        swrInFormat_ = frame->format;
        swrInChannels_ = channels;
        return kAudioNoErr;
    }
    AVChannelLayout inLayout{};
    if (frame->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&inLayout, channels);
    else if (av_channel_layout_copy(&inLayout, &frame->ch_layout) < 0)
        return kAudioErrDecode;
    bool started = startResampler(frame->format, frame->sample_rate, inLayout);
    av_channel_layout_uninit(&inLayout);
    // A count with no standard layout (9, 32, 64 ... channels) is left unspecified above, and a
    // layout whose positions the resampler cannot mix down is taken as unspecified too: the
    // channels are then mixed by position in the file.
    if (!started && channels > 0) {
        AVChannelLayout unspecified{};
        unspecified.order = AV_CHANNEL_ORDER_UNSPEC;
        unspecified.nb_channels = channels;
        started = startResampler(frame->format, frame->sample_rate, unspecified);
    }
    if (!started) return kAudioErrDecode;
    swrInRate_ = frame->sample_rate;
    swrInFormat_ = frame->format;
    swrInChannels_ = frame->ch_layout.nb_channels;
    return kAudioNoErr;
}

void AudioFileReader::appendFrames(const int16_t* samples, int frames, int channels) {
    // Frames before the read position are the run-in after a seek: dropped.
    int64_t first = std::max<int64_t>(0, position_ - appendIndex_);
    if (first < frames) {
        if (pendingOffset_ > 0 && pendingOffset_ * 2 >= pending_.size() / 2) {
            pending_.erase(pending_.begin(), pending_.begin() + ptrdiff_t(pendingOffset_ * 2));
            pendingOffset_ = 0;
        }
        size_t at = pending_.size();
        pending_.resize(at + size_t(frames - first) * 2);
        int16_t* out = pending_.data() + at;
        if (channels == 1) {
            for (int64_t i = first; i < frames; ++i) {
                *out++ = samples[i];
                *out++ = samples[i];
            }
        } else if (samples) {
            std::memcpy(out, samples + first * 2, size_t(frames - first) * 4);
        } else {
            std::memset(out, 0, size_t(frames - first) * 4);
        }
    }
    appendIndex_ += frames;
}

OSStatus AudioFileReader::convert(const uint8_t** planes, int inSamples) {
    int outMax = swr_get_out_samples(swr_, inSamples);
    if (outMax < 0) return kAudioErrDecode;
    if (convertBuffer_.size() < size_t(outMax) * 2) convertBuffer_.resize(size_t(outMax) * 2);
    uint8_t* out = reinterpret_cast<uint8_t*>(convertBuffer_.data());
    int got = swr_convert(swr_, &out, outMax, planes, inSamples);
    if (got < 0) return kAudioErrDecode;
    appendFrames(convertBuffer_.data(), got, outChannels_);
    return kAudioNoErr;
}

namespace {

// The sample at `at` as a double of full scale 1.
template <class T>
double scaledSample(const uint8_t* at, double fullScale) {
    T v;
    std::memcpy(&v, at, sizeof v);
    return double(v) / fullScale;
}

}  // namespace

void AudioFileReader::premix(const AVFrame* frame, int skip) {
    const int channels = frame->ch_layout.nb_channels, frames = frame->nb_samples - skip;
    const AVSampleFormat format = AVSampleFormat(frame->format);
    const bool planar = av_sample_fmt_is_planar(format);
    const size_t bps = size_t(av_get_bytes_per_sample(format));
    // Full scale 1, as the resampler reads doubles.
    auto sample = [&](int c, int i) -> double {
        const size_t index = size_t(skip + i);
        const uint8_t* at = planar ? frame->extended_data[c] + index * bps
                                   : frame->extended_data[0] + (index * size_t(channels) + size_t(c)) * bps;
        switch (format) {
            case AV_SAMPLE_FMT_U8:
            case AV_SAMPLE_FMT_U8P: return (double(*at) - 128.0) / 128.0;
            case AV_SAMPLE_FMT_S16:
            case AV_SAMPLE_FMT_S16P: return scaledSample<int16_t>(at, 32768.0);
            case AV_SAMPLE_FMT_S32:
            case AV_SAMPLE_FMT_S32P: return scaledSample<int32_t>(at, 2147483648.0);
            case AV_SAMPLE_FMT_S64:
            case AV_SAMPLE_FMT_S64P: return scaledSample<int64_t>(at, 9223372036854775808.0);
            case AV_SAMPLE_FMT_FLT:
            case AV_SAMPLE_FMT_FLTP: return scaledSample<float>(at, 1.0);
            case AV_SAMPLE_FMT_DBL:
            case AV_SAMPLE_FMT_DBLP: return scaledSample<double>(at, 1.0);
            default: return 0.0;
        }
    };
    // The rule of the resampler's own matrix for channels in no known order: channels alternate
    // between left and right, each side the average of its channels.
    const double gain[2] = {1.0 / ((channels + 1) / 2), 1.0 / (channels / 2)};
    premixBuffer_.assign(size_t(frames) * 2, 0.0);
    for (int i = 0; i < frames; ++i)
        for (int c = 0; c < channels; ++c) premixBuffer_[size_t(i) * 2 + size_t(c % 2)] += sample(c, i) * gain[c % 2];
}

OSStatus AudioFileReader::convertFrame(AVFrame* frame) {
    const int nb = frame->nb_samples;
    if (nb <= 0) return kAudioNoErr;
    int skip = 0;
    if (needTimeline_) {
        int64_t pts = frame->best_effort_timestamp;
        if (pts == AV_NOPTS_VALUE) pts = frame->pts;
        if (originPts_ == AV_NOPTS_VALUE) originPts_ = pts == AV_NOPTS_VALUE ? 0 : pts;
        AVStream* st = fmt_->streams[stream_];
        int64_t frameStart = pts == AV_NOPTS_VALUE ? startInputSample_
                                                   : rescaleToSamples(pts - originPts_, st->time_base, inRate_);
        if (frameStart + nb <= startInputSample_) return kAudioNoErr;  // decoder run-in only
        int64_t feedFrom = std::max(frameStart, startInputSample_);
        skip = int(feedFrom - frameStart);
        needTimeline_ = false;
        int64_t outIndex = av_rescale(feedFrom, kEngineRate, inRate_);
        appendIndex_ = av_rescale(startInputSample_, kEngineRate, inRate_);
        if (outIndex > appendIndex_) {
            // The container placed the audio later than asked: keep frame indexes exact with
            // silence in front.
            appendFrames(nullptr, int(outIndex - appendIndex_), 2);
        }
    }
    if (!swr_ || frame->sample_rate != swrInRate_ || frame->format != swrInFormat_ ||
        frame->ch_layout.nb_channels != swrInChannels_) {
        OSStatus s = setUpResampler(frame);
        if (s != kAudioNoErr) return s;
    }
    const uint8_t* planes[AV_NUM_DATA_POINTERS * 8];
    const int channels = frame->ch_layout.nb_channels;
    const int bps = av_get_bytes_per_sample(AVSampleFormat(frame->format));
    if (premixed_) {
        premix(frame, skip);
        planes[0] = reinterpret_cast<const uint8_t*>(premixBuffer_.data());
        return convert(planes, nb - skip);
    }
    if (av_sample_fmt_is_planar(AVSampleFormat(frame->format))) {
        if (channels > int(sizeof planes / sizeof planes[0])) return kAudioErrUnsupported;
        for (int c = 0; c < channels; ++c) planes[c] = frame->extended_data[c] + size_t(skip) * size_t(bps);
    } else {
        planes[0] = frame->extended_data[0] + size_t(skip) * size_t(bps) * size_t(channels);
    }
    return convert(planes, nb - skip);
}

OSStatus AudioFileReader::decodeMore() {
    // Decoder errors in a row after which the audio is taken to end: a file cut off inside its
    // last sample frame leaves a packet the decoder refuses, and that is its end, not a failure.
    constexpr int kMostDecodeErrorsInARow = 64;
    int decodeErrors = 0;
    for (;;) {
        int r = avcodec_receive_frame(dec_, frame_);
        if (r == 0) {
            OSStatus s = convertFrame(frame_);
            av_frame_unref(frame_);
            return s;
        }
        if (r != AVERROR(EAGAIN) && r != AVERROR_EOF) {
            // A damaged packet (or a partial one at a cut-off end): passed over like one the
            // decoder refuses on input, so the audio around it plays; a decoder that only fails
            // ends the audio there.
            if (++decodeErrors < kMostDecodeErrorsInARow) continue;
            endedByDecodeErrors_ = true;
            r = AVERROR_EOF;
        }
        if (r == AVERROR_EOF) {
            if (swr_) {
                OSStatus s = convert(nullptr, 0);  // the resampler's tail
                if (s != kAudioNoErr) return s;
            }
            drained_ = true;
            return kAudioNoErr;
        }
        if (demuxEnded_) {
            drained_ = true;  // a decoder that neither ends nor wants input: give up cleanly
            return kAudioNoErr;
        }
        r = av_read_frame(fmt_, packet_);
        if (r < 0) {
            // End of file, or a read error in a damaged file: both end the audio here.
            demuxEnded_ = true;
            avcodec_send_packet(dec_, nullptr);
            continue;
        }
        if (packet_->stream_index == stream_) {
            if (packetsSeen_ < 2) {
                packetPos_[packetsSeen_] = packet_->pos;
                packetDts_[packetsSeen_] = packet_->dts;
                ++packetsSeen_;
            }
            if (firstPacketPts_ == AV_NOPTS_VALUE) {
                firstPacketPts_ = packet_->pts != AV_NOPTS_VALUE ? packet_->pts : packet_->dts;
                if (firstPacketPts_ == AV_NOPTS_VALUE) firstPacketPts_ = INT64_MIN + 1;
            }
            r = avcodec_send_packet(dec_, packet_);
            // A damaged packet is skipped; the decoder goes on with the next one.
            (void)r;
        }
        av_packet_unref(packet_);
    }
}

OSStatus AudioFileReader::seek(int64_t frame) {
    if (wave_) {
        if (frame < 0) return kAudioErrSeek;
        position_ = frame;
        return kAudioNoErr;
    }
    if (!fmt_) return kAudioErrNotOpen;
    if (frame < 0) return kAudioErrSeek;
    if (frame == position_) return kAudioNoErr;
    const int64_t available = int64_t(pendingFrames());
    if (frame > position_ && frame <= position_ + available) {
        pendingOffset_ += size_t(frame - position_);
        position_ = frame;
        return kAudioNoErr;
    }
    if (frame > position_ && (drained_ || frame - appendIndex_ < kDecodeThroughFrames)) {
        // Close ahead (or past the end): decoding through gives the sequential stream.
        pending_.clear();
        pendingOffset_ = 0;
        position_ = frame;
        return kAudioNoErr;
    }

    int64_t target = av_rescale_rnd(frame, inRate_, kEngineRate, AV_ROUND_DOWN);
    int64_t start = target;
    if (inRate_ != kEngineRate) {
        // Start the resampler on an input sample whose output phase is the sequential one.
        int64_t step = inRate_ / std::gcd(inRate_, kEngineRate);
        start = std::max<int64_t>(0, (target - kResamplerRunIn) / step * step);
    }
    int64_t runIn = isPcm_ ? 0 : std::max<int64_t>(kDecoderRunInMin, 4 * int64_t(dec_->frame_size));
    int64_t seekSample = std::max<int64_t>(0, start - runIn);
    AVStream* st = fmt_->streams[stream_];
    // Containers may refuse a time stamp beyond their end: then seek earlier and decode through
    // (the run-in drops everything before the target, so the result is the same).
    const int64_t lengthIn = av_rescale(lengthFrames_, inRate_, kEngineRate);
    const int64_t candidates[3] = {seekSample, std::max<int64_t>(0, std::min(seekSample, lengthIn - 10 * inRate_)), 0};
    if (frameHeaders_ != FrameHeaders::none && !framesIndexed_ && seekSample > 0) indexFrames();
    int r = -1;
    int64_t seekedTo = 0;
    for (int64_t sample : candidates) {
        seekedTo = sample;
        int64_t ts = originPts_ + av_rescale_q(sample, AVRational{1, inRate_}, st->time_base);
        if (sample == 0) {
            // From the very first packet: priming packets stamped before the origin included.
            if (st->start_time != AV_NOPTS_VALUE) ts = std::min(ts, st->start_time);
            if (firstPacketPts_ != AV_NOPTS_VALUE) ts = std::min(ts, firstPacketPts_);
        }
        r = avformat_seek_file(fmt_, stream_, INT64_MIN, ts, ts, 0);
        if (r < 0) r = av_seek_frame(fmt_, stream_, ts, AVSEEK_FLAG_BACKWARD);
        if (r >= 0) break;
    }
    if (r < 0) return kAudioErrSeek;
    if (seekedTo == 0) {
        // From the start a fresh decoder gives exactly what an open gives: a flush keeps state
        // some decoders carry from frame to frame (AAC's noise generator, its window shapes).
        if (OSStatus s = openDecoder(); s != kAudioNoErr) return s;
    } else {
        avcodec_flush_buffers(dec_);
    }
    resetDecodeState();
    startInputSample_ = start;
    appendIndex_ = av_rescale(start, kEngineRate, inRate_);
    position_ = frame;
    return kAudioNoErr;
}

OSStatus AudioFileReader::read(uint32_t* ioFrames, int16_t* dst) {
    if (!ioFrames) return kAudioErrParam;
    const uint32_t want = *ioFrames;
    *ioFrames = 0;
    if (wave_) {
        *ioFrames = wave_->read(position_, want, dst);
        position_ += *ioFrames;
        return kAudioNoErr;
    }
    if (!fmt_) return kAudioErrNotOpen;
    uint32_t done = 0;
    while (done < want) {
        size_t avail = pendingFrames();
        if (avail > 0) {
            uint32_t m = uint32_t(std::min<size_t>(avail, want - done));
            std::memcpy(dst + size_t(done) * 2, pending_.data() + pendingOffset_ * 2, size_t(m) * 4);
            pendingOffset_ += m;
            position_ += m;
            done += m;
            if (pendingOffset_ * 2 == pending_.size()) {
                pending_.clear();
                pendingOffset_ = 0;
            }
            continue;
        }
        if (drained_) break;
        OSStatus s = decodeMore();
        if (s != kAudioNoErr) {
            *ioFrames = done;
            return s;
        }
    }
    *ioFrames = done;
    return kAudioNoErr;
}

}  // namespace platform
