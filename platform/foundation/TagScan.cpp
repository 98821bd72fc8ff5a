#include "platform/foundation/TagScan.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <map>
#include <string>

namespace platform {

namespace {

uint64_t readLittleEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = bytes - 1; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

bool readAt(int fd, int64_t at, unsigned char* out, size_t bytes) {
    return at >= 0 && ::pread(fd, out, bytes, off_t(at)) == ssize_t(bytes);
}

std::string megabytesOrKilobytes(size_t bytes) {
    return bytes >= (1u << 20) ? std::to_string(bytes >> 20) + " MB" : std::to_string(bytes >> 10) + " KB";
}

// zlib data inflated, no further than limit + 1 bytes: counted only (out null), or kept in *out.
// *whole: whether the data ended as zlib data ends, within the limit.
size_t inflateUpTo(std::string_view data, size_t limit, std::string* out, bool* whole = nullptr) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return 0;
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = uInt(std::min<size_t>(data.size(), UINT32_MAX));
    unsigned char buffer[16384];
    size_t total = 0;
    int r = Z_OK;
    while (r == Z_OK && total <= limit) {
        z.next_out = buffer;
        z.avail_out = sizeof buffer;
        r = inflate(&z, Z_NO_FLUSH);
        const size_t got = sizeof buffer - z.avail_out;
        if (out) out->append(reinterpret_cast<const char*>(buffer), std::min(got, limit + 1 - std::min(total, limit + 1)));
        total += got;
    }
    if (whole) *whole = r == Z_STREAM_END && total <= limit;
    inflateEnd(&z);
    return total;
}

// A frame's data as its fields are read: past its group, encryption and length bytes, its own
// unsynchronisation undone (ID3v2.4). *compressed: whether the data is zlib's. False for an
// encrypted frame (which no reader reads) or one too short for what its flags state.
bool frameData(unsigned version, const ID3v2Frame& frame, std::string* plain, std::string_view* data, bool* compressed) {
    *data = frame.data();
    *compressed = false;
    if (version < 3) return true;
    const uint8_t flags = uint8_t(frame.bytes[9]);
    size_t skip = 0;
    if (version == 3) {
        if (flags & 0x40) return false;
        *compressed = flags & 0x80;
        skip = (*compressed ? 4 : 0) + ((flags & 0x20) ? 1 : 0);  // the inflated size, a group
    } else {
        if (flags & 0x04) return false;
        *compressed = flags & 0x08;
        skip = ((flags & 0x40) ? 1 : 0) + ((flags & 0x01) ? 4 : 0);  // a group, the data length
    }
    if (data->size() < skip) return false;
    data->remove_prefix(skip);
    if (version == 4 && (flags & 0x02)) *data = *plain = withoutUnsynchronisation(*data);
    return true;
}

bool isChapterFrame(std::string_view id) { return id == "CHAP" || id == "CTOC"; }
bool isPictureFrame(std::string_view id) { return id == "APIC" || id == "PIC" || id == "GEOB" || id == "GEO" || isChapterFrame(id); }

// Why a frame at `depth` of chapter nesting is out of bounds (see id3FrameOutOfBounds): its own
// size, then the frames a chapter frame holds, one level down.
std::string frameOutOfBounds(unsigned version, const ID3v2Frame& frame, int depth, size_t* inflated) {
    const size_t bound = isPictureFrame(frame.id) ? kMaxID3PictureFrameBytes : kMaxID3TextFrameBytes;
    const size_t bytes = inflatedID3FrameBytes(version, frame, bound);
    if (bytes > bound) return "it inflates to more than " + megabytesOrKilobytes(bound);
    *inflated += bytes;
    if (!isChapterFrame(frame.id)) return {};
    if (depth > kMaxChapterDepth)
        return "its chapter frames nest more than " + std::to_string(kMaxChapterDepth) + " deep";
    std::string plain, inflatedData;
    std::string_view data;
    bool compressed = false;
    if (!frameData(version, frame, &plain, &data, &compressed)) return {};
    if (compressed) {
        inflateUpTo(data, bound, &inflatedData);
        data = inflatedData;
    }
    // A chapter: its element's name, then its start and end times and offsets. A table of
    // contents: its element's name, flags, a count of its children's names, those names.
    size_t at = data.find('\0');
    if (at == std::string_view::npos) return {};
    ++at;
    if (frame.id == "CHAP") {
        at += 16;
    } else {
        if (at + 2 > data.size()) return {};
        unsigned children = uint8_t(data[at + 1]);
        at += 2;
        for (; children > 0 && at < data.size(); --children) {
            const size_t end = data.find('\0', at);
            at = end == std::string_view::npos ? data.size() : end + 1;
        }
    }
    if (at >= data.size()) return {};
    std::string why;
    forEachID3v2Frame(data.substr(at), version, [&](const ID3v2Frame& inner) {
        why = frameOutOfBounds(version, inner, depth + 1, inflated);
        return why.empty();
    });
    return why;
}

// The entries of the tags of each kind in a file, summed over its chunks, and why its tags are
// out of all proportion once one is.
struct Tally {
    std::map<std::string, int64_t> entries;  // by the kind's name in words ("AIFF's ID3 chunk")
    std::string why;
    void add(const std::string& kind, int64_t count) {
        if ((entries[kind] += count) > kMaxTagEntries && why.empty())
            why = "its " + kind + " holds more than " + std::to_string(kMaxTagEntries) +
                  " entries, a tag out of all proportion to any audio";
    }
    void refuse(std::string reason) {
        if (why.empty()) why = std::move(reason);
    }
};

// The ID3v2 tag at `at` (within `end`) of a chunk of `kind`: its frames counted, each frame's
// bounds kept.
void id3Tag(int fd, int64_t at, int64_t end, const std::string& kind, Tally& tally) {
    unsigned char h[ID3v2Header::kBytes];
    if (!readAt(fd, at, h, sizeof h)) return;
    const std::optional<ID3v2Header> tag = ID3v2Header::read(h);
    if (!tag || !tag->walkable()) return;
    const int64_t bytes = std::max<int64_t>(0, std::min(end, at + ID3v2Header::kBytes + tag->bodyBytes) - at - ID3v2Header::kBytes);
    if (bytes > kMaxID3TagBytes) {
        tally.refuse("its " + kind + " holds a tag of more than " + megabytesOrKilobytes(size_t(kMaxID3TagBytes)));
        return;
    }
    std::string body(size_t(bytes), '\0');
    if (!readAt(fd, at + ID3v2Header::kBytes, reinterpret_cast<unsigned char*>(body.data()), body.size())) return;
    const std::string frames = tag->frames(body);
    int64_t count = 0;
    size_t inflated = 0;
    forEachID3v2Frame(frames, tag->version, [&](const ID3v2Frame& frame) {
        ++count;
        if (std::string why = frameOutOfBounds(tag->version, frame, 1, &inflated); !why.empty()) {
            tally.refuse("a " + std::string(frame.id) + " frame of its " + kind + " is out of bounds: " + why);
            return false;
        }
        if (inflated > kMaxID3InflatedBytes) {
            tally.refuse("the frames of its " + kind + " inflate to more than " + megabytesOrKilobytes(kMaxID3InflatedBytes));
            return false;
        }
        return count <= kMaxTagEntries;
    });
    tally.add(kind, count);
}

// Calls fn(id, body's offset, body's size) for each chunk of an AIFF (`aiff`) or a WAVE whose form
// begins at `start`, until fn answers false or the file ends; false when the walk stopped at
// kMaxWalkedChunks.
template <class Fn>
bool walkChunks(int fd, int64_t start, bool aiff, Fn&& fn) {
    unsigned char h[8];
    int64_t at = start + 12;
    for (int n = 0; n < kMaxWalkedChunks; ++n) {
        if (!readAt(fd, at, h, 8)) return true;
        const int64_t size = int64_t(aiff ? bigEndian(h + 4, 4) : readLittleEndian(h + 4, 4));
        if (!fn(std::string_view(reinterpret_cast<const char*>(h), 4), at + 8, size)) return true;
        at += 8 + size + (size & 1);
    }
    return false;
}

// The form of an AIFF or a WAVE in the 12 bytes at its start: "AIFF", "WAVE" or neither ("").
std::string_view formOf(const unsigned char* h) {
    if (std::memcmp(h, "FORM", 4) == 0 && (std::memcmp(h + 8, "AIFF", 4) == 0 || std::memcmp(h + 8, "AIFC", 4) == 0))
        return "AIFF";
    if (std::memcmp(h, "RIFF", 4) == 0 && std::memcmp(h + 8, "WAVE", 4) == 0) return "WAVE";
    return {};
}

bool isID3Chunk(std::string_view id) { return id == "ID3 " || id == "id3 "; }

// The atoms of an MP4 from `at` to `end`, `depth` levels down: the containers TagLib walks (by
// recursion) walked here, their depth and the atoms counted, and the items of every metadata
// list ("ilst") summed.
struct MP4Walk {
    int fd;
    int64_t atoms = 0;
    int64_t items = 0;
    bool tooDeep = false;
    bool tooMany = false;
    std::map<std::string, std::string>* texts = nullptr;  // the texts of mp4ItemTexts, when asked for
};

// The first data of the item at `at` (`size` bytes) when it is one of mp4ItemTexts's texts.
void readItemText(MP4Walk& w, int64_t at, int64_t size) {
    unsigned char h[24];
    if (!readAt(w.fd, at, h, 24) || std::memcmp(h + 12, "data", 4) != 0) return;
    const std::string name(reinterpret_cast<const char*>(h + 4), 4);
    if (name != "\xA9nam" && name != "\xA9" "ART" && name != "\xA9" "alb" && name != "\xA9gen") return;
    const int64_t data = std::min<int64_t>(int64_t(bigEndian(h + 8, 4)), size - 8);
    std::string text(size_t(std::clamp<int64_t>(data - 16, 0, int64_t(kMaxID3TextFrameBytes))), '\0');
    if (readAt(w.fd, at + 24, reinterpret_cast<unsigned char*>(text.data()), text.size())) w.texts->emplace(name, std::move(text));
}
void walkAtoms(MP4Walk& w, int64_t at, int64_t end, int depth) {
    static const char* const kContainers[] = {"moov", "udta", "mdia", "meta", "ilst", "stbl",
                                               "minf", "moof", "traf", "trak", "stsd"};
    unsigned char h[16];
    while (!w.tooDeep && !w.tooMany && at + 8 <= end && readAt(w.fd, at, h, 8)) {
        if (++w.atoms > kMaxAtoms) {
            w.tooMany = true;
            return;
        }
        int64_t size = int64_t(bigEndian(h, 4)), header = 8;
        if (size == 1) {
            if (!readAt(w.fd, at + 8, h + 8, 8)) return;
            size = int64_t(std::min<uint64_t>(bigEndian(h + 8, 8), uint64_t(INT64_MAX / 4)));
            header = 16;
        } else if (size == 0) {
            size = end - at;  // to the end
        }
        if (size < header) return;
        const int64_t bodyEnd = std::min(end, at + size);
        const std::string_view name(reinterpret_cast<const char*>(h + 4), 4);
        if (name == "ilst") {
            for (int64_t pos = at + header; !w.tooMany && pos + 8 <= bodyEnd && readAt(w.fd, pos, h, 8); ++w.items) {
                const int64_t item = int64_t(bigEndian(h, 4));
                if (item < 8 || w.items > kMaxTagEntries) break;
                w.tooMany = ++w.atoms > kMaxAtoms;
                if (w.texts) readItemText(w, pos, std::min(item, bodyEnd - pos));
                pos += item;
            }
        } else if (std::find(std::begin(kContainers), std::end(kContainers), name) != std::end(kContainers)) {
            if (depth + 1 > kMaxAtomDepth) {
                w.tooDeep = true;
                return;
            }
            int64_t skip = 0;
            if (name == "stsd") {
                skip = 8;  // a version, flags and a count
            } else if (name == "meta") {
                // An ISO meta box has a version and flags before its children; QuickTime's has none.
                unsigned char next[8];
                skip = readAt(w.fd, at + header, next, 8) && std::memcmp(next + 4, "hdlr", 4) == 0 ? 0 : 4;
            }
            walkAtoms(w, at + header + skip, bodyEnd, depth + 1);
        }
        at += size;
    }
}

// Whether the bytes look like an MP4 atom's header: a size, then a name of four printable characters.
bool looksLikeAtom(const unsigned char* h) {
    const uint64_t size = bigEndian(h, 4);
    return (size == 1 || size >= 8) && std::all_of(h + 4, h + 8, [](unsigned char c) { return c >= 0x20 && c < 0x7F; });
}

// The Vorbis or Opus comment header of an Ogg stream (the first stream's second packet),
// reassembled from its pages, its first `limit` bytes at most.
std::string oggCommentPacket(int fd, int64_t start, int64_t end, size_t limit) {
    std::string packet;
    int packets = 0;
    unsigned char h[27 + 255];
    uint32_t serial = 0;
    for (int64_t at = start; at + 27 <= end && packets < 2 && readAt(fd, at, h, 27) && std::memcmp(h, "OggS", 4) == 0;) {
        const uint32_t pageSerial = uint32_t(readLittleEndian(h + 14, 4));
        const unsigned segments = h[26];
        if (at == start) serial = pageSerial;
        if (!readAt(fd, at + 27, h + 27, segments)) break;
        int64_t body = at + 27 + segments;
        at = body;
        for (unsigned s = 0; s < segments; ++s) at += h[27 + s];
        if (pageSerial != serial) continue;
        for (unsigned s = 0; s < segments && packets < 2; ++s) {
            const unsigned lace = h[27 + s];
            if (packets == 1 && packet.size() < limit) {
                std::string part(lace, '\0');
                if (!readAt(fd, body, reinterpret_cast<unsigned char*>(part.data()), lace)) return packet;
                packet += part;
            }
            body += lace;
            if (lace < 255) ++packets;
        }
    }
    return packet;
}

// The length of the signature an Ogg comment packet begins with; 0 for none.
size_t oggCommentMagic(std::string_view packet) {
    for (std::string_view magic : {std::string_view("\x03vorbis", 7), std::string_view("OpusTags", 8)})
        if (packet.substr(0, magic.size()) == magic) return magic.size();
    return 0;
}

void oggComments(int fd, int64_t start, int64_t end, Tally& tally) {
    const std::string packet = oggCommentPacket(fd, start, end, 16 + kMaxVorbisVendorBytes);
    const auto* p = reinterpret_cast<const unsigned char*>(packet.data());
    const size_t magic = oggCommentMagic(packet);
    if (magic == 0 || packet.size() < magic + 4) return;
    const uint64_t vendor = readLittleEndian(p + magic, 4);
    if (vendor > kMaxVorbisVendorBytes) {
        tally.refuse("its Ogg stream's comment header states a vendor text of " + std::to_string(vendor) +
                     " bytes, more than any encoder writes");
    } else if (magic + 4 + vendor + 4 <= packet.size()) {
        tally.add("Ogg stream's comment header", int64_t(readLittleEndian(p + magic + 4 + vendor, 4)));
    }
}

// The entries of a Vorbis comment (its vendor's length and text, a count, then each entry's
// length and text), as far as `body` holds them, each cut at kMaxID3TextFrameBytes.
std::vector<std::string> vorbisEntries(std::string_view body) {
    std::vector<std::string> out;
    const auto* p = reinterpret_cast<const unsigned char*>(body.data());
    if (body.size() < 8) return out;
    uint64_t at = 4 + readLittleEndian(p, 4);
    if (at + 4 > body.size()) return out;
    const uint64_t count = std::min<uint64_t>(readLittleEndian(p + at, 4), uint64_t(kMaxTagEntries));
    at += 4;
    for (uint64_t i = 0; i < count && at + 4 <= body.size(); ++i) {
        const uint64_t length = readLittleEndian(p + at, 4);
        at += 4;
        if (length > body.size() - at) break;
        out.emplace_back(body.substr(at, std::min<uint64_t>(length, kMaxID3TextFrameBytes)));
        at += length;
    }
    return out;
}

}  // namespace

