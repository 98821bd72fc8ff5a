// The header of an ID3v2 tag (its first ten bytes) and the walk over its frames, read one way by
// every reader of the application: the audio reader that passes the tags a file begins with
// over, the walk that finds what a file's tags would cost (TagScan.h), and the tag reader that
// rebuilds a tag out of bounds. A header whose size bytes are not syncsafe (a byte of 0x80 or
// more) is no header at all, as FFmpeg and TagLib read it.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Numbers as ID3 tags (and the containers that hold them) write them.
inline uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
inline uint32_t syncSafe(const unsigned char* p) {
    return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F);
}

// Unsynchronised bytes as they were written: every 0xFF was followed by an inserted 0x00.
inline std::string withoutUnsynchronisation(std::string_view bytes) {
    std::string plain;
    plain.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size(); ++i) {
        plain += bytes[i];
        if (uint8_t(bytes[i]) == 0xFF && i + 1 < bytes.size() && bytes[i + 1] == 0) ++i;
    }
    return plain;
}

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
    // Whether its frames can be walked (a version this walk knows).
    bool walkable() const { return version >= 2 && version <= 4; }
    // A frame's header: 6 bytes in ID3v2.2, 10 after.
    size_t frameHeaderBytes() const { return version == 2 ? 6 : 10; }

    // The header in h[0..9], if it is one.
    static std::optional<ID3v2Header> read(const unsigned char* h) {
        if (std::memcmp(h, "ID3", 3) != 0 || h[3] == 0xFF || h[4] == 0xFF || (h[6] | h[7] | h[8] | h[9]) >= 0x80)
            return std::nullopt;
        ID3v2Header out;
        out.version = h[3];
        out.flags = h[5];
        out.bodyBytes = syncSafe(h + 6);
        return out;
    }

    // The frames of a body of this tag as they are read (what follows the header, as far as the
    // file holds it): whole-tag unsynchronisation undone (ID3v2.2 and 2.3; an ID3v2.4 tag's flag
    // only says its frames are each unsynchronised), the extended header passed over.
    std::string frames(std::string_view body) const {
        std::string plain = version <= 3 && unsynchronised() ? withoutUnsynchronisation(body) : std::string(body);
        size_t skip = 0;
        if (version >= 3 && extendedHeader() && plain.size() >= 4) {
            const auto* p = reinterpret_cast<const unsigned char*>(plain.data());
            skip = version == 3 ? size_t(bigEndian(p, 4)) + 4 : syncSafe(p);
        }
        return skip < plain.size() ? plain.substr(skip) : std::string();
    }
};

// One frame of an ID3v2 tag: its name and its bytes, header and data.
struct ID3v2Frame {
    std::string_view id;
    std::string_view bytes;
    std::string_view data() const { return bytes.substr(id.size() == 3 ? 6 : 10); }
};

// Calls fn(frame) for each frame of `frames` (ID3v2Header::frames) in order, up to padding (a
// zero byte where a name would begin), a frame running past the end, or fn answering false.
template <class Fn>
void forEachID3v2Frame(std::string_view frames, unsigned version, Fn&& fn) {
    const size_t header = version == 2 ? 6 : 10, idBytes = version == 2 ? 3 : 4;
    for (size_t at = 0; at + header <= frames.size() && frames[at] != 0;) {
        const auto* p = reinterpret_cast<const unsigned char*>(frames.data() + at);
        const size_t length = version == 2 ? size_t(bigEndian(p + 3, 3)) : version == 3 ? size_t(bigEndian(p + 4, 4)) : syncSafe(p + 4);
        if (length > frames.size() - at - header) return;
        if (!fn(ID3v2Frame{frames.substr(at, idBytes), frames.substr(at, header + length)})) return;
        at += header + length;
    }
}

}  // namespace platform
