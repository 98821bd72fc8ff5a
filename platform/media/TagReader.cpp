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
#include <taglib/tbytevectorstream.h>
#include <taglib/tfilestream.h>
#include <taglib/tiostream.h>
#include <taglib/wavfile.h>

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/foundation/Files.h"
#include "platform/foundation/ID3v2Header.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/TagScan.h"
#include "platform/foundation/Utf8.h"

namespace platform::media {

namespace {

// TagLib's text as UTF-8 every reader takes. TagLib holds UTF-16 text as its code units, and a
// lone surrogate among them would lose the whole text in its own conversion: it reads U+FFFD here.
std::string toUtf8(const TagLib::String& s) {
    const std::wstring units = s.toWString();
    std::string out;
    out.reserve(units.size());
    for (size_t i = 0; i < units.size(); ++i) {
        const char32_t unit = char32_t(units[i]);
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] < 0xE000) {
            appendUtf8(out, 0x10000 + ((unit - 0xD800) << 10) + (char32_t(units[++i]) - 0xDC00));
        } else {
            appendUtf8(out, unit);  // a lone surrogate as U+FFFD
        }
    }
    return out;
}

// The most characters a tag's text keeps, whatever its format or field: a title of megabytes
// would be carried in every list and library save.
constexpr size_t kMaxTagTextChars = 1024;

}  // namespace

// A tag's text as it is kept: checked UTF-8, its control characters spaces, cut after
// kMaxTagTextChars characters, which the log says once.
std::string keptTagText(std::string text, const std::string& field, const std::string& path) {
    {
        std::string checked;
        checked.reserve(text.size());
        for (char32_t c : decodeUtf8Lenient(text))
            appendUtf8(checked, c < 0x20 || c == 0x7F || (c >= 0x80 && c < 0xA0) ? U' ' : c);
        text = std::move(checked);
    }
    size_t chars = 0, at = 0;
    for (; at < text.size(); ++at)
        if ((uint8_t(text[at]) & 0xC0) != 0x80 && chars++ == kMaxTagTextChars) break;
    if (at == text.size()) return text;
    QV_LOG("the %s of \"%s\" is %zu bytes long: only its first %zu characters are kept", field.c_str(),
           escapeControlCharacters(path.substr(path.find_last_of('/') + 1)).c_str(), text.size(), kMaxTagTextChars);
    text.resize(at);
    return text;
}

