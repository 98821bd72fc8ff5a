// HeadphonesProtocol: what the two ends of the remote-headphones link share on the wire.
//
// One TCP connection carries packets both ways, each a 4-byte type word (0xE000 | type,
// big-endian: 00 00 E0 tt) and a body whose length follows from the type:
//   1 sync call        headphones -> mixer  8 bytes: the caller's time (double, little-endian)
//   2 sync response    mixer -> headphones  16 bytes: the call's 8 bytes echoed, the mixer's time
//   3 audio            mixer -> headphones  start time (double LE), L (uint32 BE), L ADPCM bytes
//   4 headphone status headphones -> mixer  int32 little-endian (1: closed by the user)
//   5 mixer status     mixer -> headphones  int32 big-endian (1: closed by the user, 2: reset)
// Times are seconds since 2001-01-01 on each device's own wall clock; the receiver measures the
// difference. The audio is 16-bit mono at 22050 Hz, ADPCMCodec blocks.
#pragma once

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "platform/foundation/Value.h"
#include "platform/net/NetError.h"

namespace headphones_protocol {

inline constexpr const char* kServiceType = "_kelvora-earphone._tcp.";
inline constexpr const char* kServiceDomain = "local.";
inline constexpr const char* kServiceNameFormat = "Headphones on %@";
inline constexpr const char* kErrorDomain = "kelvora";

enum PacketType : uint32_t {
    kSyncCall = 1,
    kSyncResponse = 2,
    kAudio = 3,
    kHeadphoneStatus = 4,
    kMixerStatus = 5,
};

inline constexpr uint32_t kTypeMarker = 0xE000;
// Values at or above this (after the marker bits are cleared) are not packet types.
inline constexpr uint32_t kTypeLimit = 255;
inline constexpr uint32_t kStatusClosedByUser = 1;
inline constexpr uint32_t kStatusResetAudioQueue = 2;

inline constexpr double kSampleRate = 22050.0;
inline constexpr uint32_t kMaxPacketBytes = 8192;  // audio header + block, and the receiver's buffer
inline constexpr uint32_t kAudioHeaderBytes = 12;

// The clock both ends stamp their sync calls and audio with: seconds since the reference date.
inline double nowSinceReferenceDate() { return platform::Date::now().secondsSinceReferenceDate; }
inline constexpr uint32_t kMaxChunkSamples = 4096;

inline void putBE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v >> 24);
    p[1] = uint8_t(v >> 16);
    p[2] = uint8_t(v >> 8);
    p[3] = uint8_t(v);
}
inline uint32_t getBE32(const uint8_t* p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}
inline void putLE32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
inline uint32_t getLE32(const uint8_t* p) {
    return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline void putLEDouble(uint8_t* p, double v) {
    uint64_t bits;
    std::memcpy(&bits, &v, 8);
    for (int i = 0; i < 8; ++i) p[i] = uint8_t(bits >> (8 * i));
}
inline double getLEDouble(const uint8_t* p) {
    uint64_t bits = 0;
    for (int i = 0; i < 8; ++i) bits |= uint64_t(p[i]) << (8 * i);
    double v;
    std::memcpy(&v, &bits, 8);
    return v;
}

inline void putTypeWord(uint8_t* p, uint32_t type) { putBE32(p, kTypeMarker | type); }
// The type a word names: the big-endian value with the marker bits cleared.
inline uint32_t typeOfWord(const uint8_t* p) { return getBE32(p) & ~kTypeMarker; }

// The socket errors that mean the far end has gone; other stream errors are ignored.
inline bool isDisconnectError(int code) {
    switch (code) {
    case ENOTCONN:
    case EPIPE:
    case ENETRESET:
    case ENETDOWN:
    case ECONNABORTED:
    case ECONNRESET:
    case ETIMEDOUT:
        return true;
    default:
        return false;
    }
}

inline const char* statusText(uint32_t status) { return status == kStatusClosedByUser ? "closed by the user" : "unknonwn"; }

inline platform::NetError makeError(int code, const std::string& description) {
    return platform::NetError{kErrorDomain, code, description};
}

}  // namespace headphones_protocol
