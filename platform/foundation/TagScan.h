// What a file's tags would cost a reader, found by walking their headers (a few reads, whatever
// the file's size), before any reader that builds them whole is given the file: the audio
// reader (FFmpeg), and TagLib through the tag reader.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The ID3v2 tags a file begins with (one after another, as some programs write them): their
// bytes, and whether the last one states a size that reaches the file's end or passes it (no
// audio can follow it then, and FFmpeg would walk its frames, in time in the square of their
// count, only to find none).
struct LeadingID3v2Tags {
    int64_t bytes = 0;
    int64_t stated = 0;  // what the tag that fills the file states it holds
    int64_t fileBytes = 0;
    bool fillTheFile = false;
};
LeadingID3v2Tags leadingID3v2Tags(const std::string& path);

// Tags out of all proportion. FFmpeg builds its dictionary of a file's tags in time in the
// square of their count (each entry is looked for among those before it), and no open can be
// cancelled: 40,000 ID3 frames in an AIFF held an open for half a minute, 100,000 MP4 items a
// minute. A file is refused, with its reason, when a tag FFmpeg would read holds more entries
// than this, counted by walking its headers (a few reads, whatever the file's size); nor is it
// given to TagLib, whose objects cost memory for each entry (100,000 MP4 items, a few hundred
// megabytes). No song needs a tenth of that many.
constexpr int64_t kMaxTagEntries = 4096;

// Why a file's tags are out of all proportion, in words ("its AIFF's ID3 chunk holds more than
// 4096 entries, ..."): a tag of more than kMaxTagEntries entries in an AIFF's or WAVE's ID3
// chunk, an MP4's item list, a CAF's info chunk, a FLAC's or an Ogg stream's Vorbis comment, or
// an APE tag at the end; empty for any other file. `start`: where the file's container begins (past the ID3 tags it begins with).
std::string tagsOutOfProportion(const std::string& path, int64_t start = 0);

}  // namespace platform
