// The tag reader (platform/media/TagReader.h) fed any bytes as a file of the kind its first bytes
// suggest: every read the imports and the party's guest make of a file's tags, texts and pictures.
#include <cstdint>
#include <string>

#include "platform/media/TagReader.h"
#include "tests/fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace media = platform::media;
    const std::string path = qvfuzz::inputFile(data, size);
    (void)media::readFileTags(path);
    (void)media::readArtwork(path, 1u << 20);
    if (media::isMP3Path(path)) (void)media::readID3Tags(path, 1u << 20, true);
    if (media::lowerExtension(path) == "m4a") (void)media::readMP4Items(path, 1u << 20);
    if (media::lowerExtension(path) == "caf") (void)media::readCAFInfo(path);
    (void)media::keptTagText(std::string(reinterpret_cast<const char*>(data), std::min<size_t>(size, 4096)), "title", path);
    return 0;
}
