/*
 * Finds the address a video can be played from by sending one request and reading its status.
 * begin() starts a resolution on a thread of its own, and getMP4Url() also waits for its outcome.
 * The resolver and the thread share a Resolution, so a waiting caller keeps its own even when
 * begin() replaces it. Where both locks are needed, the resolver's mutex_ is taken before the
 * Resolution's mutex; the thread takes only the latter.
 */
#include "Videos/YoutubeUrl.h"

#include <system_error>

#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

using platform::HttpResponse;
using platform::HttpTransfer;

// The state of one attempt. The address and the request are filled in before the thread starts and
// not changed afterwards, so they need no lock. At most one of finished and errorCondition becomes
// true, and the first outcome stays.
struct YoutubeUrl::Resolution {
    std::string url;
    HttpTransfer::Request urlRequest;

    std::mutex mutex;                   // guards everything below
    std::condition_variable condition;  // signalled when finished or errorCondition is set
    bool finished = false;
    bool errorCondition = false;
    bool cancelled = false;  // the resolver was released or began a new resolution
    std::optional<std::string> mp4Url;
    std::string failure;
    std::shared_ptr<HttpTransfer> urlConnection;  // touched on the resolving thread only
    platform::RunLoop* loop = nullptr;            // the resolving thread's loop while it turns

    // Call with the mutex held.
    bool ended() const { return finished || errorCondition; }
};

YoutubeUrlPtr YoutubeUrl::init(std::string url) { return std::make_shared<YoutubeUrl>(std::move(url)); }

YoutubeUrl::YoutubeUrl(std::string url) : url_(std::move(url)) {}

YoutubeUrl::~YoutubeUrl() {
    std::lock_guard lock(mutex_);
    endResolution();
}

std::optional<std::string> YoutubeUrl::getMP4Url() {
    begin();
    std::shared_ptr<Resolution> r;
    {
        std::lock_guard lock(mutex_);
        // Copied so that mutex_ is free during the wait; another begin() can then cancel this
        // resolution, which ends the wait with no address.
        r = resolution_;
    }
    std::unique_lock lock(r->mutex);
    r->condition.wait(lock, [&] { return r->ended(); });
    return r->finished ? r->mp4Url : std::nullopt;
}

void YoutubeUrl::begin() {
    std::lock_guard lock(mutex_);
    endResolution();
    auto r = std::make_shared<Resolution>();
    r->url = url_;
    r->urlRequest.url = url_;
    r->urlRequest.maxRedirects = 0;  // a 303 is read, not followed
    r->urlRequest.maxBodyBytes = 1 << 20;  // only the reply's header is read
    r->urlRequest.deadlineSec = 60;
    r->urlRequest.headers.push_back(std::string("User-Agent: ") + kUserAgent);
    // Stored before the thread is tried, so that a failure to start it shows up as this
    // resolution's failure and a waiting caller is released.
    resolution_ = r;
    try {
        thread_ = std::thread(&YoutubeUrl::getMP4UrlImp, r);
    } catch (const std::system_error& e) {
        QV_WARN("video address: no thread to resolve on (%s)", e.what());
        failed(*r, "Cannot connect to server");
    }
}

// Cancels the current resolution and waits for its thread; call with mutex_ held. An outcome
// already reached is kept.
void YoutubeUrl::endResolution() {
    if (resolution_) {
        std::lock_guard lock(resolution_->mutex);
        resolution_->cancelled = true;
        if (!resolution_->ended()) {
            resolution_->errorCondition = true;
            resolution_->failure = "cancelled";
            resolution_->condition.notify_all();
        }
        // Wakes the thread out of its loop turn, so that the join below is not held up.
        if (resolution_->loop) resolution_->loop->wake();
    }
    // Outside the block above, because the thread needs the Resolution's mutex to see that it has
    // ended. begin() depends on this join: assigning to a std::thread that is still joinable
    // terminates the program.
    if (thread_.joinable()) thread_.join();
}

