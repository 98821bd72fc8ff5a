#include "platform/media/M4AEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavformat/version.h>
#include <libavutil/channel_layout.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
#include <libswresample/version.h>
}

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "platform/foundation/LoadedLibraries.h"
#include "platform/foundation/TagScan.h"

// Every FFmpeg function this file calls, looked up once in the libraries loaded on first use (a
// program that never exports does not load them).
#define QV_M4A_FUNCTIONS(X)                                                                             \
    X(av_channel_layout_copy) X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_dict_copy) \
    X(av_dict_free) X(av_dict_set)                                                                     \
    X(av_find_best_stream) X(av_frame_alloc) X(av_frame_free) X(av_frame_get_buffer)                   \
    X(av_frame_make_writable) X(av_frame_unref) X(av_interleaved_write_frame) X(av_log_set_level) X(av_packet_alloc)       \
    X(av_packet_free) X(av_packet_rescale_ts) X(av_packet_unref) X(av_read_frame) X(av_strerror)       \
    X(av_write_trailer) X(avcodec_alloc_context3) X(avcodec_find_encoder_by_name)                      \
    X(avcodec_free_context) X(avcodec_open2) X(avcodec_parameters_from_context)                        \
    X(avcodec_parameters_to_context) X(avcodec_receive_frame) X(avcodec_receive_packet)                \
    X(avcodec_send_frame) X(avcodec_send_packet) X(avformat_alloc_output_context2)                     \
    X(avformat_close_input) X(avformat_find_stream_info) X(avformat_free_context)                      \
    X(avformat_new_stream) X(avformat_open_input) X(avformat_write_header) X(avio_closep) X(avio_open) \
    X(swr_alloc_set_opts2) X(swr_convert) X(swr_free) X(swr_init)

