/*
 * Shows web pages as plain widgets instead of rendering them: HTML text is reduced to a title,
 * lines of text and video addresses, which become labels and player views in a scroll view. A load
 * passes from start(), where the delegate may refuse it, to the backend, which reports back
 * through the backendDid... methods on a later turn of the main loop. The built-in backend parses
 * HTML strings and files; for http pages it reads only the title. A generation counter, raised by
 * each load and stop, makes late reports of an older load fall away.
 */
#include "platform/ui/WebView.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

#include "platform/foundation/Files.h"
#include "platform/foundation/HttpClient.h"
#include "platform/foundation/Strings.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"
#include "platform/ui/MainThread.h"

namespace platform {

namespace {

// Works in one pass and never looks at its own output again, so "&amp;lt;" gives the text "&lt;"
// and not "<". A name that is not in the table stays as written.
std::string decodeEntities(const std::string& s) {
    static const std::pair<const char*, const char*> names[] = {
        {"&amp;", "&"}, {"&lt;", "<"}, {"&gt;", ">"}, {"&quot;", "\""}, {"&#39;", "'"}, {"&apos;", "'"}, {"&nbsp;", " "}};
    std::string out;
    for (size_t i = 0; i < s.size();) {
        bool done = false;
        if (s[i] == '&')
            for (auto& [n, r] : names)
                if (s.compare(i, strlen(n), n) == 0) {
                    out += r;
                    i += strlen(n);
                    done = true;
                    break;
                }
        if (!done) out += s[i++];
    }
    return out;
}

// Where a block of the page (a paragraph, a heading, a table row, a list item) ends, in the text
// before collapse(): the page's lines.
constexpr char kBlockBreak = '\x01';

// Runs of white space become one space, or one line break where a block ended within them; none
// at either end.
std::string collapse(const std::string& s) {
    std::string out;
    bool space = false, lineBreak = false;
    for (char c : s) {
        if (c == kBlockBreak || std::isspace(static_cast<unsigned char>(c))) {
            // White space is only noted here and written before the next visible character. That
            // drops it at the start, where out is still empty, and at the end, where no character
            // follows. So "a", blank, block break, blank, "b" gives two lines, "a" and "b".
            space = !out.empty();
            lineBreak = lineBreak || c == kBlockBreak;
            continue;
        }
        if (space) out += lineBreak ? '\n' : ' ';
        space = lineBreak = false;
        out += c;
    }
    return out;
}

// The value of attribute `name` inside one tag's text ("src", "value"), "" when absent.
std::string attribute(const std::string& tag, const std::string& name) {
    // The search runs on the lowercase copy while values are cut from the original, which keeps
    // their case. Both have the same length, so offsets fit either; `name` has to be given in
    // lowercase.
    std::string low = asciiLowercase(tag);
    size_t pos = 0;
    while ((pos = low.find(name, pos)) != std::string::npos) {
        // The name must follow white space, so looking for "src" passes over "data-src". It must
        // also be followed by "=", or the search goes on behind it.
        bool wordStart = pos == 0 || std::isspace(static_cast<unsigned char>(low[pos - 1]));
        size_t p = pos + name.size();
        while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
        if (!wordStart || p >= low.size() || low[p] != '=') {
            pos += name.size();
            continue;
        }
        ++p;
        while (p < low.size() && std::isspace(static_cast<unsigned char>(low[p]))) ++p;
        if (p >= tag.size()) return "";
        char q = tag[p];
        if (q == '"' || q == '\'') {
            size_t end = tag.find(q, p + 1);
            return end == std::string::npos ? "" : decodeEntities(tag.substr(p + 1, end - p - 1));
        }
        // An unquoted value runs to the next white space or the closing bracket: <iframe
        // src=a.html> gives "a.html".
        size_t end = p;
        while (end < tag.size() && !std::isspace(static_cast<unsigned char>(tag[end])) && tag[end] != '>') ++end;
        return decodeEntities(tag.substr(p, end - p));
    }
    return "";
}

// The backend used when no factory is set. It belongs to its view, and the work it queues holds
// the view weakly and the backend by bare pointer, so each queued step must lock the view before
// it touches a member.
class DesktopWebBackend : public WebBackend {
public:
    void load(WebView& view, const WebLoad& l) override {
        // A weak pointer keeps a queued load from prolonging the life of a view that has been let
        // go.
        std::weak_ptr<View> weak = view.self();
        // Reports never come from inside the load call.
        RunLoop::main().perform([weak, l, gen = ++generation_, this] {
            auto sp = weak.lock();
            // The order matters: with the view gone the backend is gone too, and generation_ may
            // not be read. A differing number means that a newer load or a stop came after this
            // one was queued.
            if (!sp || gen != generation_) return;
            auto* w = static_cast<WebView*>(sp.get());
            w->backendDidStart();
            if (l.html) return w->backendDidFinish(parseHTML(*l.html));
            std::string scheme = asciiLowercase(l.url.substr(0, l.url.find(':')));
            if (scheme == "file") {
                std::string path = l.url.substr(l.url.rfind("file://", 0) == 0 ? 7 : 5);
                auto text = files::readText(path);
                if (!text) return w->backendDidFail("The page \"" + path + "\" cannot be read.");
                return w->backendDidFinish(parseHTML(*text));
            }
            if (scheme == "http" || scheme == "https") return readRemoteTitle(weak, l.url, gen);
            w->backendDidFail("The address \"" + l.url + "\" is not supported.");
        });
    }
    void stop(WebView&) override {
        // Raising the number disowns reports that are already queued on the loop, which cancelling
        // the transfer alone would not reach.
        ++generation_;
        if (transfer_) transfer_->cancel();
        transfer_.reset();
    }

private:
    // The window draws no remote page: it reads the page's own title from the first part of the
    // page (none when the server has no page there) and shows that the page opens in the browser.
    void readRemoteTitle(const std::weak_ptr<View>& weak, const std::string& url, uint64_t gen) {
        // Shared by the transfer's handlers and the queued report, all of which run after
        // readRemoteTitle has returned.
        struct Reading {
            std::string head;
            int status = 0;
            bool told = false;
        };
        auto reading = std::make_shared<Reading>();
        // Told from the loop, never inside the transfer's own handler: the delegate may start
        // another load, which drops this transfer.
        auto tell = [this, weak, gen, reading] {
            // Several handlers can end the reading, for instance data that completes the title and
            // then the end of the transfer; the flag lets only the first one report.
            if (reading->told) return;
            reading->told = true;
            RunLoop::main().perform([this, weak, gen, reading] {
                auto sp = weak.lock();
                if (!sp || gen != generation_) return;
                WebPage p;
                // Any other status, including the 0 left when no response came, gives a page
                // without a title. The load still counts as finished: a 404 or a broken connection
                // shows the same text and does not reach backendDidFail.
                if (reading->status >= 200 && reading->status < 300) p.title = parseHTML(reading->head).title;
                p.text = WebView::kOpensInBrowserText;
                static_cast<WebView*>(sp.get())->backendDidFinish(p);
            });
        };
        HttpTransfer::Request request;
        request.url = url;
        request.acceptGzip = true;
        request.idleTimeoutSec = kTitleIdleSec;
        request.deadlineSec = kTitleDeadlineSec;
        // No bound on what the page states: its head is read, then the transfer is cancelled.
        HttpTransfer::Handlers handlers;
        handlers.onResponse = [reading](const HttpResponse& r) { reading->status = r.status; };
        handlers.onData = [this, reading, tell, gen](const uint8_t* bytes, size_t count) {
            // The head never grows past kTitleBytes, so the subtraction cannot wrap: with 65000
            // bytes held, a piece of 1000 adds only 536. The whole head is searched after each
            // piece because the closing tag may be split between two.
            reading->head.append(reinterpret_cast<const char*>(bytes), std::min(count, kTitleBytes - reading->head.size()));
            // The title is all that is wanted: the rest of the page is not fetched.
            if (asciiLowercase(reading->head).find("</title") == std::string::npos && reading->head.size() < kTitleBytes) return;
            // transfer_ may already belong to a newer load; the generation check keeps an old
            // transfer's data from cancelling it.
            if (gen == generation_ && transfer_) transfer_->cancel();
            tell();
        };
        handlers.onFinished = tell;
        handlers.onFailed = [tell](const std::string&) { tell(); };
        if (transfer_) transfer_->cancel();
        transfer_ = HttpTransfer::start(std::move(request), std::move(handlers));
        // With no transfer there are no handlers to call, so the report is made here and the load
        // still ends.
        if (!transfer_) tell();
    }

