/*
 * Compares a file's start with the header makeWaveHeader builds, derives the frame count from the
 * file's length, and rewrites the header when its sizes disagree. The checks come before the first
 * write, so a NotOurs or NoAudio answer leaves the file unchanged.
 */
#include "platform/audio/WaveLeftOpen.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "platform/audio/WaveFileWriter.h"

namespace platform {

namespace {

constexpr size_t kHeaderBytes = 44;

// Whether the first `size` bytes of header are the writer's header, its two sizes aside.
bool isWritersHeader(const uint8_t* header, size_t size) {
    uint8_t canonical[kHeaderBytes];
    makeWaveHeader(canonical, 0);
    // A shorter size compares just that prefix; with 0 bytes nothing differs, so an empty file
    // goes on to NoAudio.
    for (size_t i = 0; i < size; ++i) {
        bool sizeField = (i >= 4 && i < 8) || (i >= 40 && i < 44);
        if (!sizeField && header[i] != canonical[i]) return false;
    }
    return true;
}

struct Fd {
    int fd;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

}  // namespace

WaveLeftOpen repairWaveLeftOpen(const std::string& path, uint64_t* frames, std::string* error) {
    if (frames) *frames = 0;
    auto failed = [error](const char* what) {
        if (error) *error = std::string(what) + ": " + std::strerror(errno);
        return WaveLeftOpen::Failed;
    };
    // Never through a link, and never blocked by a FIFO under the name.
    Fd file{::open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY)};
    // O_NOFOLLOW makes a symbolic link as the last path component fail with ELOOP.
    if (file.fd < 0) return errno == ELOOP ? WaveLeftOpen::NotOurs : failed("it cannot be opened");
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return failed("it cannot be examined");
    if (!S_ISREG(st.st_mode)) return WaveLeftOpen::NotOurs;
    uint8_t header[kHeaderBytes] = {};
    const size_t have = size_t(std::min<uint64_t>(uint64_t(st.st_size), kHeaderBytes));
    ssize_t got = ::pread(file.fd, header, have, 0);
    if (got < 0 || size_t(got) != have) return failed("its header cannot be read");
    if (!isWritersHeader(header, have)) return WaveLeftOpen::NotOurs;
    const uint64_t after = uint64_t(st.st_size) - have;
    // A file of 1051 bytes has 1007 after the header: 1004 are data, or 251 frames, and the last 3
    // are cut.
    const uint64_t dataBytes = std::min<uint64_t>(after / 4 * 4, WaveFileWriter::kMaxDataBytes);
    if (dataBytes == 0) return WaveLeftOpen::NoAudio;
    if (frames) *frames = dataBytes / 4;
    uint8_t repaired[kHeaderBytes];
    makeWaveHeader(repaired, uint32_t(dataBytes));
    // Past the size limit nothing is cut: the header states the capped size and the extra bytes
    // stay.
    const bool partialFrame = after % 4 != 0 && after < WaveFileWriter::kMaxDataBytes;
    if (std::memcmp(repaired, header, kHeaderBytes) == 0 && !partialFrame) return WaveLeftOpen::Whole;
    if (partialFrame && ::ftruncate(file.fd, off_t(kHeaderBytes + dataBytes)) != 0)
        return failed("its last part of a frame cannot be cut off");
    if (::pwrite(file.fd, repaired, kHeaderBytes, 0) != ssize_t(kHeaderBytes)) return failed("its header cannot be written");
    // Repaired is answered only once the changes are synced.
    if (::fsync(file.fd) != 0) return failed("it cannot be synced");
    return WaveLeftOpen::Repaired;
}

}  // namespace platform
