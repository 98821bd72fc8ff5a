#include "platform/media/AssetExportSession.h"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <vector>

#include "platform/foundation/Files.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Thread.h"

namespace platform::media {

std::shared_ptr<AssetExportSession> AssetExportSession::exportSessionWithAsset(MediaAssetPtr asset, std::string presetName) {
    if (!asset) return nullptr;
    return std::shared_ptr<AssetExportSession>(new AssetExportSession(std::move(asset), std::move(presetName)));
}

AssetExportSession::~AssetExportSession() {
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
    status_.store(Status::Failed);
}

void AssetExportSession::run(std::function<void()> completion) {
    setCurrentThreadName("asset-export");
    std::string src = asset_->path();
    std::string part = outputPath_ + ".part";
    int in = -1, out = -1;
    status_.store(Status::Exporting);
    do {
        if (outputPath_.empty()) {
            fail("No output file");
            break;
        }
        if (files::exists(outputPath_)) {
            fail("The output file already exists");
            break;
        }
        in = open(src.c_str(), O_RDONLY | O_CLOEXEC);
        if (in < 0) {
            fail("The source file cannot be read");
            break;
        }
        files::remove(part);
        out = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out < 0) {
            fail("The output file cannot be written");
            break;
        }
        uint64_t total = files::size(src).value_or(0);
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
            done += uint64_t(n);
            // Progress stays below 1 until the file is in place.
            if (total > 0) progress_.store(std::min(0.99f, float(double(done) / double(total))));
            if (stepPauseSec_ > 0) std::this_thread::sleep_for(std::chrono::duration<double>(stepPauseSec_));
        }
        if (!ok) break;
        if (cancel_.load()) {
            status_.store(Status::Cancelled);
            break;
        }
        if (fsync(out) != 0 || close(out) != 0) {
            out = -1;
            fail("The output file cannot be written");
            break;
        }
        out = -1;
        if (rename(part.c_str(), outputPath_.c_str()) != 0) {
            fail("The output file cannot be written");
            break;
        }
        progress_.store(1.0f);
        status_.store(Status::Completed);
    } while (false);
    if (in >= 0) close(in);
    if (out >= 0) close(out);
    if (status_.load() != Status::Completed) files::remove(part);
    if (completion) completion();
}

}  // namespace platform::media
