// AudioFileUtils: the title, artist, album, tempo, genre and cover picture embedded in an audio
// file, for a file import on systems without an asset metadata reader. Both come from TagLib, which
// reads damaged and hostile tags without harm: ID3 tags of MP3 files through the media layer's
// ID3 reader (platform/media/TagReader.h: the last frame of each name, ID3v1 for what the ID3v2
// tag lacks, big-endian UTF-16 text not read), MPEG-4 metadata items from TagLib's MP4 item map.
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

// An image from embedded picture bytes within the caps; none otherwise.
platform::ImagePtr decodeTagImage(const uint8_t* bytes, size_t size);
// The picture of a "coverArt" value; none when the value holds none.
platform::ImagePtr imageFromTagValue(const platform::Value* value);

}  // namespace AudioFileUtils
