// TagReader: what the music-library stand-in reads from an audio file's own tags and stream
// headers. MP3 tags come from id3lib (TagLib fills only what id3lib could not read, such as
// ID3v2.4 frames id3lib skips); MPEG-4 items come from TagLib's item map; every other format
// from TagLib's generic tag, and a WAVE's also from its RIFF INFO list. Durations come from
// TagLib's audio properties.
//
// Thread safety: stateless; any thread may call, several at once.
#pragma once

#include <optional>
#include <string>

#include "platform/foundation/Value.h"

namespace platform::media {

struct FileTags {
    std::string title;
    std::string artist;
    std::string albumTitle;
    std::string genre;
    std::optional<double> beatsPerMinute;
    std::optional<double> durationSec;  // absent when the stream headers cannot be read
    int audioChannels = 0;              // 0: no audio stream found
    bool hasArtwork = false;
};

// Lower-cased extension of a path ("" when none).
std::string lowerExtension(const std::string& path);
bool isMP3Path(const std::string& path);
bool isMPEG4Path(const std::string& path);

// Reads the tags and stream facts of a file; a file that cannot be read answers empty tags.
FileTags readFileTags(const std::string& path);
// The first embedded picture (PNG or JPEG bytes as stored); nullopt without one. Pictures larger
// than maxBytes are ignored, so a hostile tag cannot make us hold a huge buffer.
std::optional<Data> readArtwork(const std::string& path, size_t maxBytes = 16u << 20);

}  // namespace platform::media
