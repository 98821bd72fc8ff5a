// WaveFileWriter: writes 16-bit interleaved stereo 44100 Hz frames to a WAVE file with the
// canonical 44-byte PCM header, fed from the render thread.
//
// Threads:
// - Control thread: create(), close(), the counters.
// - Render thread (one producer): writeAsync() only copies the frames into a ring allocated by
//   create(); it never blocks, locks or allocates. When the ring has no room the whole block is
//   dropped and counted (droppedFrames()).
// - Writer thread (started by create(), joined by close()): drains the ring to the file, patches
//   the header's sizes at most kHeaderPatchIntervalSec after new frames reach the file (so a
//   killed process leaves a readable file that lacks at most that much of its end), and stops
//   writing at the RIFF size limit (4 GiB) or at the first write error; both are reported
//   through lastError() and the error handler, and later frames are dropped and counted.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <semaphore>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioTypes.h"

namespace platform {

class WaveFileWriter {
public:
    // The largest data chunk whose RIFF size still fits 32 bits, in whole frames.
    static constexpr uint64_t kMaxDataBytes = (0xFFFFFFFFull - 36) / 4 * 4;
    static constexpr double kHeaderPatchIntervalSec = 0.25;

    WaveFileWriter() = default;
    ~WaveFileWriter();
    WaveFileWriter(const WaveFileWriter&) = delete;
    WaveFileWriter& operator=(const WaveFileWriter&) = delete;

    // Control thread. Creates (replacing) the file, writes its header and starts the writer
    // thread. The file holds its writing lock (files::isBeingWritten) until close(). ringFrames is the ring's capacity (rounded up to a power of two). A writer holds
    // one file; create() on an open writer closes the old file first.
    OSStatus create(const std::string& path, uint32_t ringFrames = 1u << 18);
    // Render thread. Copies `frames` frames; 0 frames is accepted (primes nothing, answers 0).
    // Answers kAudioErrOverflow when the block was dropped, kAudioErrNotOpen without a file.
    OSStatus writeAsync(const int16_t* interleaved, uint32_t frames);
    // Control thread. Writes what the ring holds, patches the header, closes the file and joins
    // the writer thread. Answers the first error of the file's life (0 when none).
    OSStatus close();
    bool isOpen() const { return open_.load(); }

    // Called on the writer thread with each error (also at the size limit). Set before create().
    void setErrorHandler(std::function<void(OSStatus)> handler) { errorHandler_ = std::move(handler); }
    // Tests: a smaller data limit (bytes, rounded down to whole frames) to reach it quickly.
    void setDataLimitForTesting(uint64_t bytes) { dataLimitBytes_ = bytes / 4 * 4; }

    uint64_t framesWritten() const { return dataBytes_.load() / 4; }  // frames in the file
    uint64_t droppedFrames() const { return dropped_.load(); }
    OSStatus lastError() const { return error_.load(); }
    bool reachedSizeLimit() const { return atLimit_.load(); }
    const std::string& path() const { return path_; }
    // After close(): where the file is then, which is path() unless it or a folder above it was
    // moved or renamed while it was written; "" when it was removed while it was written (its
    // frames went with it when it was closed).
    const std::string& closedPath() const { return closedPath_; }

private:
    void writerLoop();
    bool drainOnce();
    bool patchHeader();
    void fail(OSStatus status);

    std::string path_;
    std::string openedAs_;    // the system's name for the file when it was created
    std::string closedPath_;  // see closedPath()
    int fd_ = -1;
    std::vector<int16_t> ring_;  // capacity_ frames
    uint64_t capacity_ = 0;      // frames, power of two
    std::atomic<uint64_t> head_{0};  // frames produced (render thread)
    std::atomic<uint64_t> tail_{0};  // frames consumed (writer thread)
    std::atomic<bool> open_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> failed_{false};
    std::atomic<bool> atLimit_{false};
    std::atomic<uint64_t> dataBytes_{0};
    std::atomic<uint64_t> dropped_{0};
    std::atomic<OSStatus> error_{0};
    uint64_t dataLimitBytes_ = kMaxDataBytes;
    std::function<void(OSStatus)> errorHandler_;
    std::unique_ptr<std::counting_semaphore<>> wake_;
    std::thread thread_;
};

// The canonical 44-byte header of a 16-bit stereo 44100 Hz PCM WAVE file with dataBytes of data.
void makeWaveHeader(uint8_t out[44], uint32_t dataBytes);

}  // namespace platform
