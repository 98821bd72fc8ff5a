// The header of an ID3v2 tag (its first ten bytes), read one way by every reader of the
// application: the audio reader that passes the tags a file begins with over, and the tag reader
// that walks their frames. A header whose size bytes are not syncsafe (a byte of 0x80 or more) is
// no header at all, as FFmpeg and TagLib read it.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>

namespace platform {

struct ID3v2Header {
    static constexpr int64_t kBytes = 10;
    unsigned version = 0;   // 2, 3, 4 (or a later one, which is still passed over whole)
    unsigned flags = 0;
    int64_t bodyBytes = 0;  // what the size field states: the frames, padding and extended header

    bool unsynchronised() const { return flags & 0x80; }
    bool extendedHeader() const { return flags & 0x40; }
    bool footer() const { return flags & 0x10; }
    // The whole tag as its header states it: header, body and footer.
    int64_t statedBytes() const { return kBytes + bodyBytes + (footer() ? kBytes : 0); }

    // The header in h[0..9], if it is one.
    static std::optional<ID3v2Header> read(const unsigned char* h) {
        if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) >= 0x80)
            return std::nullopt;
        ID3v2Header out;
        out.version = h[3];
        out.flags = h[5];
        out.bodyBytes = int64_t(h[6]) << 21 | int64_t(h[7]) << 14 | int64_t(h[8]) << 7 | h[9];
        return out;
    }
};

}  // namespace platform
