#include "Library/AudioFileUtils.h"

#include <id3/field.h>
#include <id3/tag.h>
#include <taglib/attachedpictureframe.h>
#include <taglib/id3v2tag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/textidentificationframe.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/foundation/Files.h"
#include "platform/foundation/Utf8.h"

namespace {

const std::map<ID3_FrameID, std::string>& id3Keys() {
    static const std::map<ID3_FrameID, std::string> keys = {
        {ID3FID_TITLE, "title"},  {ID3FID_LEADARTIST, "artist"}, {ID3FID_ALBUM, "album"},
        {ID3FID_BPM, "tempo"},    {ID3FID_PICTURE, "coverArt"},
    };
    return keys;
}

// The same frames by their ID3v2.3/2.4 names, for TagLib.
const std::map<std::string, std::string>& id3v2FrameKeys() {
    static const std::map<std::string, std::string> keys = {
        {"TIT2", "title"}, {"TPE1", "artist"}, {"TALB", "album"}, {"TBPM", "tempo"}};
    return keys;
}

const char* frameName(ID3_FrameID id) {
    switch (id) {
    case ID3FID_TITLE: return "TIT2";
    case ID3FID_LEADARTIST: return "TPE1";
    case ID3FID_ALBUM: return "TALB";
    case ID3FID_BPM: return "TBPM";
    default: return nullptr;
    }
}

// MPEG-4 item codes read as ISO-8859-1 texts (0xA9 is "©").
const std::map<std::string, std::string>& mp4Keys() {
    static const std::map<std::string, std::string> keys = {
        {"\xA9nam", "title"}, {"\xA9" "ART", "artist"}, {"\xA9" "alb", "album"},
        {"tmpo", "tempo"},    {"\xA9gen", "genre"},     {"covr", "coverArt"},
    };
    return keys;
}

uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The pixel size a PNG or JPEG declares in its header; false when it cannot be found.
bool declaredSize(const uint8_t* b, size_t n, uint32_t* w, uint32_t* h) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (n >= 24 && std::memcmp(b, png, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        *w = bigEndian32(b + 16);
        *h = bigEndian32(b + 20);
        return true;
    }
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        size_t i = 2;
        while (i + 4 <= n) {
            if (b[i] != 0xFF) return false;
            uint8_t marker = b[i + 1];
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
            bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                if (i + 9 > n) return false;
                *h = uint32_t(b[i + 5]) << 8 | b[i + 6];
                *w = uint32_t(b[i + 7]) << 8 | b[i + 8];
                return true;
            }
            if (len < 2) return false;
            i += 2 + len;
        }
    }
    return false;
}

std::string extensionOf(const std::string& path) {
    std::string last = platform::paths::lastComponent(path);
    auto dot = last.find_last_of('.');
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

// A "coverArt" value from picture bytes; none when they give no picture within the caps.
std::optional<platform::Value> imageValue(const uint8_t* bytes, size_t size) {
    auto image = AudioFileUtils::decodeTagImage(bytes, size);
    if (!image) return std::nullopt;
    return platform::Value(std::static_pointer_cast<platform::Object>(std::make_shared<TagImage>(image)));
}

// ID3v2 text frames read by TagLib: those named in `wanted` (all of the table, and the picture,
// when empty).
// UTF-16 big-endian frames give no text.
void readFramesWithTagLib(const std::string& path, const std::set<std::string>& wanted, platform::Value& dict) {
    TagLib::MPEG::File file(path.c_str(), false);
    if (!file.isValid() || !file.ID3v2Tag()) return;
    const auto& frames = file.ID3v2Tag()->frameListMap();
    for (const auto& [name, key] : id3v2FrameKeys()) {
        if (!wanted.empty() && !wanted.count(name)) continue;
        auto found = frames.find(TagLib::ByteVector(name.c_str(), 4));
        if (found == frames.end() || found->second.isEmpty()) continue;
        auto* text = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(found->second.back());
        if (!text || text->textEncoding() == TagLib::String::UTF16BE) continue;
        dict.set(key, platform::Value(text->toString().to8Bit(true)));
    }
    if (!wanted.empty()) return;
    auto pictures = frames.find("APIC");
    if (pictures == frames.end()) return;
    for (auto* frame : pictures->second) {
        auto* picture = dynamic_cast<TagLib::ID3v2::AttachedPictureFrame*>(frame);
        if (!picture) continue;
        auto bytes = picture->picture();
        if (auto image = imageValue(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()))
            dict.set("coverArt", *image);
    }
}

// id3lib's iterator interface has no virtual destructor, so deleting through it frees with the
// wrong size; its implementation holds only list positions, which need no destruction.
void releaseIterator(ID3_Tag::Iterator* iterator) {
    if (iterator) ::operator delete(static_cast<void*>(iterator));
}

}  // namespace

