// HttpClient: HTTP(S) GET and POST transfers over libcurl, driven by the run loop of the thread that
// starts them (the stand-in for the platform's URL loading).
//
// Threads: a transfer belongs to the thread that called HttpTransfer::start(); every handler
// runs on that thread, from its run loop, never inside start() and never inside another
// handler's call into the transfer. The thread's run loop must turn for the transfer to make
// progress. The sockets and curl's own timer reach the run loop as file-descriptor sources (the
// timer through a timerfd), so transfers run on real time even when a test installs a
// VirtualClock. Names are resolved by curl's resolver thread, never on the calling thread.
//
// Events of one transfer, in order: at most one onResponse (the final response after redirects,
// with its status and the length the reply states, -1 when it states none), any number of
// onData chunks (already decompressed when gzip was asked for), then exactly one of onFinished
// or onFailed. A body that ends before its stated length, a lost connection, an unresolvable
// host, a refused connection, an idle time-out (no byte received for idleTimeoutSec), a transfer
// still running at its deadline (deadlineSec from the start, however the bytes trickle) and a
// body longer than maxBodyBytes (counted after gzip decoding, so a small compressed reply cannot
// inflate without bound) are failures. After cancel() no handler is called again, not even for
// data already received.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/foundation/Value.h"

namespace platform {

class RunLoop;

struct HttpResponse {
    int status = 0;
    int64_t expectedLength = -1;  // bytes, as the reply states them (compressed when gzip); -1 unknown
    std::string url;              // after redirects
    // The final response's header fields in the order received: names as sent, values without
    // the surrounding white space. With maxRedirects 0 a redirect is the final response, so its
    // "Location" is here.
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of the first field called `name`, compared without letter case; none when the
    // response has no such field (an empty value is a value).
    std::optional<std::string> header(std::string_view name) const;
};

class HttpTransfer : public std::enable_shared_from_this<HttpTransfer> {
public:
    // One piece of a request body: bytes held in memory, or a whole file read from disk while it
    // is being sent (never held in memory at once).
    struct BodyPart {
        Data bytes;
        std::string filePath;  // when not empty: the file's bytes, and `bytes` is ignored
    };
    // Bounds every transfer has unless its caller sets others.
    static constexpr uint64_t kDefaultMaxBodyBytes = 256ull << 20;
    static constexpr double kDefaultDeadlineSec = 600.0;
    struct Request {
        std::string url;                   // http:// or https://
        bool acceptGzip = false;           // sends "Accept-Encoding: gzip" and decodes the body
        double idleTimeoutSec = 60.0;      // also the connect time-out
        // The whole transfer, redirects and request body included, must end within this.
        double deadlineSec = kDefaultDeadlineSec;
        // Body bytes of the final response (decoded) beyond which the transfer fails; a reply
        // that states a longer length fails before its body is read.
        uint64_t maxBodyBytes = kDefaultMaxBodyBytes;
        int maxRedirects = 10;             // 0: a redirect is the final response
        std::vector<std::string> headers;  // extra "Name: value" lines
        bool bypassCaches = true;          // "Cache-Control: no-cache" (no local cache exists anyway)
        // A POST when not empty: the body is the parts in order, sent with a Content-Length
        // (the sum of the parts' sizes when the transfer starts). A file that cannot be opened
        // makes start() fail; a file that changes size while it is sent fails the transfer.
        std::vector<BodyPart> body;
    };
    struct Handlers {
        std::function<void(const HttpResponse&)> onResponse;
        std::function<void(const uint8_t* bytes, size_t count)> onData;
        std::function<void()> onFinished;
        std::function<void(const std::string& description)> onFailed;
        // POST only: body bytes handed to the connection so far, of the total (before onResponse).
        std::function<void(int64_t sentBytes, int64_t totalBytes)> onSendProgress;
    };

    // Starts a transfer on the calling thread's run loop. A request that cannot be made (a
    // malformed URL, a scheme other than http or https, a body file that cannot be read) answers nullptr with the reason in *error
    // and calls no handler.
    static std::shared_ptr<HttpTransfer> start(Request request, Handlers handlers, std::string* error = nullptr);

    // Stops the transfer: no handler is called afterwards. Any thread; the connection is closed
    // on the transfer's own thread.
    void cancel();
    bool isCancelled() const { return cancelled_.load(); }
    bool isDone() const { return done_; }
    const Request& request() const { return request_; }

    ~HttpTransfer();

    // Internal state shared with the per-thread engine.
    struct Impl;

private:
    HttpTransfer() = default;
    Request request_;
    Handlers handlers_;
    std::atomic<bool> cancelled_{false};
    bool done_ = false;
    std::unique_ptr<Impl> impl_;
    RunLoop* loop_ = nullptr;  // the starting thread's loop
    friend class HttpEngine;
};

// A blocking GET for callers that wait on purpose (a synchronous load with a short time-out).
// Does not turn the caller's run loop. Any thread.
//
// ok says only that a whole reply arrived: an error status (404, 500) is ok with its status and
// body, so callers that want a document check the status. With maxBodyBytes (body bytes after
// gzip decoding; 0: HttpTransfer::kDefaultMaxBodyBytes) a longer or endless reply is abandoned
// as soon as it passes the limit: not ok, no body, and the error says so; the status is kept.
// timeoutSec is the idle time; the whole request must end within deadlineSec (0: four times
// timeoutSec, at least 30 s). With cancel, the request ends (not ok, error "cancelled") within
// about a second of the flag being set from another thread, or at once when it is set already.
struct HttpSyncResult {
    bool ok = false;         // a response arrived and its body was read completely
    int status = 0;
    Data body;
    std::string error;       // why !ok
};
HttpSyncResult httpGetSync(const std::string& url, double timeoutSec, bool acceptGzip = false,
                           size_t maxBodyBytes = 0, double deadlineSec = 0,
                           const std::atomic<bool>* cancel = nullptr);

// The whole of a short document asked of a peer or a web service (a party DJ's reply, a
// downloads list) arrives within this many seconds, however its bytes trickle: a server that
// answers a byte at a time keeps nobody waiting longer.
inline constexpr double kDocumentDeadlineSec = 30.0;

}  // namespace platform
