#include "platform/audio/AudioTypes.h"

#include <cctype>

namespace platform {

std::string statusText(OSStatus status) {
    uint32_t v = uint32_t(status);
    char c[4] = {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    bool printable = status != 0;
    for (char ch : c)
        if (!std::isprint(uint8_t(ch))) printable = false;
    if (printable) return std::string(c, 4);
    return std::to_string(status);
}

AudioStreamBasicDescription engineAudioFormat() {
    AudioStreamBasicDescription f;
    f.mSampleRate = kEngineSampleRate;
    f.mFormatID = kAudioFormatLinearPCM;
    f.mFormatFlags = kAudioFormatFlagIsSignedInteger | kAudioFormatFlagIsPacked;
    f.mBytesPerPacket = 4;
    f.mFramesPerPacket = 1;
    f.mBytesPerFrame = 4;
    f.mChannelsPerFrame = 2;
    f.mBitsPerChannel = 16;
    return f;
}

}  // namespace platform
