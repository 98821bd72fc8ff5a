#include "platform/audio/PcmWaveFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace platform {

namespace {
uint32_t le32(const uint8_t* p) { return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24; }
uint16_t le16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }

bool readAt(int fd, int64_t at, void* to, size_t bytes) {
    auto* out = static_cast<uint8_t*>(to);
    while (bytes > 0) {
        ssize_t n = ::pread(fd, out, bytes, off_t(at));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        out += n;
        at += n;
        bytes -= size_t(n);
    }
    return true;
}
}  // namespace

PcmWaveFile::~PcmWaveFile() {
    if (fd_ >= 0) ::close(fd_);
}

std::unique_ptr<PcmWaveFile> PcmWaveFile::open(const std::string& path) {
    // The samples are copied as they lie in the file: little-endian, as the engine's own.
    if constexpr (std::endian::native != std::endian::little) return nullptr;
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return nullptr;
    std::unique_ptr<PcmWaveFile> file(new PcmWaveFile);
    file->fd_ = fd;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    const int64_t size = st.st_size;
    uint8_t head[12];
    if (size < 12 || !readAt(fd, 0, head, sizeof head) || std::memcmp(head, "RIFF", 4) != 0 ||
        std::memcmp(head + 8, "WAVE", 4) != 0)
        return nullptr;
    bool haveFormat = false;
    int64_t at = 12;
    // The chunks up to the data: a format chunk of plain PCM first; anything else (a "fact"
    // chunk, a second format, extensible or compressed formats) is FFmpeg's to read.
    for (int chunks = 0; chunks < 64 && at + 8 <= size; ++chunks) {
        uint8_t chunk[8];
        if (!readAt(fd, at, chunk, sizeof chunk)) return nullptr;
        const uint32_t length = le32(chunk + 4);
        const int64_t body = at + 8;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            uint8_t format[16];
            if (haveFormat || length < 16 || length > 64 || !readAt(fd, body, format, sizeof format)) return nullptr;
            const uint16_t tag = le16(format), channels = le16(format + 2), blockAlign = le16(format + 12),
                           bits = le16(format + 14);
            const uint32_t rate = le32(format + 4), byteRate = le32(format + 8);
            if (tag != 1 || (channels != 1 && channels != 2) || rate != 44100 || bits != 16 ||
                blockAlign != 2 * channels || byteRate != rate * blockAlign)
                return nullptr;
            file->channels_ = channels;
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            const int64_t frameBytes = 2 * int64_t(file->channels_);
            // A streamed header (no length, or the largest) and a cut-off or odd data chunk are
            // left to FFmpeg, which has its own answers for them.
            if (!haveFormat || length == 0 || length == 0xffffffffu || body + int64_t(length) > size ||
                int64_t(length) % frameBytes != 0)
                return nullptr;
            file->dataOffset_ = body;
            file->lengthFrames_ = int64_t(length) / frameBytes;
            return file;
        } else if (std::memcmp(chunk, "fact", 4) == 0) {
            return nullptr;
        }
        at = body + int64_t(length) + (length & 1);
    }
    return nullptr;
}

uint32_t PcmWaveFile::read(int64_t from, uint32_t frames, int16_t* dst) {
    if (from < 0 || from >= lengthFrames_) return 0;
    const uint32_t n = uint32_t(std::min<int64_t>(frames, lengthFrames_ - from));
    const int64_t frameBytes = 2 * int64_t(channels_);
    if (channels_ == 2) {
        const size_t bytes = size_t(n) * 4;
        size_t got = 0;
        while (got < bytes) {
            ssize_t r = ::pread(fd_, reinterpret_cast<uint8_t*>(dst) + got, bytes - got,
                                off_t(dataOffset_ + from * frameBytes + int64_t(got)));
            if (r < 0 && errno == EINTR) continue;
            if (r <= 0) break;
            got += size_t(r);
        }
        return uint32_t(got / 4);
    }
    // Mono: read into the second half of dst, then spread each sample onto both channels from
    // the front (a frame's two samples land at or before where its one sample lay).
    int16_t* mono = dst + n;
    size_t got = 0;
    const size_t bytes = size_t(n) * 2;
    while (got < bytes) {
        ssize_t r = ::pread(fd_, reinterpret_cast<uint8_t*>(mono) + got, bytes - got,
                            off_t(dataOffset_ + from * frameBytes + int64_t(got)));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += size_t(r);
    }
    const uint32_t delivered = uint32_t(got / 2);
    for (uint32_t i = 0; i < delivered; ++i) {
        const int16_t s = mono[i];
        dst[2 * i] = s;
        dst[2 * i + 1] = s;
    }
    return delivered;
}

}  // namespace platform
