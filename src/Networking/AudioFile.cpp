/*
 * Reads an audio file's description and converts audio to 16-bit PCM CAF files, either in one call
 * or step by step. In the stepwise decoder, a start opens both files and fills a queue buffer, and
 * each step moves frames from there through a capture buffer into the destination. All progress
 * lives in one state object, which exists only while a decode runs, so its presence is the test
 * for a running decode. Steps repeat until one reports done or returns an error, and both of these
 * end the decode.
 */
#include "Networking/AudioFile.h"

#include <algorithm>
#include <exception>

#include "platform/foundation/Log.h"
#include "platform/foundation/PercentEncoding.h"
#include "platform/media/TagReader.h"

using namespace platform;

namespace {

// A path from a "file://" URL (percent escapes decoded); anything else is taken as a path.
std::string pathOfURL(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    if (url.compare(0, scheme.size(), scheme) != 0) return url;
    std::string rest = url.substr(scheme.size());
    if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
    return percentDecode(rest);
}

// Our audio layer does not report the largest packet of a compressed file; this bounds one
// packet of the formats it decodes (an MP3 frame at 320 kb/s and 48 kHz is 1441 bytes).
constexpr uint32_t kCompressedPacketBound = 4096;

}  // namespace

OSStatus convertAudioFileToCAF(const std::string& sourceURL, const std::string& destinationURL, uint32_t outputFormat,
                               double outputSampleRate) {
    try {
        ExtAudioFileReader source;
        OSStatus st = source.open(pathOfURL(sourceURL));
        if (st != 0) return st;
        // Checked after the source is opened, so an unreadable source reports its own status, and
        // before the destination is created, so an existing file there stays untouched.
        if (outputFormat != kAudioFormatLinearPCM) return -1;
        st = source.setClientFormat(outputSampleRate, 2);
        if (st != 0) return st;
        CafFileWriter destination;
        st = destination.create(pathOfURL(destinationURL), outputSampleRate, 2);
        if (st != 0) return st;
        // 32768 bytes a pass: 8192 frames of 16-bit stereo.
        std::vector<int16_t> buffer(8192 * 2);
        for (;;) {
            uint32_t frames = 8192;
            st = source.read(&frames, buffer.data());
            if (st != 0 || frames == 0) break;
            st = destination.write(buffer.data(), frames);
            if (st != 0) break;
        }
        // The destination is closed after a failed pass too. The earlier error takes precedence
        // over the status of closing.
        OSStatus closed = destination.close();
        return st != 0 ? st : closed;
    } catch (const std::exception&) {
        return kAudioErrWrite;  // out of memory for the buffers
    }
}

AudioFile::AudioFile() : workBuffer_(kWorkBufferBytes) {}

AudioFile::~AudioFile() { offlineDecodeFinish(); }

void AudioFile::setSource(const std::string& url) {
    offlineDecodeFinish();
    file_ = url;
    // Cleared before the file is opened, so a file that cannot be opened keeps its URL but shows
    // none of the previous file's details.
    title_.clear();
    artist_.clear();
    duration_ = 0;
    std::string path = pathOfURL(url);
    AudioFileReader reader;
    if (reader.open(path) != 0) {
        QV_WARN("Failed to open file");
        return;
    }
    media::FileTags tags = media::readFileTags(path);
    if (tags.audioChannels == 0 && !tags.durationSec) QV_WARN("Failed to get file props");
    title_ = tags.title;
    artist_ = tags.artist;
    // The tagged duration wins. Otherwise the length is counted in 44100 Hz frames, so 441000
    // frames give 10 s.
    duration_ = float(tags.durationSec ? *tags.durationSec : double(reader.lengthFrames()) / kEngineSampleRate);
    reader.close();
}

uint32_t AudioFile::queueBufferByteSize(const AudioStreamBasicDescription& format, uint32_t maxPacketSize) {
    constexpr uint32_t kMaxBufferSize = 0x10000;  // 64 KB
    constexpr uint32_t kMinBufferSize = 0x4000;   // 16 KB
    uint32_t size;
    if (format.mFramesPerPacket) {
        double packetsForOneSecond = format.mSampleRate / format.mFramesPerPacket;
        // Limited before the cast, because converting a double beyond the range of uint32_t is
        // undefined.
        size = uint32_t(std::min(packetsForOneSecond * maxPacketSize, 4294967295.0));
    } else {
        size = std::max(kMaxBufferSize, maxPacketSize);
    }
    // 16-bit stereo PCM at 44100 Hz needs 176400 bytes a second and is cut to 65536. 16-bit mono
    // at 8000 Hz needs 16000 and is raised to 16384.
    if (size > kMaxBufferSize && size > maxPacketSize)
        size = kMaxBufferSize;
    else if (size < kMinBufferSize)
        size = kMinBufferSize;
    return size;
}

