/*
 * Turns the tags embedded in MP3 and MPEG-4 files into dictionaries that share one set of keys.
 * Each reader takes texts and picture bytes from the media layer and translates the names it knows
 * through a key table. Picture bytes go through imageValue to decodeTagImage, which checks the
 * size declared in the header before anything is decoded, and the image is stored wrapped in a
 * TagImage; imageFromTagValue unwraps it.
 */
#include "Library/AudioFileUtils.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <map>
#include <memory>
#include <set>

#include "platform/foundation/Files.h"
#include "platform/media/TagReader.h"

namespace {

// The ID3v2 frames read, by their ID3v2.3/2.4 names.
const std::map<std::string, std::string>& id3v2FrameKeys() {
    static const std::map<std::string, std::string> keys = {
        {"TIT2", "title"}, {"TPE1", "artist"}, {"TALB", "album"}, {"TBPM", "tempo"}};
    return keys;
}

// MPEG-4 item codes read as ISO-8859-1 texts (0xA9 is "©").
const std::map<std::string, std::string>& mp4Keys() {
    // "ART" and "alb" are separate literals because a hex escape takes every hex digit after it:
    // their first letters would otherwise become part of \xA9.
    static const std::map<std::string, std::string> keys = {
        {"\xA9nam", "title"}, {"\xA9" "ART", "artist"}, {"\xA9" "alb", "album"},
        {"tmpo", "tempo"},    {"\xA9gen", "genre"},     {"covr", "coverArt"},
    };
    return keys;
}

// Each byte is widened before its shift, as a plain int would overflow on a high first byte. Bytes
// 00 00 02 58 give 600.
uint32_t bigEndian32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// The pixel size a PNG or JPEG declares in its header; false when it cannot be found.
bool declaredSize(const uint8_t* b, size_t n, uint32_t* w, uint32_t* h) {
    static const uint8_t png[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    // IHDR must be the first chunk. Its width is in bytes 16 to 19 and its height in 20 to 23,
    // hence the 24 bytes.
    if (n >= 24 && std::memcmp(b, png, 8) == 0 && std::memcmp(b + 12, "IHDR", 4) == 0) {
        *w = bigEndian32(b + 16);
        *h = bigEndian32(b + 20);
        return true;
    }
    if (n >= 4 && b[0] == 0xFF && b[1] == 0xD8) {
        size_t i = 2;
        // Walks the JPEG segments from just after the two-byte start marker until a frame header,
        // which holds the size, turns up.
        while (i + 4 <= n) {
            if (b[i] != 0xFF) return false;
            uint8_t marker = b[i + 1];
            // A marker may be preceded by extra 0xFF fill bytes; they are stepped over one at a
            // time.
            if (marker == 0xFF) {
                ++i;
                continue;
            }
            size_t len = size_t(b[i + 2]) << 8 | b[i + 3];
            // C4, C8 and CC lie in the range of the frame markers but are not frame headers, so
            // their bytes must not be read as a size.
            bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
            if (frame) {
                // Marker, length and sample precision take five bytes, then height and width two
                // each: nine in all.
                if (i + 9 > n) return false;
                *h = uint32_t(b[i + 5]) << 8 | b[i + 6];
                *w = uint32_t(b[i + 7]) << 8 | b[i + 8];
                return true;
            }
            // The length counts its own two bytes but not the marker. A segment at 2 with length
            // 16 puts the next marker at 20.
            if (len < 2) return false;
            i += 2 + len;
        }
    }
    return false;
}

std::string extensionOf(const std::string& path) {
    std::string last = platform::paths::lastComponent(path);
    auto dot = last.find_last_of('.');
    // The text after the last dot: "a.b.mp3" gives "mp3", while a name without a dot, or ending in
    // one, gives an empty text.
    return dot == std::string::npos ? std::string() : last.substr(dot + 1);
}

// A "coverArt" value from picture bytes; none when they give no picture within the caps.
std::optional<platform::Value> imageValue(const uint8_t* bytes, size_t size) {
    auto image = AudioFileUtils::decodeTagImage(bytes, size);
    if (!image) return std::nullopt;
    return platform::Value(std::static_pointer_cast<platform::Object>(std::make_shared<TagImage>(image)));
}

}  // namespace

namespace AudioFileUtils {

bool isValidMP3FileType(const std::string& path) {
    std::string e = extensionOf(path);
    // Through uint8_t, because tolower is undefined for the negative values a plain char can hold.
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
    // Zero sides are refused too; a side of exactly kMaxTagImageSide passes.
    if (!declaredSize(bytes, size, &w, &h) || w == 0 || h == 0 || w > kMaxTagImageSide || h > kMaxTagImageSide)
        return nullptr;
    return platform::Image::imageWithData(platform::Data(bytes, bytes + size));
}

platform::ImagePtr imageFromTagValue(const platform::Value* value) {
    if (!value) return nullptr;
    // The cast yields null for an object of another class, so such a value gives no picture.
    auto tagImage = std::dynamic_pointer_cast<TagImage>(value->asObject());
    return tagImage ? tagImage->image() : nullptr;
}

platform::Value dictionaryWithID3FileProperties(const std::string& path) {
    platform::Value dict = platform::Value::dict();
    // Big-endian UTF-16 text has never been taken from these tags.
    platform::media::ID3Tags tags = platform::media::readID3Tags(path, kMaxTagImageBytes, false);
    for (const auto& [name, key] : id3v2FrameKeys())
        if (auto found = tags.texts.find(name); found != tags.texts.end()) dict.set(key, platform::Value(found->second.back()));
    // The last picture that decodes within the caps.
    for (const auto& bytes : tags.pictures)
        if (auto image = imageValue(bytes.data(), bytes.size())) dict.set("coverArt", *image);
    return dict;
}

platform::Value dictionaryWithMP4FileProperties(const std::string& path) {
    platform::Value dict = platform::Value::dict();
    const platform::media::MP4Items items = platform::media::readMP4Items(path, kMaxTagImageBytes);
    // Item codes without an entry in the key table are skipped.
    for (const auto& [code, text] : items.texts)
        if (auto key = mp4Keys().find(code); key != mp4Keys().end()) dict.set(key->second, platform::Value(text));
    // Set after the texts, so the integer replaces a tempo that came as text.
    if (items.tempo) dict.set("tempo", platform::Value(int64_t(*items.tempo)));
    if (items.covers) {
        platform::Value value{std::string()};  // an item that gives no picture stores the empty text
        for (const auto& bytes : *items.covers)
            if (auto image = imageValue(bytes.data(), bytes.size())) value = *image;
        dict.set("coverArt", value);
    }
    return dict;
}

}  // namespace AudioFileUtils
