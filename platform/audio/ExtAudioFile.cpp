/*
 * Reads an audio file as 16-bit samples at a rate and channel count the client picks, and writes
 * 16-bit samples to a CAF file. On the reading side reader_ supplies 44100 Hz stereo, pull()
 * collects it in in_, and read() computes client frames from a window of it. Positions are
 * absolute frame numbers, inBase_ being that of the first frame still held. The writer puts down a
 * header with an open size, appends samples and fills the size in on close().
 */
#include "platform/audio/ExtAudioFile.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace platform {

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kZeroCrossings = 16;  // sinc lobes on each side of a kernel at full band
constexpr size_t kPullFrames = 8192;

int16_t toSample(double v) {
    double r = std::lround(v);
    return int16_t(std::clamp(r, -32768.0, 32767.0));
}

void putBE(std::vector<uint8_t>& out, uint64_t v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k) out.push_back(uint8_t(v >> (8 * k)));
}

}  // namespace

// --- ExtAudioFileReader -------------------------------------------------------------------------

OSStatus ExtAudioFileReader::open(const std::string& path) {
    close();
    OSStatus st = reader_.open(path);
    if (st != 0) return st;
    client_ = AudioStreamBasicDescription{};
    client_.mSampleRate = kEngineSampleRate;
    client_.mFormatID = kAudioFormatLinearPCM;
    client_.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    client_.mChannelsPerFrame = 2;
    client_.mBitsPerChannel = 16;
    client_.mFramesPerPacket = 1;
    client_.mBytesPerFrame = client_.mBytesPerPacket = 4;
    return 0;
}

void ExtAudioFileReader::close() {
    reader_.close();
    in_.clear();
    inBase_ = 0;
    outIndex_ = 0;
    ended_ = false;
    inTotal_ = -1;
}

// The inner length is in 44100 Hz frames: 88200 of them from a 22050 Hz file make 44100 frames of
// its own.
int64_t ExtAudioFileReader::fileLengthFrames() const {
    double rate = reader_.fileDataFormat().mSampleRate;
    if (rate <= 0) return reader_.lengthFrames();
    return std::llround(double(reader_.lengthFrames()) * rate / kEngineSampleRate);
}

OSStatus ExtAudioFileReader::setClientFormat(double sampleRate, uint32_t channels) {
    if (!isOpen()) return kAudioErrNotOpen;
    // The negated range refuses NaN as well.
    if (!(sampleRate >= AudioFileReader::kMinSampleRate && sampleRate <= AudioFileReader::kMaxSampleRate) ||
        (channels != 1 && channels != 2))
        return kAudioErrParam;
    // outIndex_ counts client frames, so a new rate after the first frame would shift the place in
    // the file.
    if (outIndex_ != 0) return kAudioErrRunning;
    client_.mSampleRate = sampleRate;
    client_.mChannelsPerFrame = channels;
    client_.mBytesPerFrame = client_.mBytesPerPacket = 2 * channels;
    return 0;
}

// Fills in_ until it holds the given number of frames from inBase_ on, or the file ends. Only that
// end makes inTotal_ known, which read() needs to decide where to stop.
OSStatus ExtAudioFileReader::pull(size_t frames) {
    while (!ended_ && in_.size() / 2 < frames) {
        scratch_.resize(kPullFrames * 2);
        uint32_t got = uint32_t(kPullFrames);
        OSStatus st = reader_.read(&got, scratch_.data());
        if (st != 0) return st;
        if (got == 0) {
            ended_ = true;
            inTotal_ = inBase_ + int64_t(in_.size() / 2);
            break;
        }
        for (uint32_t i = 0; i < 2 * got; ++i) in_.push_back(float(scratch_[i]));
    }
    return 0;
}