namespace AudioFileUtils {

bool isValidMP3FileType(const std::string& path) {
    std::string e = extensionOf(path);
    for (auto& c : e) c = char(std::tolower(uint8_t(c)));
    return e == "mp3";
}

bool isValidMP4FileType(const std::string& path) {
    std::string e = extensionOf(path);
    return e == "m4a" || e == "mp4" || e == "m4v";
}

platform::ImagePtr decodeTagImage(const uint8_t* bytes, size_t size) {
    if (!bytes || size == 0 || size > kMaxTagImageBytes) return nullptr;
    uint32_t w = 0, h = 0;
    if (!declaredSize(bytes, size, &w, &h) || w == 0 || h == 0 || w > kMaxTagImageSide || h > kMaxTagImageSide)
        return nullptr;
    return platform::Image::imageWithData(platform::Data(bytes, bytes + size));
}

platform::ImagePtr imageFromTagValue(const platform::Value* value) {
    if (!value) return nullptr;
    auto tagImage = std::dynamic_pointer_cast<TagImage>(value->asObject());
    return tagImage ? tagImage->image() : nullptr;
}

std::optional<std::string> stringWithID3Field(const ID3_Field& field, int encoding) {
    size_t items = field.GetNumTextItems();
    if (items == 0) return std::nullopt;
    if (encoding != ID3TE_ISO8859_1 && encoding != ID3TE_UTF8) return std::nullopt;
    std::string out;
    for (size_t i = 0; i < items; ++i) {
        char buf[1025] = {};
        size_t got = items > 1 ? field.Get(buf, 1024, i) : field.Get(buf, 1024);
        got = strnlen(buf, std::min<size_t>(got, 1024));
        out += encoding == ID3TE_UTF8 ? std::string(buf, got) : platform::latin1ToUtf8(std::string_view(buf, got));
    }
    return out;
}

platform::Value dictionaryWithID3FileProperties(const std::string& path) {
    platform::Value dict = platform::Value::dict();
    std::set<std::string> tagLibFrames;  // read through TagLib below
    bool anyFrame = false;
    {
        ID3_Tag tag(path.c_str());
        ID3_Tag::Iterator* frames = tag.CreateIterator();
        while (ID3_Frame* frame = frames ? frames->GetNext() : nullptr) {
            anyFrame = true;
            ID3_FrameID id = frame->GetID();
            auto key = id3Keys().find(id);
            if (key == id3Keys().end()) continue;
            std::optional<platform::Value> value;
            ID3_Field* encodingField = frame->GetField(ID3FN_TEXTENC);
            int encoding = encodingField ? int(encodingField->Get()) : 0;
            ID3_Field* text = frame->GetField(ID3FN_TEXT);
            if (text && text->GetType() == ID3FTY_TEXTSTRING) {
                // id3lib's UTF-16 copy reads past its buffer, and it hands out UTF-8 text as
                // nothing at all: both come from TagLib.
                if (encoding == ID3TE_UTF16 || encoding == ID3TE_UTF8) {
                    if (const char* name = frameName(id)) tagLibFrames.insert(name);
                } else if (auto t = stringWithID3Field(*text, encoding)) {
                    value = platform::Value(*t);
                }
            }
            // A picture: binary data in a frame that names an image format or a MIME type.
            ID3_Field* format = frame->GetField(ID3FN_IMAGEFORMAT);
            ID3_Field* mime = frame->GetField(ID3FN_MIMETYPE);
            ID3_Field* data = frame->GetField(ID3FN_DATA);
            if ((format || mime) && data && data->GetType() == ID3FTY_BINARY)
                value = imageValue(data->GetRawBinary(), data->Size());
            if (value) {
                dict.set(key->second, *value);
                if (const char* name = frameName(id)) tagLibFrames.erase(name);
            }
        }
        releaseIterator(frames);
    }
    if (!tagLibFrames.empty()) readFramesWithTagLib(path, tagLibFrames, dict);
    // A tag id3lib cannot read (ID3v2.4) is read through TagLib.
    if (!anyFrame) readFramesWithTagLib(path, {}, dict);
    return dict;
}

platform::Value dictionaryWithMP4FileProperties(const std::string& path) {
    platform::Value dict = platform::Value::dict();
    TagLib::MP4::File file(path.c_str(), false);
    if (!file.isValid() || !file.tag()) return dict;
    for (const auto& [code, item] : file.tag()->itemMap()) {
        auto key = mp4Keys().find(code.to8Bit(false));
        if (key == mp4Keys().end()) continue;
        platform::Value value{std::string()};  // an item that gives nothing stores the empty text
        if (key->second == "coverArt") {
            for (const auto& art : item.toCoverArtList()) {
                if (art.format() != TagLib::MP4::CoverArt::JPEG && art.format() != TagLib::MP4::CoverArt::PNG) continue;
                auto bytes = art.data();
                if (auto image = imageValue(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size())) value = *image;
            }
        } else if (key->second == "tempo") {
            value = platform::Value(int64_t(item.toInt()));
        } else {
            std::string text;
            for (const auto& s : item.toStringList()) text += s.to8Bit(true);
            value = platform::Value(text);
        }
        dict.set(key->second, value);
    }
    return dict;
}

}  // namespace AudioFileUtils