void YoutubeUrl::getMP4UrlImp(std::shared_ptr<Resolution> r) {
    platform::setCurrentThreadName("video address");
    platform::RunLoop& loop = platform::RunLoop::current();
    {
        std::lock_guard lock(r->mutex);
        // Cancelled before the loop was known, so nobody could wake it; no request is made.
        if (r->cancelled) return;
        r->loop = &loop;
    }
    // The handlers run on this thread only while the loop below turns, and the transfer is
    // cancelled before this function returns, so the resolution outlives every call.
    Resolution* raw = r.get();
    HttpTransfer::Handlers handlers;
    handlers.onResponse = [raw](const HttpResponse& response) { onResponse(*raw, response); };
    handlers.onFailed = [raw](const std::string& description) { failed(*raw, description); };
    handlers.onFinished = [raw] { failed(*raw, "Download failed. Try again."); };  // ended with no reply at all
    std::string error;
    auto transfer = HttpTransfer::start(r->urlRequest, std::move(handlers), &error);
    if (!transfer) {
        QV_WARN("video address: no request for \"%s\": %s", r->url.c_str(), error.c_str());
        // Marks the resolution as ended, so the loop below stops at its first test.
        failed(*r, "Cannot connect to server");
    }
    r->urlConnection = transfer;
    for (;;) {
        {
            std::lock_guard lock(r->mutex);
            // The lock is released before the loop turns, since the handlers take the same
            // non-recursive mutex.
            if (r->ended()) break;
        }
        loop.runOnce(1.0);
    }
    if (transfer) transfer->cancel();  // the body is of no interest
    r->urlConnection.reset();
    std::lock_guard lock(r->mutex);
    // Cleared under the lock, so endResolution() cannot wake the loop of a thread that has gone.
    r->loop = nullptr;
}

// A 303 names the playable address in its Location header; a 200 means the requested address
// itself serves the video.
void YoutubeUrl::onResponse(Resolution& r, const HttpResponse& response) {
    switch (response.status) {
        case 303: onComplete(r, response.header("Location")); break;
        case 200: onComplete(r, r.url); break;
        case 404: failed(r, "Download failed. File not found on server."); break;
        case 500: failed(r, "Download failed. Server is down."); break;
        default: failed(r, "Download failed. Try again."); break;
    }
}

void YoutubeUrl::onComplete(Resolution& r, std::optional<std::string> address) {
    std::lock_guard lock(r.mutex);
    if (r.ended()) return;
    r.mp4Url = std::move(address);
    r.finished = true;
    r.errorCondition = false;
    r.condition.notify_all();
}

void YoutubeUrl::failed(Resolution& r, const std::string& reason) {
    std::lock_guard lock(r.mutex);
    // The first outcome wins: after a 404 the reason stays "File not found on server", even if
    // onFinished reports a failure later.
    if (r.ended()) return;
    QV_LOG("video address: \"%s\" not resolved: %s", r.url.c_str(), reason.c_str());
    r.failure = reason;
    r.errorCondition = true;
    r.condition.notify_all();
}

std::optional<std::string> YoutubeUrl::videoId() const {
    std::lock_guard lock(mutex_);
    return videoId_;
}

void YoutubeUrl::setVideoId(std::optional<std::string> id) {
    std::lock_guard lock(mutex_);
    videoId_ = std::move(id);
}

// False before the first begin(). While a resolution runs, this and errorCondition() are both
// false.
bool YoutubeUrl::finished() const {
    std::lock_guard lock(mutex_);
    if (!resolution_) return false;
    std::lock_guard inner(resolution_->mutex);
    return resolution_->finished;
}

bool YoutubeUrl::errorCondition() const {
    std::lock_guard lock(mutex_);
    if (!resolution_) return false;
    std::lock_guard inner(resolution_->mutex);
    return resolution_->errorCondition;
}

std::optional<std::string> YoutubeUrl::mp4Url() const {
    std::lock_guard lock(mutex_);
    if (!resolution_) return std::nullopt;
    std::lock_guard inner(resolution_->mutex);
    return resolution_->mp4Url;
}

std::string YoutubeUrl::failureReason() const {
    std::lock_guard lock(mutex_);
    if (!resolution_) return "";
    std::lock_guard inner(resolution_->mutex);
    return resolution_->failure;
}