    static constexpr size_t kTitleBytes = 64 * 1024;  // a title stands in the page's head
    static constexpr double kTitleIdleSec = 10.0;
    static constexpr double kTitleDeadlineSec = 15.0;
    uint64_t generation_ = 0;
    std::shared_ptr<HttpTransfer> transfer_;
};

// Read when a WebView is constructed; a factory set later affects only views made after that.
// While it is empty, views get DesktopWebBackend.
WebView::BackendFactory gFactory;
std::vector<RecordingWebBackend::Entry> gJournal;
// Copied by each player at construction, so a change leaves existing players as they are.
double gVideoDurationSec = EmbeddedPlayerView::kDefaultVideoDurationSec;

class VideoSurface : public View {
public:
    using View::View;
    std::string className() const override { return "MPVideoView"; }
};

}  // namespace

// A single scan over the tags, without building a tree. For example "<p>One</p><p>Two
// <b>x</b></p>" gives the lines "One" and "Two x": block tags leave a break, other tags a blank,
// and collapse() merges the runs.
WebPage parseHTML(const std::string& html) {
    WebPage page;
    std::string low = asciiLowercase(html);
    size_t t = low.find("<title");
    if (t != std::string::npos) {
        // Looks for the end of the opening tag, so that a title tag with attributes works as well.
        size_t start = low.find('>', t);
        size_t end = low.find("</title", start == std::string::npos ? t : start);
        if (start != std::string::npos && end != std::string::npos) page.title = collapse(decodeEntities(html.substr(start + 1, end - start - 1)));
    }
    std::string text;
    for (size_t i = 0; i < html.size();) {
        if (html[i] != '<') {
            text += html[i++];
            continue;
        }
        size_t close = html.find('>', i);
        // A "<" with no ">" anywhere after it ends the scan; the text gathered so far is kept.
        if (close == std::string::npos) break;
        std::string tag = html.substr(i, close - i + 1);
        std::string ltag = asciiLowercase(tag);
        auto isTag = [&](const char* n) {
            size_t l = strlen(n);
            // The character after the name must not be a letter or digit, so "p" matches <p> and
            // <p class=x> but not <pre>. Closing tags are matched by including the slash in the
            // name.
            return ltag.compare(1, l, n) == 0 && (ltag.size() <= l + 1 || !std::isalnum(static_cast<unsigned char>(ltag[l + 1])));
        };
        if (isTag("embed") || isTag("iframe") || isTag("video")) {
            std::string src = attribute(tag, "src");
            if (!src.empty()) page.videoURLs.push_back(src);
        }
        i = close + 1;
        bool block = false;
        for (const char* b : {"p", "/p", "br", "div", "/div", "tr", "/tr", "li", "/li", "h1", "/h1", "h2", "/h2", "h3", "/h3", "table", "/table"})
            block = block || isTag(b);
        // Script, style and title bodies are not page text.
        for (const char* skip : {"script", "style", "title"}) {
            if (isTag(skip)) {
                // Goes on at the closing tag, which the loop then reads like any other tag.
                // Without a closing tag the rest of the page is dropped.
                size_t end = low.find(std::string("</") + skip, i);
                i = end == std::string::npos ? html.size() : end;
                break;
            }
        }
        text += block ? kBlockBreak : ' ';
    }
    // Entities are decoded only after the tags are gone, so an escaped "&lt;p&gt;" stays visible
    // text and is not taken for a tag.
    page.text = collapse(decodeEntities(text));
    return page;
}

// Only records the load and reports nothing itself, so the view goes on loading until a
// backendDid... report or stopLoading() ends it.
void RecordingWebBackend::load(WebView& view, const WebLoad& load) { gJournal.push_back({view.self(), load}); }
std::vector<RecordingWebBackend::Entry>& RecordingWebBackend::journal() { return gJournal; }

// ---------------------------------------------------------------- EmbeddedPlayerView

void EmbeddedPlayerView::setDefaultDurationSec(double s) { gVideoDurationSec = s > 0 ? s : kDefaultVideoDurationSec; }

// The handler may hold a bare `this` because the button is the player's own child.
EmbeddedPlayerView::EmbeddedPlayerView(std::string videoURL) : url_(std::move(videoURL)), remainingSec_(gVideoDurationSec) {
    setBackgroundColor(Color::black());
    playButton_ = std::make_shared<Button>();
    playButton_->setTitle("\u25B6");
    playButton_->titleLabel()->setFont(Font::boldSystemFont(40));
    playButton_->addHandler([this](Control*, Event*) { play(); }, TouchUpInside);
    addSubview(playButton_);
}

EmbeddedPlayerView::~EmbeddedPlayerView() {
    // The repeating timer's handler holds a bare `this`, so it must not outlive the player.
    if (timer_) timer_->invalidate();
}

void EmbeddedPlayerView::showRemaining() {
    // Rounds up, so the label reaches zero only when playback is over: 65.25 seconds shows "-1:06"
    // and 0.25 shows "-0:01". Needs timeLabel_, which play() makes.
    int s = int(std::ceil(std::max(0.0, remainingSec_)));
    char buf[32];
    snprintf(buf, sizeof buf, "-%d:%02d", s / 60, s % 60);
    timeLabel_->setText(buf);
}

void EmbeddedPlayerView::setDurationSec(double s) {
    // Ignored while playing. The negated comparison turns away NaN along with zero and negative
    // lengths.
    if (timer_ || !(s > 0)) return;
    remainingSec_ = s;
}

void EmbeddedPlayerView::play() {
    // A running timer means playback has begun, and no time left means it has ended, so a second
    // call does nothing in either case.
    if (timer_ || remainingSec_ <= 0) return;
    // The start button gives way to the video, as the original player's does.
    playButton_->removeFromSuperview();
    videoView_ = std::make_shared<VideoSurface>(bounds());
    videoView_->setBackgroundColor(Color(0.05, 0.05, 0.1, 1));
    timeLabel_ = std::make_shared<Label>();
    timeLabel_->setBackgroundColor(std::nullopt);
    timeLabel_->setTextColor(Color::whiteColor());
    timeLabel_->setTextAlignment(TextAlignment::Right);
    videoView_->addSubview(timeLabel_);
    addSubview(videoView_);
    showRemaining();
    setNeedsLayout();
    const double tick = 0.25;
    // Playback is simulated by this countdown: a length of 10 seconds ends after 40 ticks. The
    // timer is set before openURL and onPlay run, so a call to play() from within them returns at
    // once.
    timer_ = RunLoop::main().addTimer(tick, true, [this, tick](Timer&) {
        remainingSec_ -= tick;
        if (remainingSec_ <= 0) finishPlayback();
        else showRemaining();
    });
    if (!url_.empty()) Application::shared().openURL(url_);
    if (onPlay) onPlay();
}

void EmbeddedPlayerView::finishPlayback() {
    // The timer marks playback as running, so onEnded is called once per run. It is called last,
    // when the player already counts as ended.
    if (!timer_) return;
    timer_->invalidate();
    timer_.reset();
    remainingSec_ = 0;
    showRemaining();
    if (onEnded) onEnded();
}

void EmbeddedPlayerView::layoutSubviews() {
    Rect b = bounds();
    // The button is still a member after play() takes it off the screen, so it can be placed
    // without a check; the video view and label exist only once play() has run.
    playButton_->setFrame(Rect(b.midX() - 40, b.midY() - 30, 80, 60));
    if (videoView_) videoView_->setFrame(b);
    if (timeLabel_) timeLabel_->setFrame(Rect(b.maxX() - 90, b.maxY() - 24, 84, 20));
}

// ---------------------------------------------------------------- WebView

void WebView::setBackendFactory(BackendFactory f) { gFactory = std::move(f); }

WebView::WebView() : WebView(Rect(0, 0, 320, 416)) {}

WebView::WebView(const Rect& frame) : View(frame) {
    backend_ = gFactory ? gFactory() : std::make_unique<DesktopWebBackend>();
    setBackgroundColor(Color::whiteColor());
    scroll_ = std::make_shared<ScrollView>(bounds());
    scroll_->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    addSubview(scroll_);
}

WebView::~WebView() {
    // Cancels a running transfer while the backend that its handlers point to still exists.
    if (backend_) backend_->stop(*this);
}

void WebView::start(const WebLoad& load) {
    QV_ASSERT_MAIN();
    std::string url = load.url.empty() ? "about:blank" : load.url;
    // A refusal changes nothing: an earlier load keeps running and current_ stays. An HTML string
    // without a base address is offered to the delegate as "about:blank", but current_ keeps the
    // empty address.
    if (delegate_ && !delegate_->shouldStartLoadWithRequest(*this, url)) return;
    if (loading_) backend_->stop(*this);
    current_ = load;
    loading_ = true;
    backend_->load(*this, load);
}

void WebView::loadRequest(const std::string& url) {
    WebLoad l;
    l.url = url;
    // Asking again for the address on top of the history adds no entry: A, A, B leaves A and B. An
    // HTML entry with the same base address counts as a different page.
    if (history_.empty() || history_.back().url != url || history_.back().html) history_.push_back(l);
    start(l);
}

void WebView::loadHTMLString(const std::string& html, const std::string& baseURL) {
    WebLoad l;
    l.url = baseURL;
    l.html = html;
    history_.push_back(l);
    start(l);
}

void WebView::stopLoading() {
    if (!loading_) return;
    backend_->stop(*this);
    // The delegate is not told of the stop, and the page shown before stays in place.
    loading_ = false;
}

void WebView::reload() {
    if (!current_.url.empty() || current_.html) start(current_);
}

void WebView::goBack() {
    if (!canGoBack()) return;
    // The last entry is the current page, so it is removed and the one below it is loaded; start()
    // adds no entry of its own.
    history_.pop_back();
    start(history_.back());
}

// No script is run: two expressions are recognised, after trailing semicolons and blanks are cut,
// and everything else gives "". The answers come from the last finished page, even while another
// is loading.
std::string WebView::stringByEvaluatingJavaScriptFromString(const std::string& script) const {
    std::string s = script;
    while (!s.empty() && (s.back() == ';' || std::isspace(static_cast<unsigned char>(s.back())))) s.pop_back();
    if (s == "document.title") return page_.title;
    if (s == "document.body.innerText") return page_.text;
    return "";
}

bool WebView::openInBrowser() {
    if (current_.url.empty()) return false;
    return Application::shared().openURL(current_.url);
}

void WebView::backendDidStart() {
    if (delegate_) delegate_->webViewDidStartLoad(*this);
}

void WebView::backendDidFinish(const WebPage& page) {
    // Holds the view to the end of the call, since the delegate may let go of its last owner.
    ViewPtr keep = self();
    // Cleared before the delegate is called, so that a load it starts from there is not marked as
    // finished afterwards.
    loading_ = false;
    page_ = page;
    showPage();
    if (delegate_) delegate_->webViewDidFinishLoad(*this);
}

void WebView::backendDidFail(const std::string& message) {
    ViewPtr keep = self();
    loading_ = false;
    if (delegate_) delegate_->didFailLoadWithError(*this, message);
}

std::vector<std::shared_ptr<EmbeddedPlayerView>> WebView::embeddedPlayers() const {
    std::vector<std::shared_ptr<EmbeddedPlayerView>> out;
    for (auto& v : scroll_->subviews())
        if (auto p = std::dynamic_pointer_cast<EmbeddedPlayerView>(v)) out.push_back(p);
    return out;
}

void WebView::showPage() {
    // A copy of the list, because removing a view changes the scroll view's own.
    auto old = scroll_->subviews();
    for (auto& v : old) v->removeFromSuperview();
    Rect b = bounds();
    double y = 0;
    for (auto& url : page_.videoURLs) {
        auto player = std::make_shared<EmbeddedPlayerView>(url);
        // Each video fills one view's height: in a 320 by 416 view the second starts at 416, and
        // two make the content 832 high. The page's text is shown only when there are no videos.
        player->setFrame(Rect(0, y, b.width(), b.height()));
        scroll_->addSubview(player);
        y += b.height();
    }
    // HTML given as a string does not count as remote, even when its base address is an http one.
    bool remote = current_.url.rfind("http", 0) == 0 && !current_.html;
    if (!page_.text.empty() && page_.videoURLs.empty()) {
        auto text = std::make_shared<Label>();
        text->setNumberOfLines(0);
        text->setLineBreakMode(LineBreakMode::WordWrap);
        text->setFont(Font::systemFont(15));
        text->setBackgroundColor(std::nullopt);
        text->setText(page_.text);
        Size s = text::measure(page_.text, text->font(), Size(std::max(1.0, b.width() - 20), 0), LineBreakMode::WordWrap);
        text->setFrame(Rect(10, y + 10, b.width() - 20, s.height + 2));
        scroll_->addSubview(text);
        // The positions add up as follows: text 100 high sits at 10 and moves y to 120, the button
        // then stands at 130 to 170, and the content ends at 180.
        y += s.height + 20;
    }
    if (remote) {
        auto open = Button::buttonWithType(Button::Type::RoundedRect);
        open->setTitle("Open in browser");
        open->setFrame(Rect(10, y + 10, 180, 40));
        // Opens whatever current_ holds when the button is pressed, not the address at the time
        // the page was shown.
        open->addHandler([this](Control*, Event*) { openInBrowser(); }, TouchUpInside);
        scroll_->addSubview(open);
        y += 60;
    }
    scroll_->setContentSize(Size(b.width(), y));
    scroll_->setContentOffset(Point(0, 0));
}

void WebView::layoutSubviews() { scroll_->setFrame(bounds()); }

bool WebView::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    if (key == "scalesPageToFit") { setScalesPageToFit(v.boolOr(false)); return true; }
    // Accepted without effect; returning here keeps these keys from reaching the base class.
    if (key == "dataDetectorTypes" || key == "allowsInlineMediaPlayback" || key == "mediaPlaybackRequiresUserAction") return true;
    return View::setLayoutProperty(key, v, ctx);
}

}  // namespace platform