namespace {

// A field's text as it is kept (keptTagText), in place.
void keepTagText(std::string& text, const char* field, const std::string& path) { text = keptTagText(std::move(text), field, path); }

// More frames than this in an ID3v2 tag is a flood: TagLib makes an object of each frame (about
// 20 ms per thousand frames, several times that under a sanitizer), so 100,000 of them would hold
// an import for many seconds whatever it is asked. Such a tag is given to TagLib rebuilt with only
// the frames read here, which a walk over the frame headers finds in time in proportion to the
// tag's size.
constexpr size_t kMaxID3Frames = 4096;
// What the rebuilt tag keeps of the frames read here: so many of each kind (a tag of 400,000
// titles would otherwise cost gigabytes in TagLib's objects), none larger than its bound
// (TagScan.h), whether stored so or inflated to so (a compressed frame of a few hundred kilobytes
// can inflate to hundreds of megabytes). A tag with more frames, more of one kind, a frame of any
// kind out of its bounds (TagLib inflates every frame, and reads chapters by recursion), or frames
// inflating to more than they may in all, is rebuilt.
constexpr size_t kMaxSameFrames = 16;

// A text frame read here whose UTF-8 text holds bytes that are no UTF-8 (TagLib would drop the
// whole text), written anew with U+FFFD for them, stored as it is (a compressed or unsynchronised
// frame inflated or restored first, its flags then cleared); none for any other frame, or one that
// cannot be read (encrypted, or data that does not inflate: TagLib passes it over as well).
std::optional<std::string> mendedTextFrame(unsigned version, const ID3v2Frame& frame) {
    if (frame.id[0] != 'T' || frame.id == "TXXX" || frame.id == "TXX") return std::nullopt;
    std::optional<std::string> fields;
    if (version >= 3 && frame.bytes[9] != 0 && !(fields = id3FrameFields(version, frame, kMaxID3TextFrameBytes)))
        return std::nullopt;
    const std::string_view data = fields ? std::string_view(*fields) : frame.data();
    if (data.empty() || data[0] != 3) return std::nullopt;
    const std::string text = checkedUtf8(data.substr(1));
    if (text == data.substr(1)) return std::nullopt;
    const size_t n = 1 + text.size();
    std::string out(frame.id);
    if (version == 2) {
        for (int shift : {16, 8, 0}) out += char(n >> shift & 0xFF);
    } else {
        for (int shift : {24, 16, 8, 0})
            out += version == 3 ? char(n >> shift & 0xFF) : char(n >> (shift / 8 * 7) & 0x7F);
        out += frame.bytes[8];
        out += '\0';
    }
    return out + '\3' + text;
}

// An ID3v2 tag (its header, and its body as far as the file holds it) rebuilt with only the frames
// this reader uses, when it is out of the bounds above or one of those frames is mended
// (mendedTextFrame); empty when it is read as it is. The log says what is not read.
std::string rebuiltTag(const ID3v2Header& tag, std::string_view body, const std::string& path) {
    static const std::set<std::string_view> kRead = {"TIT2", "TPE1", "TALB", "TCON", "TBPM", "APIC",
                                                     "TT2",  "TP1",  "TAL",  "TCO",  "TBP",  "PIC"};
    if (!tag.walkable()) return {};
    const unsigned version = tag.version;
    const std::string frames = tag.frames(body);
    size_t count = 0, tooMany = 0, tooLarge = 0, tooDeep = 0, mended = 0, inflated = 0;
    std::map<std::string_view, size_t> seen;
    std::string kept;
    forEachID3v2Frame(frames, version, [&](const ID3v2Frame& frame) {
        ++count;
        const size_t before = inflated;
        const std::string why = id3FrameOutOfBounds(version, frame, &inflated);
        const bool picture = frame.id == "APIC" || frame.id == "PIC";
        const size_t limit = picture ? kMaxID3PictureFrameBytes : kMaxID3TextFrameBytes;
        if (!why.empty() || inflated > kMaxID3InflatedBytes) {
            ++(why.find("nest") != std::string::npos ? tooDeep : tooLarge);
            inflated = before;
        } else if (kRead.count(frame.id) && frame.data().size() > limit) {
            ++tooLarge;
        } else if (kRead.count(frame.id) && ++seen[frame.id] > kMaxSameFrames) {
            ++tooMany;
        } else if (kRead.count(frame.id)) {
            const std::optional<std::string> mendedFrame = mendedTextFrame(version, frame);
            mended += mendedFrame.has_value();
            kept.append(mendedFrame ? std::string_view(*mendedFrame) : frame.bytes);
        }
        return true;
    });
    if (count <= kMaxID3Frames && tooMany == 0 && tooLarge == 0 && tooDeep == 0 && mended == 0) return {};
    const std::string name = escapeControlCharacters(path.substr(path.find_last_of('/') + 1));
    if (count > kMaxID3Frames)
        QV_LOG("the ID3 tag of \"%s\" holds %zu frames, more than %zu: only its title, artist, album, genre, tempo and "
               "picture frames are read",
               name.c_str(), count, kMaxID3Frames);
    if (tooMany > 0)
        QV_LOG("the ID3 tag of \"%s\" repeats a title, artist, album, genre, tempo or picture frame more than %zu "
               "times: %zu such frames are not read",
               name.c_str(), kMaxSameFrames, tooMany);
    if (tooLarge > 0)
        QV_LOG("the ID3 tag of \"%s\": %zu of its frames are larger than %zu KB of text or %zu MB of picture, stored "
               "or inflated: they are not read",
               name.c_str(), tooLarge, kMaxID3TextFrameBytes >> 10, kMaxID3PictureFrameBytes >> 20);
    if (tooDeep > 0)
        QV_LOG("the ID3 tag of \"%s\": %zu of its chapter frames nest more than %d deep: they are not read", name.c_str(),
               tooDeep, kMaxChapterDepth);
    const size_t n = kept.size();
    const unsigned char out[10] = {'I', 'D', '3', uint8_t(version), 0, 0, uint8_t(n >> 21 & 0x7F), uint8_t(n >> 14 & 0x7F),
                                   uint8_t(n >> 7 & 0x7F), uint8_t(n & 0x7F)};
    return std::string(reinterpret_cast<const char*>(out), 10) + kept;
}

// The file's leading ID3v2 tag rebuilt (rebuiltTag); *tagEnd is where the original ends. A tag
// stating more bytes than the file holds is read as far as the file goes.
std::string rebuiltLeadingTag(const std::string& path, long* tagEnd) {
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    unsigned char h[ID3v2Header::kBytes];
    if (!f || std::fread(h, 1, sizeof h, f.get()) != sizeof h) return {};
    const std::optional<ID3v2Header> tag = ID3v2Header::read(h);
    if (!tag || !tag->walkable()) return {};
    struct stat st {};
    if (::fstat(fileno(f.get()), &st) != 0) return {};
    // What the file holds of it, never what its header claims (up to 256 MiB).
    const size_t size = size_t(std::clamp<int64_t>(int64_t(st.st_size) - ID3v2Header::kBytes, 0, tag->bodyBytes));
    std::string body(size, '\0');
    body.resize(std::fread(body.data(), 1, size, f.get()));
    std::string rebuilt = rebuiltTag(*tag, body, path);
    if (!rebuilt.empty()) *tagEnd = long(std::min<int64_t>(tag->statedBytes(), LONG_MAX));
    return rebuilt;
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

// A file for TagLib: through a ReplacedTagStream when the ID3 tag it begins with is rebuilt (an
// MP3's, or one before a FLAC or any other file TagLib reads such a tag of), else none (TagLib
// opens the file itself).
std::unique_ptr<TagLib::IOStream> leadingTagStream(const std::string& path) {
    long tagEnd = 0;
    std::string tag = rebuiltLeadingTag(path, &tagEnd);
    if (tag.empty()) return nullptr;
    return std::make_unique<ReplacedTagStream>(path, std::move(tag), tagEnd);
}

std::unique_ptr<TagLib::MPEG::File> openMP3(const std::string& path, TagLib::IOStream* stream, bool readProperties) {
    if (stream)
        return std::make_unique<TagLib::MPEG::File>(stream, TagLib::ID3v2::FrameFactory::instance(), readProperties,
                                                    TagLib::AudioProperties::Average);
    return std::make_unique<TagLib::MPEG::File>(path.c_str(), readProperties, TagLib::AudioProperties::Average);
}

// A WAVE's RIFF INFO texts: UTF-8 when they are, else (as most programs that write them mean
// them) ISO-8859-1, never lost. TagLib reads them as UTF-8 only and drops a text that is not.
class InfoTexts : public TagLib::RIFF::Info::StringHandler {
public:
    TagLib::String parse(const TagLib::ByteVector& data) const override {
        std::string_view raw(data.data(), data.size());
        raw = raw.substr(0, raw.find('\0'));
        return TagLib::String(checkedUtf8(raw) == raw ? std::string(raw) : latin1ToUtf8(raw), TagLib::String::UTF8);
    }
};

// Before TagLib reads a WAVE (its handler is one for the process).
void readInfoTextsLeniently() {
    static const bool installed = [] {
        static InfoTexts handler;
        TagLib::RIFF::Info::Tag::setStringHandler(&handler);
        return true;
    }();
    (void)installed;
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

namespace {

// The ID3 tags of an MP3 TagLib has opened.
ID3Tags id3TagsOf(TagLib::MPEG::File& file, const std::string& path, size_t maxPictureBytes, bool bigEndianUtf16) {
    static const char* const kTextFrames[] = {"TIT2", "TPE1", "TALB", "TCON", "TBPM"};
    ID3Tags tags;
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
                if (text) {
                    static const std::map<std::string, const char*> kFields = {
                        {"TIT2", "title"}, {"TPE1", "artist"}, {"TALB", "album"}, {"TCON", "genre"}, {"TBPM", "tempo"}};
                    keepTagText(*text, kFields.at(name), path);
                    tags.texts[name].push_back(std::move(*text));
                }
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
        fill("TIT2", keptTagText(toUtf8(v1->title()), "title", path));
        fill("TPE1", keptTagText(toUtf8(v1->artist()), "artist", path));
        fill("TALB", keptTagText(toUtf8(v1->album()), "album", path));
        if (unsigned genre = v1->genreNumber(); genre < 255) fill("TCON", "(" + std::to_string(genre) + ")");
    }
    return tags;
}

}  // namespace

// The tag of an AIFF's or WAVE's ID3 chunk, read as an MP3's leading tag is (rebuilt when out of
// bounds or mended: a title that is not UTF-8 whole reads U+FFFD where TagLib's own reading of
// the chunk loses it); none for any other file.
ID3Tags chunkID3Tags(const std::string& path) {
    const std::optional<ID3Chunk> chunk = id3ChunkOf(path);
    if (!chunk || chunk->bytes < ID3v2Header::kBytes || chunk->bytes > kMaxID3TagBytes) return {};
    std::string bytes(size_t(chunk->bytes), '\0');
    std::unique_ptr<FILE, int (*)(FILE*)> f(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!f || fseeko(f.get(), off_t(chunk->at), SEEK_SET) != 0 || std::fread(bytes.data(), 1, bytes.size(), f.get()) != bytes.size())
        return {};
    const std::optional<ID3v2Header> tag = ID3v2Header::read(reinterpret_cast<const unsigned char*>(bytes.data()));
    if (!tag) return {};
    const std::string_view body = std::string_view(bytes).substr(ID3v2Header::kBytes, size_t(std::min<int64_t>(tag->bodyBytes, chunk->bytes - ID3v2Header::kBytes)));
    std::string rebuilt = rebuiltTag(*tag, body, path);
    if (!rebuilt.empty()) bytes = std::move(rebuilt);
    TagLib::ByteVector held(bytes.data(), unsigned(bytes.size()));
    TagLib::ByteVectorStream stream(held);
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    return id3TagsOf(file, path, 0, true);
}

ID3Tags readID3Tags(const std::string& path, size_t maxPictureBytes, bool bigEndianUtf16) {
    if (!tagsInProportion(path)) return {};  // a FIFO (whose open would wait for a writer), a flood of APE items
    std::unique_ptr<TagLib::IOStream> stream = leadingTagStream(path);
    std::unique_ptr<TagLib::MPEG::File> file = openMP3(path, stream.get(), false);
    return id3TagsOf(*file, path, maxPictureBytes, bigEndianUtf16);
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
            info.emplace(checkedUtf8(key), checkedUtf8(value));  // bytes that are no UTF-8 stand as U+FFFD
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

bool tagsInProportion(const std::string& path) {
    if (!files::isRegularFile(path)) return false;
    const std::string why = tagsOutOfProportion(path, leadingID3v2Tags(path).bytes);
    if (why.empty()) return true;
    QV_LOG("the tags of \"%s\" are not read: %s", escapeControlCharacters(path.substr(path.find_last_of('/') + 1)).c_str(),
           why.c_str());
    return false;
}

namespace {

// The first text of a frame's name in ID3 tags; empty without one.
std::string firstText(const ID3Tags& tags, const char* name) {
    auto found = tags.texts.find(name);
    return found == tags.texts.end() ? std::string() : found->second.front();
}

void fillFromID3(FileTags& t, const ID3Tags& tags) {
    t.title = firstText(tags, "TIT2");
    t.artist = firstText(tags, "TPE1");
    t.albumTitle = firstText(tags, "TALB");
    t.genre = firstText(tags, "TCON");
}

}  // namespace

FileTags readFileTags(const std::string& path) {
    FileTags t;
    // A FIFO's open would wait for a writer; a tag of a hundred thousand entries costs TagLib
    // seconds and hundreds of megabytes.
    if (!files::isRegularFile(path) || !tagsInProportion(path)) return t;
    readInfoTextsLeniently();
    // An MP3's tags are parsed once: its ID3 frames are read from the file TagLib opened for its
    // stream properties. An AAC stream's ID3 tag is read as an MP3's (TagLib reads no AAC stream,
    // nor its length).
    std::unique_ptr<TagLib::IOStream> stream = leadingTagStream(path);
    TagLib::MPEG::File* mp3 = nullptr;
    const bool aac = lowerExtension(path) == "aac";
    TagLib::FileRef ref = isMP3Path(path) || aac ? TagLib::FileRef(mp3 = openMP3(path, stream.get(), !aac).release())
                          : stream ? TagLib::FileRef(stream.get(), true, TagLib::AudioProperties::Average)
                                   : TagLib::FileRef(path.c_str(), true, TagLib::AudioProperties::Average);
    if (!ref.isNull() && ref.audioProperties() && !aac) {
        t.durationSec = ref.audioProperties()->lengthInMilliseconds() / 1000.0;
        t.audioChannels = ref.audioProperties()->channels();
    }
    if (mp3) {
        const ID3Tags tags = id3TagsOf(*mp3, path, 0, true);
        fillFromID3(t, tags);
        t.beatsPerMinute = positiveNumber(firstText(tags, "TBPM"));
        t.hasArtwork = tags.hasPicture;
    } else if (isMPEG4Path(path)) {
        TagLib::MP4::File file(path.c_str(), false);
        if (file.isValid() && file.tag()) {
            const auto& items = file.tag()->itemMap();
            std::optional<std::map<std::string, std::string>> stored;
            auto text = [&](const char* code) -> std::string {
                auto it = items.find(TagLib::String(code, TagLib::String::Latin1));
                if (it == items.end()) return {};
                std::string read = toUtf8(it->second.toStringList().toString(""));
                if (read.empty()) {  // TagLib drops a text that is not UTF-8 whole
                    if (!stored) stored = mp4ItemTexts(path);
                    if (auto found = stored->find(code); found != stored->end()) read = checkedUtf8(found->second);
                }
                return read;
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
    } else if (ID3Tags chunk = chunkID3Tags(path); !chunk.texts.empty()) {
        fillFromID3(t, chunk);
    }
    // Whatever the format-specific reader left empty comes from the generic tag.
    if (!ref.isNull() && ref.tag()) {
        if (t.title.empty()) t.title = toUtf8(ref.tag()->title());
        if (t.artist.empty()) t.artist = toUtf8(ref.tag()->artist());
        if (t.albumTitle.empty()) t.albumTitle = toUtf8(ref.tag()->album());
        if (t.genre.empty()) t.genre = toUtf8(ref.tag()->genre());
    }
    // A FLAC's or Ogg stream's Vorbis comments, as stored, for what TagLib dropped as not UTF-8 whole.
    if (const std::string ext = lowerExtension(path); ext == "flac" || ext == "ogg" || ext == "oga" || ext == "opus") {
        std::vector<std::string> comments;
        auto fill = [&](std::string& field, std::string_view key) {
            if (!field.empty()) return;
            if (comments.empty()) comments = vorbisComments(path, leadingID3v2Tags(path).bytes);
            for (const std::string& entry : comments)
                if (entry.size() > key.size() && entry[key.size()] == '=' &&
                    std::equal(key.begin(), key.end(), entry.begin(), [](char a, char b) { return a == std::toupper(uint8_t(b)); })) {
                    field = checkedUtf8(std::string_view(entry).substr(key.size() + 1));
                    return;
                }
        };
        fill(t.title, "TITLE");
        fill(t.artist, "ARTIST");
        fill(t.albumTitle, "ALBUM");
        fill(t.genre, "GENRE");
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
    keepTagText(t.title, "title", path);
    keepTagText(t.artist, "artist", path);
    keepTagText(t.albumTitle, "album", path);
    keepTagText(t.genre, "genre", path);
    return t;
}

MP4Items readMP4Items(const std::string& path, size_t maxCoverBytes) {
    MP4Items out;
    if (!tagsInProportion(path)) return out;  // a FIFO, or a flood of items
    TagLib::MP4::File file(path.c_str(), false);
    if (!file.isValid() || !file.tag()) return out;
    static const std::map<std::string, const char*> kTexts = {
        {"\xA9nam", "title"}, {"\xA9" "ART", "artist"}, {"\xA9" "alb", "album"}, {"\xA9gen", "genre"}};
    std::optional<std::map<std::string, std::string>> stored;
    for (const auto& [code, item] : file.tag()->itemMap()) {
        const std::string name = code.to8Bit(false);
        if (auto text = kTexts.find(name); text != kTexts.end()) {
            std::string joined;
            for (const auto& s : item.toStringList()) joined += toUtf8(s);
            if (joined.empty()) {  // TagLib drops a text that is not UTF-8 whole
                if (!stored) stored = mp4ItemTexts(path);
                if (auto found = stored->find(name); found != stored->end()) joined = found->second;
            }
            out.texts[name] = keptTagText(std::move(joined), text->second, path);
        } else if (name == "tmpo") {
            out.tempo = item.toInt();
        } else if (name == "covr") {
            out.covers.emplace();
            for (const auto& art : item.toCoverArtList()) {
                if (art.format() != TagLib::MP4::CoverArt::JPEG && art.format() != TagLib::MP4::CoverArt::PNG) continue;
                const TagLib::ByteVector bytes = art.data();
                if (bytes.size() > 0 && bytes.size() <= maxCoverBytes)
                    out.covers->emplace_back(bytes.data(), bytes.data() + bytes.size());
            }
        }
    }
    return out;
}

std::optional<Data> readArtwork(const std::string& path, size_t maxBytes) {
    if (!files::isRegularFile(path)) return std::nullopt;
    if (isMP3Path(path)) {
        ID3Tags tags = readID3Tags(path, maxBytes);
        if (tags.pictures.empty()) return std::nullopt;
        return std::move(tags.pictures.front());
    }
    if (isMPEG4Path(path) && tagsInProportion(path)) {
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
