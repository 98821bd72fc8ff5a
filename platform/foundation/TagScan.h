// What a file's tags would cost a reader, found by walking their headers (a few reads, whatever
// the file's size, and the ID3 tags' bytes), before any reader that builds them whole is given the
// file: the audio reader (FFmpeg), and TagLib through the tag reader.
//
// Bounds kept (a file past one is refused, with its reason):
// - depth: MP4 atoms nested more than kMaxAtomDepth deep in the containers TagLib walks (it walks
//   them by recursion: 60,000 levels overflow its stack); ID3 chapter frames (CHAP, CTOC) nested
//   more than kMaxChapterDepth deep, in any ID3 tag a reader is given (TagLib reads them by
//   recursion too);
// - count: tag entries per kind of tag summed over the whole file (kMaxTagEntries), chunks, atoms
//   and metadata blocks walked (kMaxWalkedChunks, kMaxAtoms);
// - size: what an ID3 frame inflates to (kMaxID3TextFrameBytes, kMaxID3PictureFrameBytes) and
//   what a tag's frames inflate to in all (kMaxID3InflatedBytes), an ID3 tag read
//   (kMaxID3TagBytes), an Ogg comment header's vendor text (kMaxVorbisVendorBytes);
// - time: only regular files are opened (a FIFO is never waited for); every walk ends at its count.
//
// Threads: any.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/foundation/ID3v2Header.h"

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
// minute. A file is refused, with its reason, when the tags of one kind FFmpeg would read hold
// more entries than this over the whole file (25 chunks of 4,000 count as 100,000), counted by
// walking their headers; nor is it given to TagLib, whose objects cost memory for each entry
// (100,000 MP4 items, a few hundred megabytes). No song needs a tenth of that many.
constexpr int64_t kMaxTagEntries = 4096;
// The most chunks, metadata blocks or atoms walked; a file holding more is refused (no real file
// has a thousandth of them, and a walk that stopped short would miss a flood behind them).
constexpr int kMaxWalkedChunks = 65536;
constexpr int kMaxAtoms = 1 << 17;  // a fragmented MP4 of an hour holds some 25,000
// An MP4's deepest atoms (a sample description's) sit 8 levels down, its tags' 6.
constexpr int kMaxAtomDepth = 16;
// Chapters are one level deep, under one table of contents (which may itself stand in another).
constexpr int kMaxChapterDepth = 4;
// What one ID3 frame may inflate to: a picture (or a chapter, which may hold one), or any other.
constexpr size_t kMaxID3TextFrameBytes = 64u << 10;
constexpr size_t kMaxID3PictureFrameBytes = 16u << 20;
constexpr size_t kMaxID3InflatedBytes = 32u << 20;
// The most of an ID3 tag read (in an AIFF's or WAVE's chunk): a few covers.
constexpr int64_t kMaxID3TagBytes = 64 << 20;
constexpr uint64_t kMaxVorbisVendorBytes = 64u << 10;

// The bytes a frame's data inflates to when it is compressed (and not encrypted, which no reader
// reads), counted up to limit + 1; 0 for a frame stored as it is.
size_t inflatedID3FrameBytes(unsigned version, const ID3v2Frame& frame, size_t limit);

// A frame's fields as a reader takes them: past its group, encryption and length bytes, its own
// unsynchronisation undone (ID3v2.4), inflated when compressed; none for an encrypted frame, one
// too short for what its flags state, or one whose data does not inflate whole within `limit` bytes.
std::optional<std::string> id3FrameFields(unsigned version, const ID3v2Frame& frame, size_t limit);

// Why one frame of an ID3v2 tag of `version` is out of bounds, in words ("it inflates to more than
// 64 KB", "its chapter frames nest more than 4 deep"); empty when it is within them. *inflated
// grows by what the frame inflates to.
std::string id3FrameOutOfBounds(unsigned version, const ID3v2Frame& frame, size_t* inflated);

// Where the tag of an AIFF's or WAVE's (first) ID3 chunk stands in the file, and the chunk's
// bytes there (as far as the file holds them); none for any other file, or one past the walk.
struct ID3Chunk {
    int64_t at = 0;
    int64_t bytes = 0;
};
std::optional<ID3Chunk> id3ChunkOf(const std::string& path, int64_t start = 0);

// Texts as a tag stores them, for the readers whose library drops a text that is not UTF-8 whole
// (they read what is not as U+FFFD): the first data of an MP4's "\xA9nam", "\xA9ART", "\xA9alb"
// and "\xA9gen" items, and a FLAC's or Ogg stream's Vorbis comments ("TITLE=..."), each at most
// kMaxID3TextFrameBytes, of a file whose tags are in proportion (tagsOutOfProportion).
std::map<std::string, std::string> mp4ItemTexts(const std::string& path);
std::vector<std::string> vorbisComments(const std::string& path, int64_t start = 0);

// Why a file's tags are out of all proportion, in words ("its AIFF's ID3 chunk holds more than
// 4096 entries, ..."): more than kMaxTagEntries entries in the ID3 chunks of an AIFF or WAVE, an
// MP4's item lists, a CAF's info chunks, a FLAC's or an Ogg stream's Vorbis comments, or an APE
// tag at the end; MP4 atoms or ID3 chapters nested too deep; an ID3 chunk's frame out of its
// bounds; more chunks or atoms than a walk takes; empty for any other file. `start`: where the
// file's container begins (past the ID3 tags it begins with).
std::string tagsOutOfProportion(const std::string& path, int64_t start = 0);

}  // namespace platform
