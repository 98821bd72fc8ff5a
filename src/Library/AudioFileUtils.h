// AudioFileUtils: the title, artist, album, tempo, genre and cover picture embedded in an audio
// file, for a file import on systems without an asset metadata reader. ID3 tags of MP3 files are
// read with id3lib, except text in UTF-16 and UTF-8 frames, which is taken from TagLib's ID3v2
// reader (id3lib's 16-bit text copy reads past its buffer, and it answers UTF-8 text as empty),
// and ID3v2.4 tags, which id3lib does not read at all and TagLib does. MPEG-4 metadata items come from TagLib's MP4 item map.
//
// Both readers answer a dictionary with the keys "title", "artist", "album", "tempo" (ID3: text;
// MPEG-4: integer), "genre" (MPEG-4 only) and "coverArt" (a TagImage object). A file that cannot
// be read, or has no tag, answers an empty dictionary. Embedded pictures are size-capped: more
// than kMaxTagImageBytes of data, or a side over kMaxTagImageSide pixels (read from the picture's
// header before decoding), gives no "coverArt".
//
// Threads: any; two imports may read at once. The key tables are made once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Image.h"

class ID3_Field;

// A picture found in a tag, as a dictionary value.
class TagImage : public platform::Object {
public:
    explicit TagImage(platform::ImagePtr image) : image_(std::move(image)) {}
    std::string className() const override { return "UIImage"; }
    const platform::ImagePtr& image() const { return image_; }

private:
    platform::ImagePtr image_;
};

namespace AudioFileUtils {

constexpr size_t kMaxTagImageBytes = 8u << 20;
constexpr uint32_t kMaxTagImageSide = 4096;  // pixels

// MP3 when the extension, lower-cased, is "mp3".
bool isValidMP3FileType(const std::string& path);
// MPEG-4 when the extension is exactly "m4a", "mp4" or "m4v" (case matters).
bool isValidMP4FileType(const std::string& path);

platform::Value dictionaryWithID3FileProperties(const std::string& path);
platform::Value dictionaryWithMP4FileProperties(const std::string& path);

// The text of an id3lib text field in an encoding: 0 ISO-8859-1 and 3 UTF-8 are read here (at
// most 1024 bytes per item, items joined without separator); 1 (UTF-16) and 2 (UTF-16
// big-endian) answer none. The dictionary reader takes UTF-16 and UTF-8 frames from TagLib.
std::optional<std::string> stringWithID3Field(const ID3_Field& field, int encoding);

// An image from embedded picture bytes within the caps; none otherwise.
platform::ImagePtr decodeTagImage(const uint8_t* bytes, size_t size);
// The picture of a "coverArt" value; none when the value holds none.
platform::ImagePtr imageFromTagValue(const platform::Value* value);

}  // namespace AudioFileUtils