OSStatus AudioFile::offlineDecodeStart(const std::string& destinationPath) {
    offlineDecodeFinish();
    // The state is built locally and moved into state_ only once both files are open, so a failed
    // start leaves no decode running.
    auto s = std::make_unique<OfflineDecodeState>();
    OSStatus st = s->audioFile.open(pathOfURL(file_));
    if (st != 0) return st;
    s->dataFormat = s->audioFile.fileDataFormat();
    uint32_t maxPacketSize = s->dataFormat.mBytesPerPacket ? s->dataFormat.mBytesPerPacket : kCompressedPacketBound;
    s->bufferByteSize = queueBufferByteSize(s->dataFormat, maxPacketSize);
    s->numPacketsToRead = std::max<uint32_t>(1, s->bufferByteSize / maxPacketSize);
    if (s->dataFormat.mBytesPerPacket == 0 || s->dataFormat.mFramesPerPacket == 0) s->packetDescs.resize(s->numPacketsToRead);
    s->channelLayout = s->dataFormat.mChannelsPerFrame == 1 ? 1 : 2;
    s->captureFormat = AudioStreamBasicDescription{};
    s->captureFormat.mSampleRate = kEngineSampleRate;
    s->captureFormat.mFormatID = kAudioFormatLinearPCM;
    s->captureFormat.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    s->captureFormat.mChannelsPerFrame = s->channelLayout;
    s->captureFormat.mBitsPerChannel = 16;
    s->captureFormat.mFramesPerPacket = 1;
    s->captureFormat.mBytesPerFrame = s->captureFormat.mBytesPerPacket = 2 * s->channelLayout;
    st = s->destination.create(destinationPath, kEngineSampleRate, s->channelLayout);
    if (st != 0) return st;
    s->captureBufferSize = s->bufferByteSize / 2;
    // The size is in bytes and the vector counts 16-bit samples: a queue buffer of 65536 bytes
    // gives 32768 capture bytes, which are 16384 samples.
    s->captureBuffer.resize(s->captureBufferSize / 2);
    s->queueBuffer.reserve(s->bufferByteSize / 2);
    state_ = std::move(s);
    // Started, primed with nothing rendered, and the first buffer enqueued.
    state_->renderTimeStamp = 0;
    // A read error here does not fail the start. It is kept in readStatus, and the first step
    // returns it.
    offlineDecodeQueueCallback();
    return 0;
}

// Replaces the whole queue buffer and rewinds its offset, so it may run only when every waiting
// frame has been rendered; otherwise the rest would be lost. The step calls it only then.
void AudioFile::offlineDecodeQueueCallback() {
    if (!state_ || state_->done) return;
    OfflineDecodeState& s = *state_;
    uint32_t frames = s.bufferByteSize / kEngineBytesPerFrame;
    s.queueBuffer.resize(size_t(frames) * 2);
    s.queueBufferOffset = 0;
    OSStatus st = s.audioFile.read(&frames, s.queueBuffer.data());
    // Shrunk to the frames delivered, because the step takes the vector's size as the number of
    // frames available.
    s.queueBuffer.resize(size_t(frames) * 2);
    if (st != 0) {
        QV_WARN("Error reading from file: %d", int(st));
        s.readStatus = st;
    }
    if (frames > 0) {
        s.currentPacket += frames;
        return;
    }
    // Nothing left (or nothing readable): flushed once, stopped, done.
    if (!s.flushed) s.flushed = true;
    s.done = true;
}

OSStatus AudioFile::offlineDecodeStep(bool* done) {
    if (done) *done = false;
    if (!state_) return kAudioErrNotOpen;
    OfflineDecodeState& s = *state_;
    const uint32_t channels = s.channelLayout;
    // Capacity is in frames of the destination: 32768 bytes hold 8192 stereo or 16384 mono frames.
    const uint32_t capacity = s.captureBufferSize / (2 * channels);
    uint32_t rendered = 0;
    // One step may use up several queue buffers, or only part of one; the offset carries the
    // remainder over to the next step. At the end of the source the loop leaves a shorter last
    // block.
    while (rendered < capacity) {
        size_t waiting = s.queueBuffer.size() / 2 - s.queueBufferOffset;
        if (waiting == 0) {
            if (s.done) break;
            offlineDecodeQueueCallback();
            continue;
        }
        size_t n = std::min<size_t>(waiting, capacity - rendered);
        const int16_t* from = s.queueBuffer.data() + 2 * s.queueBufferOffset;
        int16_t* to = s.captureBuffer.data() + size_t(rendered) * channels;
        for (size_t i = 0; i < n; ++i) {
            if (channels == 1)
                to[i] = from[2 * i];  // a mono file's frames hold its sample twice
            else {
                to[2 * i] = from[2 * i];
                to[2 * i + 1] = from[2 * i + 1];
            }
        }
        s.queueBufferOffset += n;
        rendered += uint32_t(n);
    }
    if (s.readStatus != 0) {
        // Copied first, because finishing destroys the state that s refers to.
        OSStatus st = s.readStatus;
        offlineDecodeFinish();
        return st;
    }
    if (rendered > 0) {
        OSStatus st = s.destination.write(s.captureBuffer.data(), rendered);
        if (st != 0) {
            offlineDecodeFinish();
            return st;
        }
        s.renderTimeStamp += rendered;
    }
    // If the last frames exactly fill the capture buffer, the end is not yet known. One more step
    // then finds nothing to render, writes nothing and reports done.
    if (s.done && s.queueBufferOffset * 2 >= s.queueBuffer.size()) {
        if (done) *done = true;
        offlineDecodeFinish();
    }
    return 0;
}

void AudioFile::offlineDecodeFinish() {
    // Makes repeated calls harmless: the start, the step, setSource and the destructor all end a
    // decode through here.
    if (!state_) return;
    // The queue renders synchronously here, so no callback can still be on its way: nothing to
    // wait for before the queue, the source and the destination go.
    state_->queueBuffer.clear();
    state_->audioFile.close();
    if (state_->destination.close() != 0) QV_WARN("offline decode: the destination could not be completed");
    state_->packetDescs.clear();
    state_.reset();
}
