// TagReader: what the music-library stand-in and the imports read from an audio file's own tags
// and stream headers. Every tag is read through TagLib, which takes damaged and hostile tags
// without harm (an ID3 frame that does not inflate, is encrypted, or runs past its tag is passed
// over). MP3 tags: ID3v2 frames, and ID3v1 for what they lack; MPEG-4 items from TagLib's item
// map; every other format from TagLib's generic tag, a WAVE's also from its RIFF INFO list, and a
// CAF's from its "info" chunk (which TagLib does not read). Durations come from TagLib's audio
// properties.
//
// Bounds kept (before TagLib is given a file, as TagScan.h finds them):
// - depth: a file of MP4 atoms or ID3 chapters nested past a real file's is not read; a leading
//   ID3 tag with chapters nested so is read rebuilt without them;
// - count: a file whose tags hold more than kMaxTagEntries entries of a kind is not read; a
//   leading ID3 tag of more than 4096 frames, or more than 16 of a kind read, is read rebuilt;
// - size: a leading ID3 tag with a frame of any kind past its bound, stored or inflated, is read
//   rebuilt without it; every text is cut at 1024 characters; pictures past maxBytes are left;
// - time: only regular files are read (a FIFO is never waited for).
// Text that is not UTF-8 whole (which TagLib drops) reads U+FFFD for its bad bytes: a leading ID3
// tag's or an AIFF's or WAVE's ID3 chunk's text frames are mended before TagLib reads them, MP4
// items and Vorbis comments read from their stored bytes, WAVE INFO texts as UTF-8 or ISO-8859-1.
//
// Thread safety: stateless; any thread may call, several at once.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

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

// An MP3's ID3 tags. A text frame's text is its strings joined by a space, except ISO-8859-1
// text in an ID3v2.2 or 2.3 tag, which is its first string cut at 1024 bytes; a genre's ID3v2.3
// number reads "(17)". Empty texts are left out.
struct ID3Tags {
    // By frame name ("TIT2", "TPE1", "TALB", "TCON", "TBPM"), one text per frame in tag order;
    // the title, artist, album and genre of an ID3v1 tag stand in for frames the ID3v2 tag lacks.
    std::map<std::string, std::vector<std::string>> texts;
    std::vector<Data> pictures;  // APIC (and ID3v2.2 PIC) pictures of at most maxPictureBytes, in tag order
    bool hasPicture = false;     // any picture frame, whatever its size
};
// `bigEndianUtf16`: whether frames in UTF-16 big-endian give their text (or none).
ID3Tags readID3Tags(const std::string& path, size_t maxPictureBytes, bool bigEndianUtf16 = true);

// An MPEG-4 file's items of the kinds the library reads, as they stand: the texts of "\xA9nam",
// "\xA9ART", "\xA9alb" and "\xA9gen" (each item's strings joined, kept as keptTagText keeps them;
// an item that gives no text stands as an empty one), "tmpo"'s number, and "covr"'s JPEG and PNG
// pictures of at most maxCoverBytes, in order (present, maybe empty, when the item is).
struct MP4Items {
    std::map<std::string, std::string> texts;
    std::optional<int> tempo;
    std::optional<std::vector<Data>> covers;
};
MP4Items readMP4Items(const std::string& path, size_t maxCoverBytes);

// A tag's text as the library keeps it, whatever its format or field (`field` names it in the
// log): checked UTF-8 (bytes that are none read U+FFFD), its control characters (C0, DEL, C1: an
// escape from a tag would reach terminals and logs) spaces, at most 1024 characters (a longer text
// is cut there, and the log says so).
std::string keptTagText(std::string text, const std::string& field, const std::string& path);

// The key/value texts of a CAF file's "info" chunk ("title", "artist", ...); none for any other file.
std::map<std::string, std::string> readCAFInfo(const std::string& path);

// Whether a file's tags are fit to be read: a regular file whose tags are not out of all
// proportion (platform/foundation/TagScan.h; the log says why one is not).
bool tagsInProportion(const std::string& path);

// Reads the tags and stream facts of a file; a file that cannot be read, or whose tags are out of
// all proportion, answers empty tags.
FileTags readFileTags(const std::string& path);
// The first embedded picture (PNG or JPEG bytes as stored); nullopt without one. Pictures larger
// than maxBytes are ignored, so a hostile tag cannot make us hold a huge buffer.
std::optional<Data> readArtwork(const std::string& path, size_t maxBytes = 16u << 20);

}  // namespace platform::media
