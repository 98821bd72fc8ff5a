#include "platform/media/TagReader.h"

#include <taglib/attachedpictureframe.h>
#include <taglib/fileref.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/textidentificationframe.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>
#include <taglib/wavfile.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Utf8.h"

namespace platform::media {

namespace {

std::string toUtf8(const TagLib::String& s) { return s.to8Bit(true); }

uint64_t bigEndian(const unsigned char* p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// More frames than this in an ID3v2 tag is a flood: TagLib makes an object of each frame (about
// 20 ms per thousand frames, several times that under a sanitizer), so 100,000 of them would hold
// an import for many seconds whatever it is asked. Such a tag is given to TagLib rebuilt with only
// the frames read here, which a walk over the frame headers finds in time in proportion to the
// tag's size.
constexpr size_t kMaxID3Frames = 4096;
constexpr size_t kSmallestFrame = 7;  // an ID3v2.2 header and one byte

uint32_t syncSafe(const unsigned char* p) { return uint32_t(p[0] & 0x7F) << 21 | uint32_t(p[1] & 0x7F) << 14 | uint32_t(p[2] & 0x7F) << 7 | (p[3] & 0x7F); }

// The file's leading ID3v2 tag, rebuilt with only the frames this reader uses, when it holds more
// than kMaxID3Frames frames; *tagEnd is where the original ends. Empty for any other file.
std::string rebuiltFloodedTag(const std::string& path, long* tagEnd) {
    static const std::set<std::string> kRead = {"TIT2", "TPE1", "TALB", "TCON", "TBPM", "APIC",
                                                "TT2",  "TP1",  "TAL",  "TCO",  "TBP",  "PIC"};
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    unsigned char h[10];
    if (!f || std::fread(h, 1, 10, f.get()) != 10 || std::memcmp(h, "ID3", 3) != 0 || h[3] < 2 || h[3] > 4) return {};
    const unsigned version = h[3];
    const uint32_t size = syncSafe(h + 6);
    if (size / kSmallestFrame <= kMaxID3Frames) return {};
    std::string body(size, '\0');
    body.resize(std::fread(body.data(), 1, size, f.get()));
    if (version <= 3 && (h[5] & 0x80)) {
        // A whole tag unsynchronised: every 0xFF was followed by an inserted 0x00.
        std::string plain;
        plain.reserve(body.size());
        for (size_t i = 0; i < body.size(); ++i) {
            plain += body[i];
            if (uint8_t(body[i]) == 0xFF && i + 1 < body.size() && body[i + 1] == 0) ++i;
        }
        body = std::move(plain);
    }
    size_t at = 0;
    if (version >= 3 && (h[5] & 0x40) && body.size() >= 4) {  // an extended header
        const auto* p = reinterpret_cast<const unsigned char*>(body.data());
        at = version == 3 ? size_t(bigEndian(p, 4)) + 4 : syncSafe(p);
    }
    const size_t header = version == 2 ? 6 : 10, idBytes = version == 2 ? 3 : 4;
    size_t frames = 0;
    std::string kept;
    while (at + header <= body.size() && body[at] != 0) {
        const auto* p = reinterpret_cast<const unsigned char*>(body.data() + at);
        const size_t length = version == 2 ? size_t(bigEndian(p + 3, 3)) : version == 3 ? size_t(bigEndian(p + 4, 4)) : syncSafe(p + 4);
        if (length > body.size() - at - header) break;
        ++frames;
        if (kRead.count(body.substr(at, idBytes))) kept.append(body, at, header + length);
        at += header + length;
    }
    if (frames <= kMaxID3Frames) return {};
    QV_LOG("the ID3 tag of \"%s\" holds %zu frames, more than %zu: only its title, artist, album, genre, tempo and "
           "picture frames are read",
           escapeControlCharacters(path.substr(path.find_last_of('/') + 1)).c_str(), frames, kMaxID3Frames);
    const size_t n = kept.size();
    const unsigned char out[10] = {'I', 'D', '3', uint8_t(version), 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
                                   uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
    *tagEnd = long(10 + size + ((version == 4 && (h[5] & 0x10)) ? 10 : 0));
    return std::string(reinterpret_cast<const char*>(out), 10) + kept;
}

// A file as TagLib reads it, with its leading tag replaced by other bytes: those first, then
// the file from the original tag's end. Read only.
class ReplacedTagStream : public TagLib::IOStream {
public:
    ReplacedTagStream(const std::string& path, std::string head, long tagEnd)
        : file_(path.c_str(), true), head_(head.data(), unsigned(head.size())), tagEnd_(tagEnd) {}
    TagLib::FileName name() const override { return file_.name(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        TagLib::ByteVector out;
        if (pos_ < long(head_.size())) {
            out = head_.mid(unsigned(pos_), unsigned(length));
            pos_ += long(out.size());
            length -= out.size();
        }
        if (length > 0 && pos_ >= long(head_.size())) {
            file_.seek(tagEnd_ + pos_ - long(head_.size()));
            TagLib::ByteVector rest = file_.readBlock(length);
            pos_ += long(rest.size());
            out.append(rest);
        }
        return out;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return file_.isOpen(); }
    void seek(long offset, Position p) override {
        const long base = p == Beginning ? 0 : p == Current ? pos_ : length();
        pos_ = std::clamp(base + offset, 0L, length());
    }
    long tell() const override { return pos_; }
    long length() override { return long(head_.size()) + std::max(0L, file_.length() - tagEnd_); }
    void truncate(long) override {}

private:
    TagLib::FileStream file_;
    TagLib::ByteVector head_;
    long tagEnd_ = 0;
    long pos_ = 0;
};

// An MP3 for TagLib: through a ReplacedTagStream when its tag is a flood, else none (TagLib opens
// the file itself).
std::unique_ptr<TagLib::IOStream> mp3Stream(const std::string& path) {
    long tagEnd = 0;
    std::string tag = rebuiltFloodedTag(path, &tagEnd);
    if (tag.empty()) return nullptr;
    return std::make_unique<ReplacedTagStream>(path, std::move(tag), tagEnd);
}

std::unique_ptr<TagLib::MPEG::File> openMP3(const std::string& path, TagLib::IOStream* stream, bool readProperties) {
    if (stream)
        return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), readProperties,
                                                    TagLib::AudioProperties::Average);
    return std::make_unique<TagLib::MPEG::File>(path.c_str(), readProperties, TagLib::AudioProperties::Average);
}

// A tempo text's number when it starts with one above zero.
std::optional<double> positiveNumber(const std::string& text) {
    char* end = nullptr;
    double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || !(v > 0)) return std::nullopt;
    return v;
}

// An ID3v2 text frame's text (see ID3Tags); none for other frames and empty texts.
std::optional<std::string> frameText(const TagLib::ID3v2::Frame* frame, unsigned tagVersion, bool bigEndianUtf16) {
    auto* text = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
    if (!text) return std::nullopt;
    const TagLib::String::Type encoding = text->textEncoding();
    if (encoding == TagLib::String::UTF16BE && !bigEndianUtf16) return std::nullopt;
    const TagLib::StringList fields = text->fieldList();
    std::string out;
    if (encoding == TagLib::String::Latin1 && tagVersion <= 3) {
        // As these tags have always been read: what comes before the first NUL, at most 1024 bytes.
        if (!fields.isEmpty()) {
            std::string latin1 = fields.front().to8Bit(false);
            out = latin1ToUtf8(std::string_view(latin1).substr(0, 1024));
        }
    } else {
        out = toUtf8(fields.toString(" "));
    }
    if (out.empty()) return std::nullopt;
    return out;
}

// An ID3v2.3 genre as it is written: TagLib hands out "(17)" as "17".
std::string genreText(const TagLib::StringList& fields) {
    std::string out;
    for (const auto& field : fields) {
        std::string f = toUtf8(field);
        bool number = !f.empty() && f.size() <= 3 && std::all_of(f.begin(), f.end(), [](char c) { return c >= '0' && c <= '9'; });
        out += number ? "(" + f + ")" : f;
    }
    return out;
}

}  // namespace

ID3Tags readID3Tags(const std::string& path, size_t maxPictureBytes, bool bigEndianUtf16) {
    static const char* const kTextFrames[] = {"TIT2", "TPE1", "TALB", "TCON", "TBPM"};
    ID3Tags tags;
    if (!files::isRegularFile(path)) return tags;  // a FIFO's open would wait for a writer
    std::unique_ptr<TagLib::IOStream> stream = mp3Stream(path);
    std::unique_ptr<TagLib::MPEG::File> opened = openMP3(path, stream.get(), false);
    TagLib::MPEG::File& file = *opened;
    if (!file.isValid()) return tags;
    if (TagLib::ID3v2::Tag* v2 = file.ID3v2Tag()) {
        const unsigned version = v2->header() ? v2->header()->majorVersion() : 4;
        const auto& frames = v2->frameListMap();
        for (const char* name : kTextFrames) {
            auto found = frames.find(TagLib::ByteVector(name, 4));
            if (found == frames.end()) continue;
            for (const TagLib::ID3v2::Frame* frame : found->second) {
                std::optional<std::string> text;
                auto* textFrame = dynamic_cast<const TagLib::ID3v2::TextIdentificationFrame*>(frame);
                if (textFrame && version <= 3 && std::string(name) == "TCON" &&
                    textFrame->textEncoding() == TagLib::String::Latin1) {
                    std::string genre = genreText(textFrame->fieldList());
                    if (!genre.empty()) text = genre;
                } else {
                    text = frameText(frame, version, bigEndianUtf16);
                }
                if (text) tags.texts[name].push_back(std::move(*text));
            }
        }
        if (auto pictures = frames.find("APIC"); pictures != frames.end()) {
            for (const TagLib::ID3v2::Frame* frame : pictures->second) {
                auto* picture = dynamic_cast<const TagLib::ID3v2::AttachedPictureFrame*>(frame);
                if (!picture) continue;
                tags.hasPicture = true;
                const TagLib::ByteVector bytes = picture->picture();
                if (bytes.size() > 0 && bytes.size() <= maxPictureBytes)
                    tags.pictures.emplace_back(bytes.data(), bytes.data() + bytes.size());
            }
        }
    }
    if (TagLib::ID3v1::Tag* v1 = file.ID3v1Tag()) {
        auto fill = [&](const char* name, const std::string& text) {
            if (!text.empty() && !tags.texts.count(name)) tags.texts[name].push_back(text);
        };
        fill("TIT2", toUtf8(v1->title()));
        fill("TPE1", toUtf8(v1->artist()));
        fill("TALB", toUtf8(v1->album()));
        if (unsigned genre = v1->genreNumber(); genre < 255) fill("TCON", "(" + std::to_string(genre) + ")");
    }
    return tags;
}

// A CAF file's "info" chunk (TagLib reads no CAF) holds a count, then NUL-terminated UTF-8 keys
// and values. A chunk over kMaxInfoBytes, or past the file's end, is not read; a text cut off by
// the chunk's end is dropped.
std::map<std::string, std::string> readCAFInfo(const std::string& path) {
    constexpr uint64_t kMaxInfoBytes = 1u << 20;
    constexpr int kMaxChunks = 4096;
    std::map<std::string, std::string> info;
    if (!files::isRegularFile(path)) return info;
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    unsigned char header[12];
    if (!f || std::fread(header, 1, 8, f.get()) != 8 || std::memcmp(header, "caff", 4) != 0) return info;
    for (int chunk = 0; chunk < kMaxChunks && std::fread(header, 1, 12, f.get()) == 12; ++chunk) {
        const int64_t size = int64_t(bigEndian(header + 4, 8));
        if (size < 0) break;  // a data chunk of unstated size runs to the end
        if (std::memcmp(header, "info", 4) != 0) {
            if (fseeko(f.get(), off_t(size), SEEK_CUR) != 0) break;
            continue;
        }
        if (uint64_t(size) < 4 || uint64_t(size) > kMaxInfoBytes) break;
        std::string body(size_t(size), '\0');
        if (std::fread(body.data(), 1, body.size(), f.get()) != body.size()) break;
        uint64_t entries = bigEndian(reinterpret_cast<const unsigned char*>(body.data()), 4);
        size_t at = 4;
        auto text = [&](std::string* out) {
            size_t end = body.find('\0', at);
            if (end == std::string::npos) return false;
            *out = body.substr(at, end - at);
            at = end + 1;
            return true;
        };
        for (uint64_t i = 0; i < entries; ++i) {
            std::string key, value;
            if (!text(&key) || !text(&value)) break;
            std::string checked;  // bytes that are no UTF-8 stand as U+FFFD
            for (char32_t c : decodeUtf8Lenient(value)) appendUtf8(checked, c);
            info.emplace(std::move(key), std::move(checked));
        }
        break;
    }
    return info;
}

std::string lowerExtension(const std::string& path) {
    auto slash = path.find_last_of('/');
    auto dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    std::string ext = path.substr(dot + 1);
    for (auto& c : ext) c = char(std::tolower(uint8_t(c)));
    return ext;
}

bool isMP3Path(const std::string& path) { return lowerExtension(path) == "mp3"; }

bool isMPEG4Path(const std::string& path) {
    std::string e = lowerExtension(path);
    return e == "m4a" || e == "mp4" || e == "m4v" || e == "m4p" || e == "m4b";
}

FileTags readFileTags(const std::string& path) {
    FileTags t;
    if (!files::isRegularFile(path)) return t;  // a FIFO's open would wait for a writer
    std::unique_ptr<TagLib::IOStream> stream = isMP3Path(path) ? mp3Stream(path) : nullptr;
    TagLib::FileRef ref = stream ? TagLib::FileRef(openMP3(path, stream.get(), true).release())
                                 : TagLib::FileRef(path.c_str(), true, TagLib::AudioProperties::Average);
    if (!ref.isNull() && ref.audioProperties()) {
        t.durationSec = ref.audioProperties()->lengthInMilliseconds() / 1000.0;
        t.audioChannels = ref.audioProperties()->channels();
    }
    if (isMP3Path(path)) {
        ID3Tags tags = readID3Tags(path, 0);
        auto first = [&](const char* name) -> std::string {
            auto found = tags.texts.find(name);
            return found == tags.texts.end() ? std::string() : found->second.front();
        };
        t.title = first("TIT2");
        t.artist = first("TPE1");
        t.albumTitle = first("TALB");
        t.genre = first("TCON");
        t.beatsPerMinute = positiveNumber(first("TBPM"));
        t.hasArtwork = tags.hasPicture;
    } else if (isMPEG4Path(path)) {
        TagLib::MP4::File file(path.c_str(), false);
        if (file.isValid() && file.tag()) {
            const auto& items = file.tag()->itemMap();
            auto text = [&](const char* code) -> std::string {
                auto it = items.find(TagLib::String(code, TagLib::String::Latin1));
                if (it == items.end()) return {};
                return toUtf8(it->second.toStringList().toString(""));
            };
            t.title = text("\xA9nam");
            t.artist = text("\xA9" "ART");
            t.albumTitle = text("\xA9" "alb");
            t.genre = text("\xA9gen");
            auto tmpo = items.find("tmpo");
            if (tmpo != items.end() && tmpo->second.toInt() > 0) t.beatsPerMinute = tmpo->second.toInt();
            auto covr = items.find("covr");
            t.hasArtwork = covr != items.end() && !covr->second.toCoverArtList().isEmpty();
        }
    }
    // Whatever the format-specific reader left empty comes from the generic tag.
    if (!ref.isNull() && ref.tag()) {
        if (t.title.empty()) t.title = toUtf8(ref.tag()->title());
        if (t.artist.empty()) t.artist = toUtf8(ref.tag()->artist());
        if (t.albumTitle.empty()) t.albumTitle = toUtf8(ref.tag()->album());
        if (t.genre.empty()) t.genre = toUtf8(ref.tag()->genre());
    }
    // A WAVE's generic tag is its ID3v2 chunk only; most programs (ffmpeg, sox, the desktop's
    // editors) write the RIFF INFO list instead, which fills what is still empty.
    if (auto* wave = ref.isNull() ? nullptr : dynamic_cast<TagLib::RIFF::WAV::File*>(ref.file());
        wave && wave->hasInfoTag()) {
        const TagLib::RIFF::Info::Tag* info = wave->InfoTag();
        if (t.title.empty()) t.title = toUtf8(info->title());
        if (t.artist.empty()) t.artist = toUtf8(info->artist());
        if (t.albumTitle.empty()) t.albumTitle = toUtf8(info->album());
        if (t.genre.empty()) t.genre = toUtf8(info->genre());
    }
    if (lowerExtension(path) == "caf") {
        auto info = readCAFInfo(path);
        auto fill = [&](std::string& field, const char* key) {
            if (auto found = info.find(key); field.empty() && found != info.end()) field = found->second;
        };
        fill(t.title, "title");
        fill(t.artist, "artist");
        fill(t.albumTitle, "album");
        fill(t.genre, "genre");
        if (auto tempo = info.find("tempo"); !t.beatsPerMinute && tempo != info.end())
            t.beatsPerMinute = positiveNumber(tempo->second);
    }
    return t;
}

std::optional<Data> readArtwork(const std::string& path, size_t maxBytes) {
    if (!files::isRegularFile(path)) return std::nullopt;
    if (isMP3Path(path)) {
        ID3Tags tags = readID3Tags(path, maxBytes);
        if (tags.pictures.empty()) return std::nullopt;
        return std::move(tags.pictures.front());
    }
    if (isMPEG4Path(path)) {
        TagLib::MP4::File file(path.c_str(), false);
        if (!file.isValid() || !file.tag()) return std::nullopt;
        const auto& items = file.tag()->itemMap();
        auto covr = items.find("covr");
        if (covr == items.end()) return std::nullopt;
        for (const auto& art : covr->second.toCoverArtList()) {
            auto bytes = art.data();
            if (bytes.size() > 0 && bytes.size() <= maxBytes) return Data(bytes.data(), bytes.data() + bytes.size());
        }
    }
    return std::nullopt;
}

}  // namespace platform::media
