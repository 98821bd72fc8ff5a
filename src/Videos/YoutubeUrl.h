// YoutubeUrl: turns an address into one a media player could play directly, by asking the server
// while presenting itself as a desktop browser and reading (not following) a 303 redirect.
//
// By reply status: 303 gives its "Location" (none when the reply has no such field), 200 gives
// the address itself; 404, 500, any other status and a connection error fail, and the address
// is then none.
//
// Threads: getMP4Url() blocks its caller (any thread, the main thread included) while a thread
// of its own makes the request on that thread's own run loop. Nothing on the resolving thread
// waits for the caller's thread or queues work to it, so a caller on the main thread cannot
// deadlock it. The resolving thread shares only the resolution's state with the resolver, never
// the resolver itself: releasing the resolver (any thread but the resolving one, which never
// holds it) cancels the request, fails the resolution (waking a waiting caller) and joins the
// thread.
#pragma once

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Object.h"

class YoutubeUrl;
using YoutubeUrlPtr = std::shared_ptr<YoutubeUrl>;

class YoutubeUrl : public platform::Object {
public:
    // The browser the server is told it talks to.
    static constexpr const char* kUserAgent =
        "Mozilla/5.0 (Macintosh; U; Intel Mac OS X 10_6_1; en-us) AppleWebKit/531.21.8 (KHTML, like Gecko) "
        "Version/4.0.4 Safari/531.21.10";

    static YoutubeUrlPtr init(std::string url);
    ~YoutubeUrl() override;
    YoutubeUrl(const YoutubeUrl&) = delete;
    YoutubeUrl& operator=(const YoutubeUrl&) = delete;
    std::string className() const override { return "YoutubeUrl"; }

    // Starts a new resolution (ending one still running) and blocks until it has completed or
    // failed. Answers mp4Url: none after a failure.
    std::optional<std::string> getMP4Url();
    // Starts a new resolution without waiting for it (getMP4Url() without its wait).
    void begin();

    const std::string& url() const { return url_; }
    std::optional<std::string> videoId() const;
    void setVideoId(std::optional<std::string> id);
    // The state of the last resolution; any thread.
    bool finished() const;
    bool errorCondition() const;
    std::optional<std::string> mp4Url() const;
    // Why the last resolution failed ("" when it did not); kept for the log and for callers
    // that want to say why.
    std::string failureReason() const;

    // One resolution, shared by the resolver and its thread.
    struct Resolution;

    explicit YoutubeUrl(std::string url);  // use init()

private:
    // The resolving thread's body: makes the request and turns its run loop until the
    // resolution has completed, failed or been cancelled.
    static void getMP4UrlImp(std::shared_ptr<Resolution> resolution);
    static void onResponse(Resolution& resolution, const platform::HttpResponse& response);
    // Both end the resolution under its lock and wake the waiting caller; the first one wins.
    static void onComplete(Resolution& resolution, std::optional<std::string> address);
    static void failed(Resolution& resolution, const std::string& reason);
    // Cancels the running resolution (if any) and joins its thread. Not on the resolving thread.
    void endResolution();

    std::string url_;
    mutable std::mutex mutex_;  // guards videoId_, resolution_ and thread_ (never held while waiting)
    std::optional<std::string> videoId_;
    std::shared_ptr<Resolution> resolution_;
    std::thread thread_;
};
