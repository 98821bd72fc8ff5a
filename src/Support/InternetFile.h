// InternetFile: one HTTP GET into a file, with progress, and a delegate told the outcome on the
// main thread with a fixed text for each way a transfer can fail.
//
// Threads: a fetcher belongs to the thread that calls startDownloading() (or download()); its
// transfer runs on that thread's run loop, which must turn. Delegate calls are always queued to
// the main thread, never made inside the fetcher's own calls.
//
// Files: the body goes to "<fileName>.part" and is renamed to fileName only when the whole body
// has arrived, so a failed or cancelled transfer leaves no partial file and keeps any earlier file
// at fileName. A transfer ends exactly once: finishedDownloading, or one failedWithError.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "platform/foundation/Object.h"

namespace platform {
class HttpTransfer;
}

class InternetFileDelegate {
public:
    virtual ~InternetFileDelegate() = default;
    virtual void failedWithError(const std::string& message) = 0;
    virtual void finishedDownloading() = 0;
    // The fraction received, 0.0 to 1.0; only when the reply states its length, and 1.0 at the end.
    virtual void progress(float fraction) {}
};

class InternetFile;
using InternetFilePtr = std::shared_ptr<InternetFile>;

class InternetFile : public platform::Object {
public:
    // The failure texts.
    static constexpr const char* kCannotDownloadFile = "Cannot download file";
    static constexpr const char* kCannotConnect = "Cannot connect to server";
    static constexpr const char* kDownloadFailed = "Download failed. Please try again.";
    static constexpr const char* kNotFound = "Download failed. File not found on server.";
    static constexpr const char* kServerDown = "Download failed. Server is down.";
    static constexpr const char* kOtherStatus = "Download failed. Try again.";
    static constexpr const char* kFileMissing = "Failed to download file";

    // The delegate may be null (a caller that only blocks in download()). The fetcher keeps it
    // alive from the start of a transfer until it has been told the outcome.
    static InternetFilePtr initWithUrl(std::string url, std::string fileName,
                                       std::shared_ptr<InternetFileDelegate> delegate);
    ~InternetFile() override;
    std::string className() const override { return "InternetFile"; }

    void setSupportGzip(bool on) { supportGzip_ = on; }
    bool supportGzip() const { return supportGzip_; }
    // Seconds without a received byte after which the transfer fails (60 unless set).
    void setTimeoutInterval(double seconds) { timeoutSec_ = seconds; }
    // Body bytes (decoded, when gzip) after which the transfer fails with kDownloadFailed, so a
    // reply that never ends cannot fill the disk (0: the platform's default cap,
    // platform::HttpTransfer::kDefaultMaxBodyBytes).
    void setMaxBytes(int64_t bytes) { maxBytes_ = bytes; }
    // Seconds from the start within which the whole transfer must end, however its bytes trickle
    // (0: the platform's default, platform::HttpTransfer::kDefaultDeadlineSec).
    void setDeadline(double seconds) { deadlineSec_ = seconds; }

    // Starts the transfer on the calling thread's run loop and returns at once.
    void startDownloading();
    // Starts, then turns the calling thread's run loop until the transfer ends; YES on success.
    bool download();
    // Ends the transfer without telling the delegate; the partial file is deleted.
    void cancel();

    const std::string& url() const { return url_; }
    const std::string& fileName() const { return fileName_; }
    std::string partFileName() const { return fileName_ + ".part"; }
    bool finished() const { return finished_; }
    bool error() const { return error_; }
    // Why the transfer failed: the connection's own words when it broke ("Couldn't connect to
    // server: ..."), else the failure text told to the delegate; empty unless failed.
    const std::string& failureReason() const { return failureReason_; }
    int64_t dataByteSize() const { return dataByteSize_; }
    int64_t dataBytesRead() const { return dataBytesRead_; }
    std::shared_ptr<InternetFileDelegate> delegate() const { return delegate_.lock(); }

private:
    void fail(const std::string& text);
    void onResponse(int status, int64_t expectedLength);
    void onData(const uint8_t* bytes, size_t count);
    void onEnd();
    void closeFile();
    void tell(std::function<void(InternetFileDelegate&)> call);

    std::string url_;
    std::string fileName_;
    std::shared_ptr<platform::HttpTransfer> urlConnection;
    int64_t dataByteSize_ = -1;  // bytes the reply states; -1 when it states none
    int64_t dataBytesRead_ = 0;  // body bytes received and written
    std::weak_ptr<InternetFileDelegate> delegate_;
    std::shared_ptr<InternetFileDelegate> delegateUntilTold_;
    FILE* fileHandle = nullptr;
    bool finished_ = false;
    bool error_ = false;
    std::string failureReason_;
    bool supportGzip_ = false;
    double timeoutSec_ = 60.0;
    int64_t maxBytes_ = 0;     // 0: the platform's default
    double deadlineSec_ = 0;   // 0: the platform's default
};
