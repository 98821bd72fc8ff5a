/*
 * Turns status codes into log text and builds the engine's stream description. statusDescription()
 * extends the text from statusText() with a meaning where its table has one.
 */
#include "platform/audio/AudioTypes.h"

#include <cctype>

namespace platform {

std::string statusText(OSStatus status) {
    uint32_t v = uint32_t(status);
    char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    bool printable = status != 0;
    // One unprintable byte makes the whole status a number: 0x21637274 reads "!crt", while -50
    // contains 0xFF bytes and comes out as "-50". The cast keeps high bytes from reaching
    // isprint() as negative values, which it does not accept.
    for (char ch : c)
        if (!std::isprint(uint8_t(ch))) printable = false;
    if (printable) return std::string(c, 4);
    return std::to_string(status);
}

std::string statusDescription(OSStatus status) {
    struct Meaning {
        OSStatus status;
        const char* text;
    };
    static const Meaning meanings[] = {
        {kAudioErrNotInitialized, "the audio graph is not initialised"},
        {kAudioErrRunning, "not allowed while rendering"},
        {kAudioErrNoBackend, "no audio output is set"},
        {kAudioErrDevice, "the sound device failed"},
        {kAudioErrParam, "an argument is out of range"},
        {kAudioErrDisposed, "the audio graph was disposed"},
        {kAudioErrFileOpen, "the file is missing or unreadable"},
        {kAudioErrUnsupported, "no decodable audio stream"},
        {kAudioErrDecode, "the decoder failed"},
        {kAudioErrRead, "an input/output error while reading"},
        {kAudioErrSeek, "the seek failed"},
        {kAudioErrNotOpen, "no file is open"},
        {kAudioErrCreate, "the file could not be created"},
        {kAudioErrWrite, "writing the file failed"},
        {kAudioErrFileTooLarge, "the file reached the size limit of a WAVE file"},
        {kAudioErrOverflow, "frames were dropped: the ring had no room"},
    };
    // Codes absent from the table, such as the audio queue's, stay bare: "qbuf".
    std::string text = statusText(status);
    for (const Meaning& m : meanings)
        if (m.status == status) return text + " (" + m.text + ")";
    return text;
}

AudioStreamBasicDescription engineAudioFormat() {
    AudioStreamBasicDescription f;
    f.mSampleRate = kEngineSampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    // Two channels of 2 bytes make a 4-byte frame, and uncompressed audio has one frame per
    // packet. mReserved keeps its 0, which operator== compares too.
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    return f;
}

}  // namespace platform