size_t inflatedID3FrameBytes(unsigned version, const ID3v2Frame& frame, size_t limit) {
    std::string plain;
    std::string_view data;
    bool compressed = false;
    if (!frameData(version, frame, &plain, &data, &compressed) || !compressed) return 0;
    return inflateUpTo(data, limit, nullptr);
}

std::optional<std::string> id3FrameFields(unsigned version, const ID3v2Frame& frame, size_t limit) {
    std::string plain, fields;
    std::string_view data;
    bool compressed = false, whole = false;
    if (!frameData(version, frame, &plain, &data, &compressed)) return std::nullopt;
    if (!compressed) return data.size() <= limit ? std::optional<std::string>(std::string(data)) : std::nullopt;
    inflateUpTo(data, limit, &fields, &whole);
    return whole ? std::optional<std::string>(std::move(fields)) : std::nullopt;
}

std::string id3FrameOutOfBounds(unsigned version, const ID3v2Frame& frame, size_t* inflated) {
    return frameOutOfBounds(version, frame, 1, inflated);
}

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

std::optional<ID3Chunk> id3ChunkOf(const std::string& path, int64_t start) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    std::optional<ID3Chunk> found;
    struct stat st {};
    unsigned char h[12];
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, start, h, 12) && !formOf(h).empty()) {
        walkChunks(fd, start, formOf(h) == "AIFF", [&](std::string_view id, int64_t at, int64_t size) {
            if (isID3Chunk(id)) found = ID3Chunk{at, std::max<int64_t>(0, std::min<int64_t>(size, int64_t(st.st_size) - at))};
            return !found;
        });
    }
    ::close(fd);
    return found;
}

