#include "platform/foundation/TagScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "platform/foundation/ID3v2Header.h"

namespace platform {

namespace {

// The most chunks or atoms walked at one level before the walk gives up (and FFmpeg sees the file).
constexpr int kMaxWalkedChunks = 65536;

uint64_t readBigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}
uint64_t readLittleEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool readAt(int fd, int64_t at, unsigned char* out, size_t bytes) {
    return at >= 0 && ::pread(fd, out, bytes, off_t(at)) == ssize_t(bytes);
}

// The frames of the ID3v2 tag at `at` (within `end`), counted up to kMaxTagEntries + 1.
int64_t id3Frames(int fd, int64_t at, int64_t end) {
    unsigned char h[ID3v2Header::kBytes];
    if (!readAt(fd, at, h, sizeof h)) return 0;
    const std::optional<ID3v2Header> tag = ID3v2Header::read(h);
    if (!tag || tag->version < 2 || tag->version > 4) return 0;
    const int64_t header = tag->version == 2 ? 6 : 10;
    int64_t pos = at + ID3v2Header::kBytes;
    end = std::min(end, pos + tag->bodyBytes);
    if (tag->version >= 3 && tag->extendedHeader() && readAt(fd, pos, h, 4))
        pos += tag->version == 3 ? int64_t(readBigEndian(h, 4)) + 4 : int64_t(h[0] & 0x7F) << 21 | (h[1] & 0x7F) << 14 | (h[2] & 0x7F) << 7 | (h[3] & 0x7F);
    int64_t frames = 0;
    while (frames <= kMaxTagEntries && pos + header <= end && readAt(fd, pos, h, size_t(header)) && h[0] != 0) {
        const int64_t length = tag->version == 2   ? int64_t(readBigEndian(h + 3, 3))
                               : tag->version == 3 ? int64_t(readBigEndian(h + 4, 4))
                                                   : int64_t(h[4] & 0x7F) << 21 | (h[5] & 0x7F) << 14 | (h[6] & 0x7F) << 7 | (h[7] & 0x7F);
        ++frames;
        pos += header + length;
    }
    return frames;
}

// The items of the MP4 metadata list ("ilst") under the atoms from `at` to `end`, looked for in
// moov, udta and meta; counted up to kMaxTagEntries + 1.
int64_t mp4Items(int fd, int64_t at, int64_t end, int depth) {
    unsigned char h[16];
    int64_t most = 0;
    for (int n = 0; n < kMaxWalkedChunks && at + 8 <= end && readAt(fd, at, h, 8); ++n) {
        int64_t size = int64_t(readBigEndian(h, 4)), header = 8;
        if (size == 1) {
            if (!readAt(fd, at + 8, h + 8, 8)) break;
            size = int64_t(std::min<uint64_t>(readBigEndian(h + 8, 8), uint64_t(INT64_MAX / 2)));
            header = 16;
        } else if (size == 0) {
            size = end - at;  // to the end
        }
        if (size < header) break;
        const int64_t bodyEnd = std::min(end, at + size);
        if (std::memcmp(h + 4, "ilst", 4) == 0) {
            int64_t items = 0;
            for (int64_t pos = at + header; items <= kMaxTagEntries && pos + 8 <= bodyEnd && readAt(fd, pos, h, 8); ++items) {
                const int64_t item = int64_t(readBigEndian(h, 4));
                if (item < 8) break;
                pos += item;
            }
            most = std::max(most, items);
        } else if (depth < 4 && (std::memcmp(h + 4, "moov", 4) == 0 || std::memcmp(h + 4, "udta", 4) == 0)) {
            most = std::max(most, mp4Items(fd, at + header, bodyEnd, depth + 1));
        } else if (depth < 4 && std::memcmp(h + 4, "meta", 4) == 0) {
            // An ISO meta box has a version and flags before its children; QuickTime's has none.
            unsigned char next[8];
            const bool quickTime = readAt(fd, at + header, next, 8) && std::memcmp(next + 4, "hdlr", 4) == 0;
            most = std::max(most, mp4Items(fd, at + header + (quickTime ? 0 : 4), bodyEnd, depth + 1));
        }
        at += size;
    }
    return most;
}

}  // namespace

LeadingID3v2Tags leadingID3v2Tags(const std::string& path) {
    constexpr int kMaxTags = 64;
    LeadingID3v2Tags out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return out;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        out.fileBytes = int64_t(st.st_size);
        unsigned char h[ID3v2Header::kBytes];
        for (int i = 0; i < kMaxTags && ::pread(fd, h, sizeof h, off_t(out.bytes)) == ssize_t(sizeof h); ++i) {
            const std::optional<ID3v2Header> header = ID3v2Header::read(h);
            if (!header) break;
            const int64_t next = out.bytes + header->statedBytes();
            if (next >= out.fileBytes) {
                out.fillTheFile = true;
                out.stated = header->statedBytes();
                break;
            }
            out.bytes = next;
        }
    }
    ::close(fd);
    return out;
}

