/*
 * Downloads a URL into a part file and renames it over the target once the body is complete. The
 * transfer's handlers drive it: the response is checked, each piece is written and counted, and
 * the end flushes, verifies and renames. Errors on the way meet in fail(), which cleans up and
 * queues the report. The finished_ flag is the gate they share: once it is set, later events do
 * nothing, which keeps the outcome single.
 */
#include "Support/InternetFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "platform/foundation/Files.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

namespace {
// The URL as the log may show it: without its query, which can carry the user's identity (the
// downloads list request carries the e-mail address).
std::string forLog(const std::string& url) {
    size_t q = url.find('?');
    return q == std::string::npos ? url : url.substr(0, q) + "?...";
}
}  // namespace

InternetFilePtr InternetFile::initWithUrl(std::string url, std::string fileName,
                                          std::shared_ptr<InternetFileDelegate> delegate) {
    auto f = std::make_shared<InternetFile>();
    f->url_ = std::move(url);
    f->fileName_ = std::move(fileName);
    f->delegate_ = delegate;
    return f;
}

InternetFile::~InternetFile() {
    // The handlers hold a bare pointer to this object, so the transfer must be cancelled before
    // the object goes.
    if (urlConnection) urlConnection->cancel();
    // An open handle means an unfinished body, so its part file is deleted as well.
    if (fileHandle) {
        std::fclose(fileHandle);
        std::remove(partFileName().c_str());
    }
}

void InternetFile::tell(std::function<void(InternetFileDelegate&)> call) {
    // The strong reference taken at the start is preferred; the weak one serves when that is not
    // set. The queued call keeps its own copy, so callers may reset delegateUntilTold_ right after
    // this.
    auto d = delegateUntilTold_ ? delegateUntilTold_ : delegate_.lock();
    if (!d) return;
    platform::performOnMainThread([d, call = std::move(call)] { call(*d); }, false);
}

void InternetFile::startDownloading() {
    if (urlConnection) urlConnection->cancel();
    urlConnection.reset();
    // Also nulls the handle, which the check after opening relies on when the open fails.
    closeFile();
    finished_ = false;
    error_ = false;
    failureReason_.clear();
    dataByteSize_ = -1;
    dataBytesRead_ = 0;
    delegateUntilTold_ = delegate_.lock();

    // A fresh, empty part file; the target stays as it is until the body is complete.
    std::string part = partFileName();
    std::remove(part.c_str());
    int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd >= 0) fileHandle = ::fdopen(fd, "wb");
    if (!fileHandle) {
        // When fdopen fails, the descriptor still belongs to this code and would leak.
        if (fd >= 0) ::close(fd);
        QV_WARN("download of %s: cannot write %s (errno %d)", forLog(url_).c_str(), part.c_str(), errno);
        fail(kCannotDownloadFile);
        return;
    }

    platform::HttpTransfer::Request request;
    request.url = url_;
    request.acceptGzip = supportGzip_;
    request.idleTimeoutSec = timeoutSec_;
    if (maxBytes_ > 0) request.maxBodyBytes = uint64_t(maxBytes_);
    if (deadlineSec_ > 0) request.deadlineSec = deadlineSec_;
    platform::HttpTransfer::Handlers handlers;
    // The transfer never outlives this object's interest: the destructor and cancel() cancel it.
    handlers.onResponse = [this](const platform::HttpResponse& r) { onResponse(r.status, r.expectedLength); };
    handlers.onData = [this](const uint8_t* b, size_t n) { onData(b, n); };
    handlers.onFinished = [this] { onEnd(); };
    handlers.onFailed = [this](const std::string& why) {
        QV_WARN("download of %s failed: %s", forLog(url_).c_str(), why.c_str());
        // Stored before fail(), which fills in its own text only when the reason is empty. The
        // delegate thus gets the fixed text while failureReason() keeps the connection's words.
        // The test protects the reason of an earlier failure.
        if (!finished_) failureReason_ = why;
        fail(kDownloadFailed);
    };
    std::string why;
    urlConnection = platform::HttpTransfer::start(std::move(request), std::move(handlers), &why);
    if (!urlConnection) {
        QV_WARN("download of %s: %s", forLog(url_).c_str(), why.c_str());
        fail(kCannotConnect);
    }
}

// The outcome is known here before the delegate hears of it, as its message is only queued and may
// still be waiting when this returns.
bool InternetFile::download() {
    finished_ = false;
    error_ = false;
    startDownloading();
    auto& loop = platform::RunLoop::current();
    while (!finished_) loop.runOnce(1.0);
    return !error_;
}