std::map<std::string, std::string> mp4ItemTexts(const std::string& path) {
    std::map<std::string, std::string> texts;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return texts;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        MP4Walk w{fd};
        w.texts = &texts;
        walkAtoms(w, 0, int64_t(st.st_size), 0);
    }
    ::close(fd);
    return texts;
}

std::vector<std::string> vorbisComments(const std::string& path, int64_t start) {
    constexpr size_t kMaxCommentBytes = 1u << 20;
    std::vector<std::string> out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return out;
    struct stat st {};
    unsigned char h[8];
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, start, h, 4)) {
        if (std::memcmp(h, "fLaC", 4) == 0) {
            int64_t at = start + 4;
            for (int n = 0; n < kMaxWalkedChunks && readAt(fd, at, h, 4); ++n) {
                const int64_t length = int64_t(bigEndian(h + 1, 3));
                if ((h[0] & 0x7F) == 4) {
                    std::string body(size_t(std::min<int64_t>(length, int64_t(kMaxCommentBytes))), '\0');
                    if (readAt(fd, at + 4, reinterpret_cast<unsigned char*>(body.data()), body.size())) out = vorbisEntries(body);
                    break;
                }
                if (h[0] & 0x80) break;
                at += 4 + length;
            }
        } else if (std::memcmp(h, "OggS", 4) == 0) {
            const std::string packet = oggCommentPacket(fd, start, int64_t(st.st_size), kMaxCommentBytes);
            if (const size_t magic = oggCommentMagic(packet)) out = vorbisEntries(std::string_view(packet).substr(magic));
        }
    }
    ::close(fd);
    return out;
}

