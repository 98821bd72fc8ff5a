/*
 * Runs one export on a thread of its own: the source is copied or re-encoded into a ".part" file,
 * which is renamed to the output path once it is complete and synced. The status doubles as the
 * start guard and as the result, while a separate cancel flag is polled between steps. The paths,
 * the preset and the step settings are read by the thread without a lock, so they must be set
 * before the start. Only the error text needs the mutex; status, progress and the cancel flag are
 * atomics.
 */
#include "platform/media/AssetExportSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"
#include "platform/media/M4AEncoder.h"
#include "platform/media/TagReader.h"

namespace platform::media {

std::shared_ptr<AssetExportSession> AssetExportSession::exportSessionWithAsset(MediaAssetPtr asset, std::string presetName) {
    if (!asset) return nullptr;
    return std::shared_ptr<AssetExportSession>(new AssetExportSession(std::move(asset), std::move(presetName)));
}

AssetExportSession::~AssetExportSession() {
    // Set before the join, so the wait lasts only until the thread next polls the flag.
    cancel_.store(true);
    if (thread_.joinable()) {
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // dropped from its own completion handler: the thread ends right after
        else
            thread_.join();
    }
}

void AssetExportSession::exportAsynchronously(std::function<void()> completionHandler) {
    Status expected = Status::Unknown;
    // Only the first caller moves the status out of Unknown. A second start would assign over a
    // joinable thread, which terminates the program; its handler is dropped uncalled.
    if (!status_.compare_exchange_strong(expected, Status::Waiting)) return;
    // The thread does not own the session: the session's destructor joins it.
    thread_ = std::thread([this, completion = std::move(completionHandler)]() mutable { run(std::move(completion)); });
}

void AssetExportSession::cancelExport() { cancel_.store(true); }

std::string AssetExportSession::errorMessage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return error_;
}

void AssetExportSession::waitUntilFinished() {
    if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
}

void AssetExportSession::fail(const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        error_ = message;
    }
    // Stored after the message, so whoever sees Failed also finds the text.
    status_.store(Status::Failed);
}

std::string AssetExportSession::exportedFileType() const {
    if (reencodes() || isMPEG4Path(asset_->path())) return "m4a";
    return asset_->fileType();
}

bool AssetExportSession::copyTo(const std::string& part) {
    int in = open(asset_->path().c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) {
        fail("The source file cannot be read");
        return false;
    }
    int out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out < 0) {
        close(in);
        fail("The output file cannot be written");
        return false;
    }
    uint64_t total = files::size(asset_->path()).value_or(0);
    uint64_t done = 0;
    std::vector<char> buf(stepBytes_);
    bool ok = true;
    while (!cancel_.load()) {
        ssize_t n = read(in, buf.data(), buf.size());
        if (n < 0) {
            fail("The source file cannot be read");
            ok = false;
            break;
        }
        if (n == 0) break;
        // A write may take less than asked: with 1000 bytes read and 600 taken, the next round
        // writes the remaining 400 from offset 600.
        for (ssize_t off = 0; off < n;) {
            ssize_t w = write(out, buf.data() + off, size_t(n - off));
            if (w <= 0) {
                ok = false;
                break;
            }
            off += w;
        }
        if (!ok) {
            fail("The output file cannot be written");
            break;
        }
        // With the default 256 KiB step a 1 MiB source reports 0.25, 0.5, 0.75, then 0.99 instead
        // of 1. An unknown size leaves progress at 0 until the end.
        done += uint64_t(n);
        // Progress stays below 1 until the file is in place.
        if (total > 0) progress_.store(std::min(0.99f, float(double(done) / double(total))));
        if (stepPauseSec_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(stepPauseSec_));
    }
    close(in);
    // Synced before the rename, so the final name does not appear ahead of its data. A cancelled
    // copy skips this, since its file is removed anyway.
    if (ok && !cancel_.load() && (fsync(out) != 0)) {
        fail("The output file cannot be written");
        ok = false;
    }
    // Closing can report a late write error; an earlier failure keeps its own message.
    if (close(out) != 0 && ok) {
        fail("The output file cannot be written");
        ok = false;
    }
    return ok && !cancel_.load();
}

bool AssetExportSession::encodeTo(const std::string& part) {
    std::string why;
    M4AEncodeResult r = encodeToM4A(
        asset_->path(), part, cancel_, [this](float p) { progress_.store(std::min(0.99f, p)); }, stepPauseSec_, &why);
    if (r == M4AEncodeResult::Failed) {
        QV_WARN("export of %s as M4A failed: %s", asset_->path().c_str(), why.c_str());
        fail("The audio cannot be converted to M4A: " + why);
        return false;
    }
    if (r == M4AEncodeResult::Cancelled) return false;
    // On disk before it is renamed into place, as a copy is.
    int fd = open(part.c_str(), O_RDONLY | O_CLOEXEC);
    bool synced = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    if (!synced) {
        fail("The output file cannot be written");
        return false;
    }
    return true;
}

void AssetExportSession::run(std::function<void()> completion) {
    setCurrentThreadName("asset-export");
    // Beside the output, so the rename stays in one directory.
    std::string part = outputPath_ + ".part";
    status_.store(Status::Exporting);
    // A single-pass loop: each break leads to the shared cleanup and the handler.
    do {
        if (outputPath_.empty()) {
            fail("No output file");
            break;
        }
        if (files::exists(outputPath_)) {
            fail("The output file already exists");
            break;
        }
        if (!files::exists(asset_->path())) {
            fail("The source file cannot be read");
            break;
        }
        // Clears a leftover from an interrupted export, which copyTo's O_EXCL would refuse to
        // open.
        files::remove(part);
        bool written = reencodes() ? encodeTo(part) : copyTo(part);
        if (!written) {
            // Both writers answer false for failure and for cancelling; only a failure has already
            // set the status.
            if (status_.load() != Status::Failed) status_.store(Status::Cancelled);
            break;
        }
        // The last look at the flag: a cancel arriving later no longer stops the export.
        if (cancel_.load()) {
            status_.store(Status::Cancelled);
            break;
        }
        if (rename(part.c_str(), outputPath_.c_str()) != 0) {
            fail("The output file cannot be written");
            break;
        }
        // Progress goes first, so a reader who sees Completed also reads 1.
        progress_.store(1.0f);
        status_.store(Status::Completed);
    } while (false);
    if (status_.load() != Status::Completed) files::remove(part);
    // The handler may drop the last reference to the session, so no member may be touched after
    // this call.
    if (completion) completion();
}

}  // namespace platform::media
