// An input of a fuzz driver as the readers that take a path see it: a file of its bytes, named
// with an extension that the file's first bytes suggest (the readers choose by the name).
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace qvfuzz {

// The extension of a file beginning with these bytes; an ID3 tag stands before an MP3's, a FLAC's
// or an AAC stream's audio, taken in turn by the input's size.
inline const char* extensionOf(const uint8_t* data, size_t size) {
    auto starts = [&](const char* magic) { return size >= std::strlen(magic) && std::memcmp(data, magic, std::strlen(magic)) == 0; };
    static const char* const kBehindID3[] = {"mp3", "flac", "aac"};
    static const char* const kAny[] = {"mp3", "m4a", "wav", "aif", "flac", "ogg", "caf"};
    if (starts("ID3")) return kBehindID3[size % 3];
    if (starts("FORM")) return "aif";
    if (starts("RIFF")) return "wav";
    if (starts("fLaC")) return "flac";
    if (starts("OggS")) return "ogg";
    if (starts("caff")) return "caf";
    if (size >= 8 && std::memcmp(data + 4, "ftyp", 4) == 0) return "m4a";
    return kAny[size % 7];
}

// The input written to this process's file (one per extension, in $TMPDIR or /tmp), its path.
inline std::string inputFile(const uint8_t* data, size_t size) {
    const char* folder = std::getenv("TMPDIR");
    const std::string path = std::string(folder && *folder ? folder : "/tmp") + "/qv_fuzz_" + std::to_string(::getpid()) +
                             "." + extensionOf(data, size);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) std::abort();
    for (size_t at = 0; at < size;) {
        const ssize_t n = ::write(fd, data + at, size - at);
        if (n <= 0) std::abort();
        at += size_t(n);
    }
    ::close(fd);
    return path;
}

}  // namespace qvfuzz