std::string tagsOutOfProportion(const std::string& path, int64_t start) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return {};
    Tally tally;
    struct stat st {};
    unsigned char h[32];
    const std::string tooManyChunks = "it holds more than " + std::to_string(kMaxWalkedChunks) + " chunks";
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && readAt(fd, start, h, 12)) {
        const int64_t end = int64_t(st.st_size);
        if (const std::string_view form = formOf(h); !form.empty()) {
            const std::string kind = std::string(form) + "'s ID3 chunk";
            const bool walked = walkChunks(fd, start, form == "AIFF", [&](std::string_view id, int64_t at, int64_t size) {
                if (isID3Chunk(id)) id3Tag(fd, at, std::min(end, at + size), kind, tally);
                return tally.why.empty();
            });
            if (!walked) tally.refuse(tooManyChunks);
        } else if (std::memcmp(h, "caff", 4) == 0) {
            int64_t at = start + 8;
            int n = 0;
            for (; n < kMaxWalkedChunks && tally.why.empty() && readAt(fd, at, h, 12); ++n) {
                const int64_t size = int64_t(bigEndian(h + 4, 8));
                if (size < 0) break;  // a data chunk of unstated size runs to the end
                if (std::memcmp(h, "info", 4) == 0 && readAt(fd, at + 12, h + 12, 4))
                    tally.add("CAF's info chunk", int64_t(bigEndian(h + 12, 4)));
                if (size > end) break;
                at += 12 + size;
            }
            if (n == kMaxWalkedChunks) tally.refuse(tooManyChunks);
        } else if (std::memcmp(h, "fLaC", 4) == 0) {
            // Metadata blocks: a byte of type (and "last" in its top bit), 3 of length. A Vorbis
            // comment block (type 4) holds its vendor's length and text, then its count.
            int64_t at = start + 4;
            int n = 0;
            for (; n < kMaxWalkedChunks && tally.why.empty() && readAt(fd, at, h, 4); ++n) {
                const int64_t length = int64_t(bigEndian(h + 1, 3));
                if ((h[0] & 0x7F) == 4 && readAt(fd, at + 4, h + 4, 4)) {
                    const int64_t vendor = int64_t(readLittleEndian(h + 4, 4));
                    if (vendor <= length - 8 && readAt(fd, at + 8 + vendor, h + 8, 4))
                        tally.add("FLAC's Vorbis comment", int64_t(readLittleEndian(h + 8, 4)));
                }
                if (h[0] & 0x80) break;
                at += 4 + length;
            }
            if (n == kMaxWalkedChunks) tally.refuse(tooManyChunks);
        } else if (std::memcmp(h, "OggS", 4) == 0) {
            oggComments(fd, start, end, tally);
        } else if (looksLikeAtom(h)) {
            // An MP4, whether or not it begins with its file type (TagLib and FFmpeg read it either way).
            MP4Walk w{fd};
            walkAtoms(w, start, end, 0);
            if (w.tooDeep)
                tally.refuse("its MP4 atoms nest more than " + std::to_string(kMaxAtomDepth) + " deep, deeper than any real file's");
            if (w.tooMany) tally.refuse("it holds more than " + std::to_string(kMaxAtoms) + " MP4 atoms");
            tally.add("MP4 item list", w.items);
        }
        // An APE tag ends the file or stands before an ID3v1 tag; its footer counts its items.
        for (int64_t footer : {end - 32, end - 128 - 32})
            if (footer >= start && readAt(fd, footer, h, 32) && std::memcmp(h, "APETAGEX", 8) == 0)
                tally.add("APE tag", int64_t(readLittleEndian(h + 16, 4)));
    }
    ::close(fd);
    return tally.why;
}

}  // namespace platform
