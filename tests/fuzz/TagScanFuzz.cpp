// The walk over a file's tag headers (platform/foundation/TagScan.h) and the ID3v2 frame walk
// (ID3v2Header.h) fed any bytes: as a file, every walk of TagScan.h; in memory, an ID3 tag's
// header, its frames and each frame's bounds (chapters read by recursion, frames inflated).
#include <cstdint>
#include <string>

#include "platform/foundation/ID3v2Header.h"
#include "platform/foundation/TagScan.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = qvfuzz::inputFile(data, size);
    const platform::LeadingID3v2Tags leading = platform::leadingID3v2Tags(path);
    (void)platform::tagsOutOfProportion(path, leading.bytes);
    (void)platform::tagsOutOfProportion(path, 0);
    (void)platform::id3ChunkOf(path, leading.bytes);
    (void)platform::mp4ItemTexts(path);
    (void)platform::vorbisComments(path, leading.bytes);
    if (size >= platform::ID3v2Header::kBytes) {
        if (const auto tag = platform::ID3v2Header::read(data); tag && tag->walkable()) {
            const std::string frames = tag->frames(std::string_view(reinterpret_cast<const char*>(data), size).substr(10));
            size_t inflated = 0;
            platform::forEachID3v2Frame(frames, tag->version, [&](const platform::ID3v2Frame& frame) {
                (void)platform::id3FrameOutOfBounds(tag->version, frame, &inflated);
                return true;
            });
        }
    }
    return 0;
}