std::string tagsOutOfProportion(const std::string& path, int64_t start) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    std::string why;
    struct stat st {};
    unsigned char h[32];
    auto tooMany = [&](int64_t count, const char* what) {
        if (count > kMaxTagEntries && why.empty())
            why = std::string("its ") + what + " holds more than " + std::to_string(kMaxTagEntries) +
                  " entries, a tag out of all proportion to any audio";
    };
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, start, h, 12)) {
        const int64_t end = int64_t(st.st_size);
        const bool aiff = std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0);
        const bool wave = std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0;
        if (aiff || wave) {
            int64_t at = start + 12;
            for (int n = 0; n < kMaxWalkedChunks && readAt(fd, at, h, 8); ++n) {
                const int64_t size = int64_t(aiff ? readBigEndian(h + 4, 4) : readLittleEndian(h + 4, 4));
                if (std::memcmp(h, "ID3 ", 4) == 0 || std::memcmp(h, "id3 ", 4) == 0)
                    tooMany(id3Frames(fd, at + 8, std::min(end, at + 8 + size)), aiff ? "AIFF's ID3 chunk" : "WAVE's ID3 chunk");
                at += 8 + size + (size & 1);
            }
        } else if (std::memcmp(h, "caff", 4) == 0) {
            int64_t at = start + 8;
            for (int n = 0; n < kMaxWalkedChunks && readAt(fd, at, h, 12); ++n) {
                const int64_t size = int64_t(readBigEndian(h + 4, 8));
                if (size < 0) break;  // a data chunk of unstated size runs to the end
                if (std::memcmp(h, "info", 4) == 0 && readAt(fd, at + 12, h + 12, 4))
                    tooMany(int64_t(readBigEndian(h + 12, 4)), "CAF's info chunk");
                if (size > end) break;
                at += 12 + size;
            }
        } else if (std::memcmp(h + 4, "ftyp", 4) == 0) {
            tooMany(mp4Items(fd, start, end, 0), "MP4 item list");
        } else if (std::memcmp(h, "fLaC", 4) == 0) {
            // Metadata blocks: a byte of type (and "last" in its top bit), 3 of length. A Vorbis
            // comment block (type 4) holds its vendor's length and text, then its count.
            int64_t at = start + 4;
            for (int n = 0; n < kMaxWalkedChunks && readAt(fd, at, h, 4); ++n) {
                const int64_t length = int64_t(readBigEndian(h + 1, 3));
                if ((h[0] & 0x7F) == 4 && readAt(fd, at + 4, h + 4, 4)) {
                    const int64_t vendor = int64_t(readLittleEndian(h + 4, 4));
                    if (vendor <= length - 8 && readAt(fd, at + 8 + vendor, h + 8, 4))
                        tooMany(int64_t(readLittleEndian(h + 8, 4)), "FLAC's Vorbis comment");
                }
                if (h[0] & 0x80) break;
                at += 4 + length;
            }
        } else if (std::memcmp(h, "OggS", 4) == 0) {
            // The comment header of a Vorbis or Opus stream comes second, within the first pages;
            // its vendor's length and text, then its count, sit at its start.
            std::string head(64 * 1024, '\0');
            const ssize_t got = ::pread(fd, head.data(), head.size(), off_t(start));
            head.resize(size_t(std::max<ssize_t>(got, 0)));
            for (const char* magic : {"\x03vorbis", "OpusTags"}) {
                const size_t found = head.find(magic, 0, 7 + (magic[0] == 'O'));
                if (found == std::string::npos) continue;
                const size_t at = found + 7 + (magic[0] == 'O');
                if (at + 4 > head.size()) continue;
                const auto* p = reinterpret_cast<const unsigned char*>(head.data());
                const uint64_t vendor = readLittleEndian(p + at, 4);
                if (vendor < head.size() && at + 4 + vendor + 4 <= head.size())
                    tooMany(int64_t(readLittleEndian(p + at + 4 + vendor, 4)), "Ogg stream's comment header");
            }
        }
        // An APE tag ends the file or stands before an ID3v1 tag; its footer counts its items.
        for (int64_t footer : {end - 32, end - 128 - 32})
            if (footer >= start && readAt(fd, footer, h, 32) && std::memcmp(h, "APETAGEX", 8) == 0)
                tooMany(int64_t(readLittleEndian(h + 16, 4)), "APE tag");
    }
    ::close(fd);
    return why;
}

}  // namespace platform
