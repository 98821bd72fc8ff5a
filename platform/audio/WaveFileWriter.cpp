#include "platform/audio/WaveFileWriter.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "platform/foundation/Files.h"
#include "platform/foundation/Thread.h"

namespace platform {

namespace {
void put32(uint8_t* p, uint32_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
    p[2] = uint8_t(v >> 16);
    p[3] = uint8_t(v >> 24);
}
void put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

bool writeAll(int fd, const void* data, size_t len, size_t* written = nullptr) {
    const char* p = static_cast<const char*>(data);
    if (written) *written = 0;
    while (len > 0) {
        ssize_t w = ::write(fd, p, len);
        if (w < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        p += w;
        len -= size_t(w);
        if (written) *written += size_t(w);
    }
    return true;
}
}  // namespace

void makeWaveHeader(uint8_t h[44], uint32_t dataBytes) {
    std::memcpy(h, "RIFF", 4);
    put32(h + 4, 36 + dataBytes);
    std::memcpy(h + 8, "WAVEfmt ", 8);
    put32(h + 16, 16);      // fmt chunk size
    put16(h + 20, 1);       // PCM
    put16(h + 22, 2);       // channels
    put32(h + 24, 44100);   // sample rate
    put32(h + 28, 44100 * 4);  // byte rate
    put16(h + 32, 4);       // block align
    put16(h + 34, 16);      // bits per sample
    std::memcpy(h + 36, "data", 4);
    put32(h + 40, dataBytes);
}

WaveFileWriter::~WaveFileWriter() { close(); }

OSStatus WaveFileWriter::create(const std::string& path, uint32_t ringFrames) {
    if (open_) close();
    path_ = path;
    closedPath_.clear();
    error_ = 0;
    failed_ = false;
    atLimit_ = false;
    stopping_ = false;
    dataBytes_ = 0;
    dropped_ = 0;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0) return kAudioErrCreate;
    // Held until the file is closed: an import of the documents folder passes a recording over
    // while it is being written (it would take half a recording, or move it from under us).
    files::holdWritingLock(fd_);
    openedAs_ = files::pathOfOpenFile(fd_).value_or("");
    uint8_t header[44];
    makeWaveHeader(header, 0);
    if (!writeAll(fd_, header, sizeof header)) {
        // Nothing of a recording is in it (a full disk): no empty file is left behind.
        ::close(fd_);
        fd_ = -1;
        ::unlink(path.c_str());
        return kAudioErrWrite;
    }
    capacity_ = 1;
    while (capacity_ < std::max<uint32_t>(ringFrames, 1024)) capacity_ <<= 1;
    ring_.assign(capacity_ * 2, 0);
    head_ = 0;
    tail_ = 0;
    wake_ = std::make_unique<std::counting_semaphore<>>(0);
    open_ = true;
    thread_ = std::thread([this] {
        setCurrentThreadName("wave writer");
        writerLoop();
    });
    return kAudioNoErr;
}

OSStatus WaveFileWriter::writeAsync(const int16_t* frames, uint32_t count) {
    if (!open_.load(std::memory_order_acquire)) return kAudioErrNotOpen;
    if (count == 0) return kAudioNoErr;
    if (failed_.load(std::memory_order_relaxed)) {
        dropped_.fetch_add(count, std::memory_order_relaxed);
        return error_.load(std::memory_order_relaxed);
    }
    uint64_t head = head_.load(std::memory_order_relaxed);
    uint64_t tail = tail_.load(std::memory_order_acquire);
    if (capacity_ - (head - tail) < count) {
        dropped_.fetch_add(count, std::memory_order_relaxed);
        return kAudioErrOverflow;
    }
    uint64_t at = head & (capacity_ - 1);
    uint64_t first = std::min<uint64_t>(count, capacity_ - at);
    std::memcpy(ring_.data() + at * 2, frames, first * 4);
    if (first < count) std::memcpy(ring_.data(), frames + first * 2, (count - first) * 4);
    head_.store(head + count, std::memory_order_release);
    wake_->release();
    return kAudioNoErr;
}

void WaveFileWriter::fail(OSStatus status) {
    OSStatus expected = 0;
    error_.compare_exchange_strong(expected, status);
    failed_ = true;
    if (errorHandler_) errorHandler_(status);
}

bool WaveFileWriter::drainOnce() {
    uint64_t tail = tail_.load(std::memory_order_relaxed);
    uint64_t head = head_.load(std::memory_order_acquire);
    if (head == tail) return false;
    uint64_t count = head - tail;
    if (!failed_) {
        uint64_t room = (dataLimitBytes_ - dataBytes_.load()) / 4;
        uint64_t toWrite = std::min(count, room);
        uint64_t done = 0;
        while (done < toWrite) {
            uint64_t at = (tail + done) & (capacity_ - 1);
            uint64_t chunk = std::min(toWrite - done, capacity_ - at);
            size_t written = 0;
            if (!writeAll(fd_, ring_.data() + at * 2, chunk * 4, &written)) {
                // What a failed write got onto the disk is kept up to its last whole frame, and
                // the header says exactly that much.
                dataBytes_.fetch_add(written / 4 * 4);
                if (::ftruncate(fd_, off_t(44 + dataBytes_.load())) != 0) {
                    // The header then still describes the whole frames only.
                }
                patchHeader();
                fail(kAudioErrWrite);
                break;
            }
            dataBytes_.fetch_add(chunk * 4);
            done += chunk;
        }
        if (done < count) dropped_.fetch_add(count - done);
        if (!failed_ && toWrite < count) {
            atLimit_ = true;
            patchHeader();
            fail(kAudioErrFileTooLarge);
        }
    } else {
        dropped_.fetch_add(count);
    }
    tail_.store(head, std::memory_order_release);
    return true;
}

bool WaveFileWriter::patchHeader() {
    uint8_t header[44];
    makeWaveHeader(header, uint32_t(dataBytes_.load()));
    // Only the two size fields change, but the header is small: rewrite it whole.
    return ::pwrite(fd_, header, sizeof header, 0) == ssize_t(sizeof header);
}

void WaveFileWriter::writerLoop() {
    auto lastPatch = std::chrono::steady_clock::now();
    uint64_t patchedBytes = 0;
    for (;;) {
        bool stopping = stopping_.load();
        wake_->try_acquire_for(std::chrono::milliseconds(100));
        while (drainOnce()) {
        }
        auto now = std::chrono::steady_clock::now();
        if (!failed_ && dataBytes_.load() != patchedBytes &&
            now - lastPatch >= std::chrono::duration<double>(kHeaderPatchIntervalSec)) {
            if (!patchHeader()) fail(kAudioErrWrite);
            patchedBytes = dataBytes_.load();
            lastPatch = now;
        }
        if (stopping) break;  // the drain after seeing the flag has taken everything
    }
}

OSStatus WaveFileWriter::close() {
    if (!open_.exchange(false)) return error_.load();
    stopping_ = true;
    wake_->release();
    if (thread_.joinable()) thread_.join();
    if (!atLimit_ && !patchHeader()) {
        OSStatus expected = 0;
        error_.compare_exchange_strong(expected, kAudioErrWrite);
    }
    // Where the file is as it is closed: a name the system tells and that differs from the one
    // it had at its creation is its new place.
    std::optional<std::string> now = files::pathOfOpenFile(fd_);
    closedPath_ = now && (now->empty() || (!openedAs_.empty() && *now != openedAs_)) ? *now : path_;
    if (::close(fd_) != 0) {
        OSStatus expected = 0;
        error_.compare_exchange_strong(expected, kAudioErrWrite);
    }
    fd_ = -1;
    return error_.load();
}

}  // namespace platform