void InternetFile::cancel() {
    // Set first, so that a handler still arriving finds the transfer over and reports nothing.
    finished_ = true;
    if (urlConnection) urlConnection->cancel();
    urlConnection.reset();
    if (fileHandle) {
        closeFile();
        std::remove(partFileName().c_str());
    }
    delegateUntilTold_.reset();
}

void InternetFile::closeFile() {
    if (fileHandle) std::fclose(fileHandle);
    fileHandle = nullptr;
}

void InternetFile::fail(const std::string& text) {
    // The first failure wins; a later one neither changes the reason nor tells the delegate again.
    if (finished_) return;
    if (urlConnection) urlConnection->cancel();
    urlConnection.reset();
    closeFile();
    std::remove(partFileName().c_str());
    finished_ = true;
    error_ = true;
    if (failureReason_.empty()) failureReason_ = text;
    tell([text](InternetFileDelegate& d) { d.failedWithError(text); });
    delegateUntilTold_.reset();
}

void InternetFile::onResponse(int status, int64_t expectedLength) {
    if (finished_) return;
    if (status == 200) {
        // A reply that states no length has -1 here and passes; the running count in onData() then
        // enforces the limit.
        if (maxBytes_ > 0 && expectedLength > maxBytes_) {
            QV_WARN("download of %s: reply of %lld bytes refused", forLog(url_).c_str(), (long long)expectedLength);
            fail(kDownloadFailed);
            return;
        }
        dataByteSize_ = expectedLength;
        dataBytesRead_ = 0;
        return;
    }
    // Success codes other than 200, such as 204 or 206, fail too, since only a full body may
    // replace the target.
    fail(status == 404 ? kNotFound : status == 500 ? kServerDown : kOtherStatus);
}

void InternetFile::onData(const uint8_t* bytes, size_t count) {
    if (finished_ || !fileHandle) return;
    // Tested before writing, so the part file never grows past the limit: with a limit of 1000 and
    // 900 bytes read, a piece of 200 is refused whole.
    if (maxBytes_ > 0 && dataBytesRead_ + int64_t(count) > maxBytes_) {
        QV_WARN("download of %s: reply longer than %lld bytes abandoned", forLog(url_).c_str(), (long long)maxBytes_);
        fail(kDownloadFailed);
        return;
    }
    if (std::fwrite(bytes, 1, count, fileHandle) != count) {
        QV_WARN("download of %s: writing %s failed (errno %d)", forLog(url_).c_str(), partFileName().c_str(), errno);
        fail(kCannotDownloadFile);
        return;
    }
    dataBytesRead_ += int64_t(count);
    // With an unknown or zero length there is nothing to divide by, so the only progress report is
    // the 1.0 at the end.
    if (dataByteSize_ > 0) {
        // A gzip body is counted decompressed against a compressed length: never report past the end.
        float fraction = std::min(1.0f, float(double(dataBytesRead_) / double(dataByteSize_)));
        tell([fraction](InternetFileDelegate& d) { d.progress(fraction); });
    }
}

void InternetFile::onEnd() {
    if (finished_) return;
    urlConnection.reset();
    // The data is forced to disk before the rename, so that a crash cannot leave the target's name
    // on a body that was never stored.
    bool flushed = fileHandle && std::fflush(fileHandle) == 0 && ::fsync(fileno(fileHandle)) == 0;
    // Closed even when the flush failed. The handle is then nulled so that fail() does not close
    // it a second time.
    bool closed = fileHandle && std::fclose(fileHandle) == 0;
    fileHandle = nullptr;
    if (!flushed || !closed) {
        fail(kCannotDownloadFile);
        return;
    }
    // An identity body must be as long as the reply said.
    if (!supportGzip_ && dataByteSize_ >= 0 && dataBytesRead_ != dataByteSize_) {
        QV_WARN("download of %s: %lld of %lld bytes", forLog(url_).c_str(), (long long)dataBytesRead_, (long long)dataByteSize_);
        fail(kDownloadFailed);
        return;
    }
    if (!platform::files::exists(partFileName())) {
        fail(kFileMissing);
        return;
    }
    // The part file lies in the target's own folder, so the rename replaces an earlier file in one
    // step and readers see either the old or the new one.
    if (std::rename(partFileName().c_str(), fileName_.c_str()) != 0) {
        QV_WARN("download of %s: cannot rename into %s (errno %d)", forLog(url_).c_str(), fileName_.c_str(), errno);
        fail(kCannotDownloadFile);
        return;
    }
    finished_ = true;
    error_ = false;
    // Both calls travel in one queued task, so nothing comes between the full progress and the
    // finish.
    tell([](InternetFileDelegate& d) {
        d.progress(1.0f);
        d.finishedDownloading();
    });
    delegateUntilTold_.reset();
}