OSStatus ExtAudioFileReader::read(uint32_t* ioFrames, int16_t* dst) {
    if (!ioFrames) return kAudioErrParam;
    uint32_t want = *ioFrames;
    *ioFrames = 0;
    if (!isOpen()) return kAudioErrNotOpen;
    const uint32_t channels = client_.mChannelsPerFrame;
    const double outRate = client_.mSampleRate;
    const double step = kEngineSampleRate / outRate;  // engine frames per client frame
    const double cutoff = std::min(1.0, outRate / kEngineSampleRate);
    // The kernel widens as the cutoff drops: 22050 Hz has step 2, cutoff 0.5 and half 32, while
    // 48000 Hz has cutoff 1 and half 16. At 44100 Hz half is 0 and frames are copied unfiltered.
    const int half = outRate == kEngineSampleRate ? 0 : int(std::ceil(kZeroCrossings / cutoff));

    uint32_t done = 0;
    while (done < want) {
        // Multiplying afresh, instead of adding step each time, keeps rounding errors from
        // building up.
        double t = double(outIndex_) * step;  // the client frame's place in engine frames
        int64_t centre = int64_t(std::floor(t));
        int64_t last = centre + half;  // the last engine frame the kernel reaches
        OSStatus st = pull(size_t(std::max<int64_t>(0, last + 1 - inBase_)));
        if (st != 0) {
            *ioFrames = done;
            return st;
        }
        if (ended_) {
            // Silence could be filtered on without end, so output stops at the input's length:
            // 44100 frames at step 2 give 22050.
            int64_t outTotal = std::llround(double(inTotal_) / step);
            if (outIndex_ >= outTotal) break;
        }
        auto at = [&](int64_t frame, int ch) -> double {
            if (frame < 0 || frame < inBase_) return 0.0;
            size_t i = size_t(frame - inBase_);
            if (i >= in_.size() / 2) return 0.0;  // past the end: silence
            return in_[2 * i + size_t(ch)];
        };
        double left = 0, right = 0;
        if (half == 0) {
            left = at(centre, 0);
            right = at(centre, 1);
        } else {
            for (int64_t k = centre - half + 1; k <= last; ++k) {
                double x = t - double(k);
                double u = x / half;
                if (u <= -1.0 || u >= 1.0) continue;
                double arg = kPi * cutoff * x;
                double sinc = arg == 0.0 ? 1.0 : std::sin(arg) / arg;
                // The cutoff factor offsets the wider sinc, which keeps the overall gain near 1 at
                // lower rates.
                double w = cutoff * sinc * (0.42 + 0.5 * std::cos(kPi * u) + 0.08 * std::cos(2 * kPi * u));  // Blackman
                left += w * at(k, 0);
                right += w * at(k, 1);
            }
        }
        if (channels == 1) {
            dst[done] = toSample((left + right) / 2);
        } else {
            dst[2 * done] = toSample(left);
            dst[2 * done + 1] = toSample(right);
        }
        ++done;
        ++outIndex_;
        // Frames no kernel reaches any more go (in blocks, to keep the erasing cheap).
        int64_t keepFrom = int64_t(std::floor(double(outIndex_) * step)) - half - 1;
        // At 22050 Hz the first drop comes at outIndex_ 4113: 8226 - 33 gives 8193, just over the
        // block size. inBase_ must advance by the number dropped, or at() would pick the wrong
        // frames.
        if (keepFrom - inBase_ > int64_t(kPullFrames)) {
            size_t drop = size_t(keepFrom - inBase_);
            drop = std::min(drop, in_.size() / 2);
            in_.erase(in_.begin(), in_.begin() + long(2 * drop));
            inBase_ += int64_t(drop);
        }
    }
    *ioFrames = done;
    return 0;
}

// --- CafFileWriter ------------------------------------------------------------------------------

CafFileWriter::~CafFileWriter() { close(); }

OSStatus CafFileWriter::create(const std::string& path, double sampleRate, uint32_t channels) {
    close();
    if (channels < 1 || channels > 8 || !(sampleRate > 0)) return kAudioErrParam;
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) return kAudioErrCreate;
    channels_ = channels;
    frames_ = 0;
    failed_ = false;
    std::vector<uint8_t> h;
    h.insert(h.end(), {'c', 'a', 'f', 'f'});
    putBE(h, 1, 2);  // version
    putBE(h, 0, 2);  // flags
    h.insert(h.end(), {'d', 'e', 's', 'c'});
    // Size of the description that follows: an 8-byte rate and six 4-byte fields.
    putBE(h, 32, 8);
    uint64_t rateBits;
    std::memcpy(&rateBits, &sampleRate, 8);
    putBE(h, rateBits, 8);
    h.insert(h.end(), {'l', 'p', 'c', 'm'});
    putBE(h, 2, 4);             // kCAFLinearPCMFormatFlagIsLittleEndian: signed integers
    putBE(h, 2 * channels, 4);  // bytes per packet
    putBE(h, 1, 4);             // frames per packet
    putBE(h, channels, 4);
    putBE(h, 16, 4);  // bits per channel
    h.insert(h.end(), {'d', 'a', 't', 'a'});
    // Byte 56, where close() seeks to. CAF allows -1 as an unknown size in a final data chunk, so
    // the header is valid before then.
    dataSizeOffset_ = long(h.size());
    putBE(h, ~uint64_t(0), 8);  // -1 until close
    putBE(h, 0, 4);             // edit count
    if (std::fwrite(h.data(), 1, h.size(), file_) != h.size()) {
        std::fclose(file_);
        file_ = nullptr;
        return kAudioErrWrite;
    }
    return 0;
}

OSStatus CafFileWriter::write(const int16_t* samples, uint32_t frames) {
    if (!file_) return kAudioErrNotOpen;
    // Failure sticks: after a partial write, further samples could land out of step with the
    // frames.
    if (failed_) return kAudioErrWrite;
    size_t n = size_t(frames) * channels_;
    bytes_.resize(2 * n);
    for (size_t i = 0; i < n; ++i) {
        // Bytes are split by hand to match the little-endian flag on any host.
        uint16_t s = uint16_t(samples[i]);
        bytes_[2 * i] = uint8_t(s);
        bytes_[2 * i + 1] = uint8_t(s >> 8);
    }
    if (std::fwrite(bytes_.data(), 1, bytes_.size(), file_) != bytes_.size()) {
        failed_ = true;
        return kAudioErrWrite;
    }
    frames_ += frames;
    return 0;
}

// The destructor discards this result, so a client that must know whether the data was written
// calls close() itself.
OSStatus CafFileWriter::close() {
    if (!file_) return 0;
    bool ok = !failed_;
    if (ok) {
        std::vector<uint8_t> size;
        // 44100 stereo frames give 176404. After a failed write the size stays -1.
        putBE(size, 4 + frames_ * channels_ * 2, 8);  // the edit count and the samples
        ok = std::fseek(file_, dataSizeOffset_, SEEK_SET) == 0 && std::fwrite(size.data(), 1, 8, file_) == 8;
    }
    // fclose() stands first so that the file is closed even when the size could not be written; it
    // also flushes, so late write errors show here.
    ok = std::fclose(file_) == 0 && ok;
    file_ = nullptr;
    return ok ? 0 : kAudioErrWrite;
}

}  // namespace platform
