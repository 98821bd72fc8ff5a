// Shared audio vocabulary of the platform layer: statuses, stream descriptions, time stamps and
// the engine audio format (16-bit signed interleaved stereo at 44100 Hz).
//
// Every audio call answers an OSStatus: 0 is success, anything else is a four-character code
// (statusText() prints it) or a small negative number passed through from a caller.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

using OSStatus = int32_t;

// 'abcd' packed big-endian, as the four-character codes of audio statuses are.
constexpr OSStatus fourCharCode(const char (&s)[5]) {
    return OSStatus((uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
                    (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3])));
}

// The four characters of a status when all of them are printable, else its decimal value.
std::string statusText(OSStatus status);
// For logs: the status's text and, for the statuses below, what it means:
// "!crt (a file could not be created)"; an unknown status is its statusText() alone.
std::string statusDescription(OSStatus status);

constexpr OSStatus kAudioNoErr = 0;
// Graph and backends.
constexpr OSStatus kAudioErrNotInitialized = fourCharCode("!ini");  // the graph is not initialised
constexpr OSStatus kAudioErrRunning = fourCharCode("run!");         // not allowed while rendering
constexpr OSStatus kAudioErrNoBackend = fourCharCode("!out");       // no output backend set
constexpr OSStatus kAudioErrDevice = fourCharCode("!dev");          // the sound device failed
constexpr OSStatus kAudioErrParam = fourCharCode("prm?");           // argument out of range
constexpr OSStatus kAudioErrDisposed = fourCharCode("dsp!");        // the graph was disposed
// Files.
constexpr OSStatus kAudioErrFileOpen = fourCharCode("!opn");       // missing or unreadable file
constexpr OSStatus kAudioErrUnsupported = fourCharCode("typ?");    // no decodable audio stream
constexpr OSStatus kAudioErrDecode = fourCharCode("!dec");         // decoder or converter failure
constexpr OSStatus kAudioErrRead = fourCharCode("!rd ");           // input/output error while reading
constexpr OSStatus kAudioErrSeek = fourCharCode("!sek");           // seek failed or out of range
constexpr OSStatus kAudioErrNotOpen = fourCharCode("!clo");        // no file is open
constexpr OSStatus kAudioErrCreate = fourCharCode("!crt");         // a file could not be created
constexpr OSStatus kAudioErrWrite = fourCharCode("!wrt");          // writing a file failed
constexpr OSStatus kAudioErrFileTooLarge = fourCharCode("2big");   // RIFF size limit reached
constexpr OSStatus kAudioErrOverflow = fourCharCode("ovfl");       // a ring had no room: frames dropped

// An audio stream description: sample rate, then the format's integer fields.
struct AudioStreamBasicDescription {
    double mSampleRate = 0;
    uint32_t mFormatID = 0;
    uint32_t mFormatFlags = 0;
    uint32_t mBytesPerPacket = 0;
    uint32_t mFramesPerPacket = 0;
    uint32_t mBytesPerFrame = 0;
    uint32_t mChannelsPerFrame = 0;
    uint32_t mBitsPerChannel = 0;
    uint32_t mReserved = 0;
    bool operator==(const AudioStreamBasicDescription&) const = default;
};
static_assert(sizeof(AudioStreamBasicDescription) == 40);

constexpr uint32_t kAudioFormatLinearPCM = fourCharCode("lpcm");
constexpr uint32_t kAudioFormatFlagIsSignedInteger = 4;
constexpr uint32_t kAudioFormatFlagIsPacked = 8;
constexpr uint32_t kAudioFormatFlagIsFloat = 1;

constexpr double kEngineSampleRate = 44100.0;
constexpr uint32_t kEngineChannels = 2;
constexpr uint32_t kEngineBytesPerFrame = 4;
// Largest frame count of one render cycle; larger device requests are sliced.
constexpr uint32_t kMaxFramesPerSlice = 4096;

// 16-bit signed interleaved stereo, 44100 Hz, flags 12 (signed integer | packed).
AudioStreamBasicDescription engineAudioFormat();

// Time stamp of one render cycle. Flags: 1 sample time valid, 2 host time valid.
//
// Host times are sample-counted: every backend takes the host time of a cycle as its anchor (the
// first cycle after a start, or after a discontinuity) and stamps each later cycle with the
// anchor plus the frames rendered since then at 44100 Hz (CycleHostTimes below), so consecutive
// cycles differ by exactly their frames / 44100 s, to the nanosecond, whatever the jitter of
// the thread that renders them. A backend re-anchors only on a start, after a stop, or at a real
// discontinuity: the device (or the null backend's schedule) falling so far behind that audio
// time was lost. The graph stamps the slices of a larger request by their frame offset in it.
constexpr uint32_t kAudioTimeStampSampleTimeValid = 1;
constexpr uint32_t kAudioTimeStampHostTimeValid = 2;
struct AudioTimeStamp {
    double mSampleTime = 0;  // frames rendered by the graph before this cycle
    uint64_t mHostTime = 0;  // host time (monotonic ns) of the cycle's first frame
    uint32_t mFlags = 0;
};

// Sample-counted host times of a backend's render cycles (see AudioTimeStamp). Used by one
// render thread at a time; no allocation, no lock.
class CycleHostTimes {
public:
    // The next cycle's first frame is at host time h; the count starts again from there.
    void reanchor(uint64_t h) {
        anchor_ = h;
        frames_ = 0;
        anchored_ = true;
    }
    // The next cycle re-anchors at whatever host time it is given.
    void restart() { anchored_ = false; }
    bool anchored() const { return anchored_; }
    // Host time of the next cycle's first frame.
    uint64_t next() const { return anchor_ + framesToNanos(frames_); }
    // Answers the host time of a cycle of `frames` frames and counts them.
    uint64_t take(uint32_t frames) {
        uint64_t t = next();
        frames_ += frames;
        return t;
    }
    // frames / 44100 s in nanoseconds, rounded down, exact for any count.
    static constexpr uint64_t framesToNanos(uint64_t frames) {
        return frames / 44100 * 1'000'000'000ull + frames % 44100 * 1'000'000'000ull / 44100;
    }

private:
    uint64_t anchor_ = 0;
    uint64_t frames_ = 0;
    bool anchored_ = false;
};

}  // namespace platform
