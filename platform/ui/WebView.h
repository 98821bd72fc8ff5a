// WebView: the stand-in for the platform's web view. It loads a request (an address) or an HTML
// text with a base address, tells its delegate when the load starts, finishes or fails, answers
// "document.title", and can open the page in the desktop's browser.
//
// Loading goes through a backend made per web view by the installed factory:
//  - the desktop backend (default) reads HTML texts and file:// pages itself, shows the page's text,
//    and turns each embedded video (<embed>, <iframe>, <video>) into an EmbeddedPlayerView; an
//    http(s) page is not drawn: only its head is fetched, for its title (none when it has none or
//    the server answers with an error), and the page shows kOpensInBrowserText with an "Open in
//    browser" button;
//  - RecordingWebBackend (tests) records every load in a journal and finishes nothing by itself:
//    the test calls backendDidStart / backendDidFinish / backendDidFail on the web view.
// Backend reports always reach the delegate on the main thread, never inside the load call.
//
// The embedded player keeps the original player's recognisable shape: a view of class
// "YouTubePlugInView" holding a "UIButton" that starts playback, then an "MPVideoView" and a
// "UILabel" showing the time left ("-m:ss"), which reads "-0:00" at the end of the video. The
// stand-in plays for its duration (the video's own when set, else kDefaultVideoDurationSec) on the main run loop's
// clock and opens the video's address in the desktop's browser when it starts.
//
// Main thread only; the delegate is not retained.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Control.h"
#include "platform/ui/ScrollView.h"

namespace platform {

class WebView;

struct WebLoad {
    std::string url;                  // the request's address; for HTML the base address
    std::optional<std::string> html;  // set for loadHTMLString
};

struct WebPage {
    std::string title;
    std::string text;                    // the visible text, tags removed
    std::vector<std::string> videoURLs;  // embedded videos, in page order
};

// Reads a page's title, text and embedded videos from HTML.
WebPage parseHTML(const std::string& html);

class WebBackend {
public:
    virtual ~WebBackend() = default;
    virtual void load(WebView& view, const WebLoad& load) = 0;
    virtual void stop(WebView& view) {}
};

class RecordingWebBackend : public WebBackend {
public:
    struct Entry {
        std::weak_ptr<View> view;
        WebLoad load;
    };
    void load(WebView& view, const WebLoad& load) override;
    static std::vector<Entry>& journal();
};

class WebViewDelegate {
public:
    virtual ~WebViewDelegate() = default;
    virtual bool shouldStartLoadWithRequest(WebView& w, const std::string& url) { return true; }
    virtual void webViewDidStartLoad(WebView& w) {}
    virtual void webViewDidFinishLoad(WebView& w) {}
    virtual void didFailLoadWithError(WebView& w, const std::string& message) {}
};

class EmbeddedPlayerView : public View {
public:
    explicit EmbeddedPlayerView(std::string videoURL);
    ~EmbeddedPlayerView() override;
    std::string className() const override { return "YouTubePlugInView"; }
    static constexpr double kDefaultVideoDurationSec = 30;
    static void setDefaultDurationSec(double s);

    const std::string& videoURL() const { return url_; }
    bool isPlaying() const { return timer_ != nullptr; }
    double remainingSec() const { return remainingSec_; }
    // The video's own length, when its page says it (before play; 0 or less keeps the default).
    void setDurationSec(double s);
    void play();
    // Ends the video at once (the label reads "-0:00").
    void finishPlayback();
    std::function<void()> onPlay, onEnded;
    void layoutSubviews() override;

private:
    void showRemaining();
    std::string url_;
    double remainingSec_;
    ButtonPtr playButton_;
    ViewPtr videoView_;
    LabelPtr timeLabel_;
    TimerPtr timer_;
};

class WebView : public View {
public:
    WebView();
    explicit WebView(const Rect& frame);
    ~WebView() override;
    std::string className() const override { return "UIWebView"; }
    // The text of a page the window does not draw.
    static constexpr const char* kOpensInBrowserText = "This page opens in your web browser.";

    void loadRequest(const std::string& url);
    void loadHTMLString(const std::string& html, const std::string& baseURL);
    void stopLoading();
    void reload();
    bool isLoading() const { return loading_; }
    bool canGoBack() const { return history_.size() > 1; }
    void goBack();
    // Answers "document.title" (and "document.body.innerText"); anything else gives "".
    std::string stringByEvaluatingJavaScriptFromString(const std::string& script) const;
    const std::string& currentURL() const { return current_.url; }
    const WebPage& page() const { return page_; }
    // Opens the present address in the desktop's browser.
    bool openInBrowser();
    bool scalesPageToFit() const { return scalesPageToFit_; }
    void setScalesPageToFit(bool s) { scalesPageToFit_ = s; }
    void setDelegate(WebViewDelegate* d) { delegate_ = d; }
    WebViewDelegate* delegate() const { return delegate_; }
    // The page's scrolling view: the web view's last subview.
    ScrollView& scrollView() { return *scroll_; }
    std::vector<std::shared_ptr<EmbeddedPlayerView>> embeddedPlayers() const;

    // Backend reports (main thread).
    void backendDidStart();
    void backendDidFinish(const WebPage& page);
    void backendDidFail(const std::string& message);

    using BackendFactory = std::function<std::unique_ptr<WebBackend>()>;
    // nullptr restores the desktop backend.
    static void setBackendFactory(BackendFactory f);

    void layoutSubviews() override;
    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

private:
    void start(const WebLoad& load);
    void showPage();
    std::unique_ptr<WebBackend> backend_;
    WebViewDelegate* delegate_ = nullptr;
    WebLoad current_;
    WebPage page_;
    std::vector<WebLoad> history_;
    bool loading_ = false;
    bool scalesPageToFit_ = false;
    std::shared_ptr<ScrollView> scroll_;
};

}  // namespace platform