namespace platform::media {
namespace {

struct Api {
#define QV_M4A_MEMBER(name) decltype(&::name) name = nullptr;
    QV_M4A_FUNCTIONS(QV_M4A_MEMBER)
#undef QV_M4A_MEMBER
    bool loaded = false;
    std::string error;
};

const Api& api() {
    static Api a;
    static std::once_flag once;
    std::call_once(once, [] {
        const LoadedLibraries libraries({"libavformat.so." + std::to_string(LIBAVFORMAT_VERSION_MAJOR),
                                         "libswresample.so." + std::to_string(LIBSWRESAMPLE_VERSION_MAJOR)});
        if (!libraries.error().empty()) {
            a.error = "the audio encoder could not be loaded: " + libraries.error();
            return;
        }
#define QV_M4A_FIND(name)                                                              \
    a.name = reinterpret_cast<decltype(&::name)>(libraries.find(#name));              \
    if (!a.name && a.error.empty()) a.error = "the audio encoder could not be loaded: no " #name;
        QV_M4A_FUNCTIONS(QV_M4A_FIND)
#undef QV_M4A_FIND
        a.loaded = a.error.empty();
        // FFmpeg's remarks about the encode (the encoder's statistics, the temporary file's
        // extension) would land in the application's output; failures reach the caller.
        if (a.loaded) a.av_log_set_level(AV_LOG_ERROR);
    });
    return a;
}

// The sample rates an AAC stream can have.
constexpr int kAacRates[] = {96000, 88200, 64000, 48000, 44100, 32000, 24000, 22050, 16000, 12000, 11025, 8000, 7350};

// Everything one encode holds; released in reverse order whatever way the encode ends.
struct Encode {
    const Api& f;
    AVFormatContext* in = nullptr;
    AVCodecContext* dec = nullptr;
    AVFormatContext* out = nullptr;
    AVCodecContext* enc = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVPacket* encoded = nullptr;
    AVFrame* decoded = nullptr;
    AVFrame* frame = nullptr;
    AVChannelLayout inLayout{};
    AVStream* stream = nullptr;
    int audio = -1;
    int64_t pts = 0;  // samples written
    int filled = 0;   // samples gathered in frame
    bool headerWritten = false;

    explicit Encode(const Api& api) : f(api) {}
    ~Encode() {
        if (out) {
            if (out->pb) f.avio_closep(&out->pb);
            f.avformat_free_context(out);
        }
        f.av_frame_free(&frame);
        f.av_frame_free(&decoded);
        f.av_packet_free(&encoded);
        f.av_packet_free(&packet);
        f.swr_free(&swr);
        f.avcodec_free_context(&enc);
        f.avcodec_free_context(&dec);
        f.av_channel_layout_uninit(&inLayout);
        if (in) f.avformat_close_input(&in);
    }

    std::string text(int err) const {
        char buf[AV_ERROR_MAX_STRING_SIZE] = {};
        f.av_strerror(err, buf, sizeof buf);
        return buf;
    }

    // Sends one frame (nullptr: the end) to the encoder and writes what it gives back.
    bool encodeFrame(AVFrame* fr, std::string* error) {
        int r = f.avcodec_send_frame(enc, fr);
        if (r < 0) {
            *error = "the audio cannot be encoded: " + text(r);
            return false;
        }
        for (;;) {
            r = f.avcodec_receive_packet(enc, encoded);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                *error = "the audio cannot be encoded: " + text(r);
                return false;
            }
            f.av_packet_rescale_ts(encoded, enc->time_base, stream->time_base);
            encoded->stream_index = stream->index;
            r = f.av_interleaved_write_frame(out, encoded);  // takes the packet's data
            if (r < 0) {
                *error = "the output file cannot be written: " + text(r);
                return false;
            }
        }
    }

    // Encodes the resampler's output in whole encoder frames (the frame gathers what each call
    // gives until it is full); at the end (flush) the last, shorter one too.
    bool drain(bool flush, std::string* error) {
        const int size = enc->frame_size;
        const int channels = enc->ch_layout.nb_channels;
        for (;;) {
            if (filled == 0 && f.av_frame_make_writable(frame) < 0) {
                *error = "out of memory";
                return false;
            }
            uint8_t* at[AV_NUM_DATA_POINTERS] = {};
            for (int c = 0; c < channels && c < AV_NUM_DATA_POINTERS; ++c) at[c] = frame->data[c] + size_t(filled) * sizeof(float);
            const int want = size - filled;
            // Only a null input flushes the resampler's own delay, which is for the very end;
            // before it an empty input takes what it holds ready.
            static const uint8_t* const kNoInput[AV_NUM_DATA_POINTERS] = {};
            int got = f.swr_convert(swr, at, want, flush ? nullptr : const_cast<const uint8_t**>(kNoInput), 0);
            if (got < 0) {
                *error = "the audio cannot be converted: " + text(got);
                return false;
            }
            filled += got;
            if (filled < size && !(flush && filled > 0 && got < want)) return true;
            frame->nb_samples = filled;
            frame->pts = pts;
            pts += filled;
            filled = 0;
            bool ok = encodeFrame(frame, error);
            frame->nb_samples = size;
            if (!ok) return false;
        }
    }

    bool decodePending(std::string* error) {
        for (;;) {
            int r = f.avcodec_receive_frame(dec, decoded);
            if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
            if (r < 0) {
                *error = "the source cannot be decoded: " + text(r);
                return false;
            }
            r = f.swr_convert(swr, nullptr, 0, const_cast<const uint8_t**>(decoded->extended_data), decoded->nb_samples);
            f.av_frame_unref(decoded);
            if (r < 0) {
                *error = "the audio cannot be converted: " + text(r);
                return false;
            }
            if (!drain(false, error)) return false;
        }
    }
};

}  // namespace

M4AEncodeResult encodeToM4A(const std::string& source, const std::string& destination, const std::atomic<bool>& cancel,
                            const std::function<void(float)>& progress, double pauseSec, std::string* error) {
    std::string scratch;
    if (!error) error = &scratch;
    const Api& f = api();
    if (!f.loaded) {
        *error = f.error;
        return M4AEncodeResult::Failed;
    }
    Encode e(f);
    auto fail = [&](const std::string& why) {
        *error = why;
        return M4AEncodeResult::Failed;
    };

    // The source's audio.
    // A tag FFmpeg would take a minute to read (its dictionary is built in time in the square of
    // its entries) is not given to it.
    if (std::string why = tagsOutOfProportion(source, leadingID3v2Tags(source).bytes); !why.empty())
        return fail("the source file is refused: " + why);
    // Only the audio formats the application takes: some other demuxers of FFmpeg expand a whole
    // file at open (a gzip game-music archive inflates to gigabytes), which nothing could stop.
    AVDictionary* inOptions = nullptr;
    f.av_dict_set(&inOptions, "format_whitelist", "mov,mp3,aac,wav,aiff,caf,flac,ogg", 0);
    const int opened = f.avformat_open_input(&e.in, source.c_str(), nullptr, &inOptions);
    f.av_dict_free(&inOptions);
    if (opened < 0) return fail("the source file cannot be read");
    // A cover attached to the source is not decoded to find its streams (as AudioFileReader::open).
    for (unsigned i = 0; i < e.in->nb_streams; ++i)
        if (e.in->streams[i]->disposition & AV_DISPOSITION_ATTACHED_PIC) e.in->streams[i]->codecpar->codec_id = AV_CODEC_ID_NONE;
    if (f.avformat_find_stream_info(e.in, nullptr) < 0) return fail("the source file holds no readable audio");
    const AVCodec* decoder = nullptr;
    e.audio = f.av_find_best_stream(e.in, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (e.audio < 0 || !decoder) return fail("the source file holds no audio that can be decoded");
    AVStream* inStream = e.in->streams[e.audio];
    e.dec = f.avcodec_alloc_context3(decoder);
    if (!e.dec || f.avcodec_parameters_to_context(e.dec, inStream->codecpar) < 0 || f.avcodec_open2(e.dec, decoder, nullptr) < 0)
        return fail("the source's audio cannot be decoded");
    const int channelsIn = e.dec->ch_layout.nb_channels;
    if (channelsIn <= 0 || e.dec->sample_rate <= 0) return fail("the source's audio has no channels or rate");
    if (e.dec->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        f.av_channel_layout_default(&e.inLayout, channelsIn);
    else
        f.av_channel_layout_copy(&e.inLayout, &e.dec->ch_layout);
    double durationSec = 0;
    if (inStream->duration > 0 && inStream->time_base.den > 0)
        durationSec = double(inStream->duration) * inStream->time_base.num / inStream->time_base.den;
    else if (e.in->duration > 0)
        durationSec = double(e.in->duration) / AV_TIME_BASE;

    // The encoder.
    const AVCodec* aac = f.avcodec_find_encoder_by_name("aac");
    if (!aac) return fail("no AAC encoder");
    e.enc = f.avcodec_alloc_context3(aac);
    if (!e.enc) return fail("out of memory");
    int rate = 44100;
    for (int r : kAacRates)
        if (r == e.dec->sample_rate) rate = r;
    const int channelsOut = channelsIn == 1 ? 1 : 2;
    f.av_channel_layout_default(&e.enc->ch_layout, channelsOut);
    e.enc->sample_rate = rate;
    e.enc->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e.enc->bit_rate = channelsOut == 1 ? 128000 : 256000;
    e.enc->time_base = AVRational{1, rate};

    // The container: MPEG-4 of brand "M4A ".
    if (f.avformat_alloc_output_context2(&e.out, nullptr, "ipod", destination.c_str()) < 0 || !e.out)
        return fail("no M4A writer");
    if (e.out->oformat->flags & AVFMT_GLOBALHEADER) e.enc->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int r = f.avcodec_open2(e.enc, aac, nullptr); r < 0) return fail("the AAC encoder cannot start: " + e.text(r));
    e.stream = f.avformat_new_stream(e.out, nullptr);
    if (!e.stream || f.avcodec_parameters_from_context(e.stream->codecpar, e.enc) < 0) return fail("out of memory");
    e.stream->time_base = e.enc->time_base;
    // The tags: the container's, and those a format keeps with the stream (Ogg's comments).
    f.av_dict_copy(&e.out->metadata, e.in->metadata, 0);
    f.av_dict_copy(&e.out->metadata, inStream->metadata, AV_DICT_DONT_OVERWRITE);
    if (f.avio_open(&e.out->pb, destination.c_str(), AVIO_FLAG_WRITE) < 0) return fail("the output file cannot be written");
    if (int r = f.avformat_write_header(e.out, nullptr); r < 0) return fail("the output file cannot be written: " + e.text(r));
    e.headerWritten = true;

    // Decoded audio -> the encoder's planar float at its rate and channels.
    if (f.swr_alloc_set_opts2(&e.swr, &e.enc->ch_layout, AV_SAMPLE_FMT_FLTP, rate, &e.inLayout, e.dec->sample_fmt,
                              e.dec->sample_rate, 0, nullptr) < 0 ||
        f.swr_init(e.swr) < 0)
        return fail("the audio cannot be converted");
    e.packet = f.av_packet_alloc();
    e.encoded = f.av_packet_alloc();
    e.decoded = f.av_frame_alloc();
    e.frame = f.av_frame_alloc();
    if (!e.packet || !e.encoded || !e.decoded || !e.frame) return fail("out of memory");
    e.frame->nb_samples = e.enc->frame_size > 0 ? e.enc->frame_size : 1024;
    e.enc->frame_size = e.frame->nb_samples;
    e.frame->format = e.enc->sample_fmt;
    e.frame->sample_rate = rate;
    f.av_channel_layout_copy(&e.frame->ch_layout, &e.enc->ch_layout);
    if (f.av_frame_get_buffer(e.frame, 0) < 0) return fail("out of memory");

    for (;;) {
        if (cancel.load()) return M4AEncodeResult::Cancelled;
        int r = f.av_read_frame(e.in, e.packet);
        if (r == AVERROR_EOF) break;
        if (r < 0) return fail("the source file cannot be read: " + e.text(r));
        if (e.packet->stream_index == e.audio) {
            if (durationSec > 0 && e.packet->pts != AV_NOPTS_VALUE && progress) {
                double at = double(e.packet->pts) * inStream->time_base.num / inStream->time_base.den;
                progress(float(std::min(1.0, std::max(0.0, at / durationSec))));
            }
            r = f.avcodec_send_packet(e.dec, e.packet);
            f.av_packet_unref(e.packet);
            // A damaged packet is skipped, as a player would.
            if (r < 0 && r != AVERROR_INVALIDDATA) return fail("the source cannot be decoded: " + e.text(r));
            if (!e.decodePending(error)) return M4AEncodeResult::Failed;
        } else {
            f.av_packet_unref(e.packet);
        }
        if (pauseSec > 0) std::this_thread::sleep_for(std::chrono::duration<double>(pauseSec));
    }
    // The decoder's and the resampler's last samples, then the encoder's.
    f.avcodec_send_packet(e.dec, nullptr);
    if (!e.decodePending(error) || !e.drain(true, error) || !e.encodeFrame(nullptr, error)) return M4AEncodeResult::Failed;
    if (e.pts == 0) return fail("the source holds no audio samples");
    if (int r = f.av_write_trailer(e.out); r < 0) return fail("the output file cannot be written: " + e.text(r));
    if (f.avio_closep(&e.out->pb) < 0) return fail("the output file cannot be written");
    return M4AEncodeResult::Done;
}

}  // namespace platform::media
