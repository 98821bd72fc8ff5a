/*
 * Plays a playlist by loading one HTML page per video into a web view and driving the player
 * embedded in it. playVideo loads the page, webViewDidFinishLoad sizes and starts its player, and
 * the player's end callback queues playNextVideo, which closes the loop. The loop goes on only
 * while playing_ is true, which showView sets and onCloseTapped clears. Call showView before
 * startPlaybackSession, because showView loads a blank page that would replace the video's.
 */
#include "Videos/VideoPlayerVC.h"

#include <algorithm>

#include "Videos/VideoPlaylistsManager.h"
#include "Videos/VideoServices.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {
// A function-local static, so the hook exists from its first use and is shared by all players.
std::function<void()>& pauseHook() {
    static std::function<void()> f;
    return f;
}
constexpr Rect kPlayerFrame{0, 0, 1024, 748};  // points
}  // namespace

void VideoPlayerVC::setPauseDecks(std::function<void()> pause) { pauseHook() = std::move(pause); }

void VideoPlayerVC::pauseDecks() {
    // Calling an empty std::function throws, so an unset hook is skipped.
    if (pauseHook()) pauseHook()();
}

VideoPlayerVC::VideoPlayerVC() : ViewController("") {}

VideoPlayerVC::~VideoPlayerVC() {
    // The web view is shared with the view tree and may outlive this controller, so it must not
    // keep a delegate pointer to it.
    if (webView_) webView_->setDelegate(nullptr);
}

void VideoPlayerVC::loadView() {
    auto root = std::make_shared<View>(kPlayerFrame);
    root->setBackgroundColor(Color::fromRGB24(0x000000));
    auto bar = std::make_shared<View>(Rect{0, 0, 1024, 44});
    bar->setBackgroundColor(Color::fromRGB24(0x1A1A1A));
    titleLabel_ = std::make_shared<Label>(Rect{120, 0, 784, 44});
    titleLabel_->setTextColor(Color::fromRGB24(0xFFFFFF));
    titleLabel_->setBackgroundColor(std::nullopt);
    titleLabel_->setTextAlignment(TextAlignment::Center);
    bar->addSubview(titleLabel_);
    auto close = std::make_shared<Button>(Rect{8, 6, 80, 32});
    close->setTitle("Close");
    close->addHandler([this](Control*, Event*) { onCloseTapped(); }, ControlEvent::TouchUpInside);
    bar->addSubview(close);
    root->addSubview(bar);
    // The 44-point bar and these 704 points fill the frame's height of 748.
    webView_ = std::make_shared<WebView>(Rect{0, 44, 1024, 704});
    webView_->setDelegate(this);
    root->addSubview(webView_);
    setView(root);
}

bool VideoPlayerVC::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == 3 || orientation == 4;  // the two landscape orientations
}

const std::string& VideoPlayerVC::titleText() const {
    static const std::string empty;
    return titleLabel_ ? titleLabel_->text() : empty;
}

std::string VideoPlayerVC::baseUrl() const {
    std::string site = VideoServices::siteUrl();
    size_t scheme = site.find("://");
    size_t path = scheme == std::string::npos ? std::string::npos : site.find('/', scheme + 3);
    return path == std::string::npos ? site : site.substr(0, path + 1);
}

void VideoPlayerVC::showView(const ViewPtr& superview) {
    ViewPtr v = view();
    v->removeFromSuperview();
    v->setFrame(kPlayerFrame);
    if (superview) superview->addSubview(v);
    webView_->loadHTMLString("<html><body style=\"background:black;\"></body></html>", baseUrl());
    playing_ = true;
}

void VideoPlayerVC::startPlaybackSession(const VideoPlaylistPtr& playlist, const YoutubeVideoPtr& video) {
    pauseDecks();
    // Called for its side effect: it loads the view, so that titleLabel_ and webView_ exist before
    // they are used below.
    view();
    playlist_ = playlist;
    if (titleLabel_ && playlist_) titleLabel_->setText(VideoPlaylistsManager::shownName(*playlist_));
    // Without a given video, playback continues after video_, which is kept from earlier sessions.
    if (video) playVideo(video);
    else playNextVideo();
}

void VideoPlayerVC::playVideo(const YoutubeVideoPtr& video) {
    if (!video) return;
    // Set before the page loads, because webViewDidFinishLoad takes the player's length from it.
    video_ = video;
    if (titleLabel_) titleLabel_->setText((playlist_ ? VideoPlaylistsManager::shownName(*playlist_) : std::string()) + " - " + video->title);
    // Each page brings a new player, which has to be fitted to the web view once.
    youtubeViewSizeValidated = false;
    QV_LOG("video player: \"%s\" (%u s)", video->title.c_str(), unsigned(video->duration));
    Rect f = webView_->frame();
    webView_->loadHTMLString(video->thumbHtmlString({0, 0, float(f.width()), float(f.height())}), baseUrl());
}

void VideoPlayerVC::playNextVideo() {
    if (!playlist_ || playlist_->videos.empty()) return;
    const auto& ids = playlist_->videos;
    // Index 0 serves three cases: nothing played yet, the last video is not in this playlist, or
    // it was the final one. With three videos, index 1 leads to 2, and 2 leads back to 0.
    size_t next = 0;
    if (video_) {
        auto it = std::find(ids.begin(), ids.end(), video_->videoId);
        if (it != ids.end() && it + 1 != ids.end()) next = size_t(it - ids.begin()) + 1;
    }
    if (auto v = VideoPlaylistsManager::videoPlaylistsManager()->getVideo(ids[next])) playVideo(v);
}

void VideoPlayerVC::webViewDidFinishLoad(WebView& w) {
    auto players = w.embeddedPlayers();
    // The blank pages of showView and onCloseTapped finish loading too, but hold no player.
    if (players.empty()) return;
    auto player = players.front();
    if (!youtubeViewSizeValidated) {
        player->setFrame(Rect{0, 0, w.frame().width(), w.frame().height()});
        youtubeViewSizeValidated = true;
    }
    // The next video comes when this one's own length has passed (the stand-in's default
    // length only for a video whose length is not known).
    if (video_ && video_->duration > 0) player->setDurationSec(double(video_->duration));
    // The web view's player stores the callback and this controller owns the web view, so a strong
    // pointer would form a cycle and keep all of them alive.
    std::weak_ptr<ViewController> weak = self();
    // The next video starts after the ended player has finished its own call: loading the next
    // page replaces that player.
    player->onEnded = [weak] {
        performOnMainThread(
            [weak] {
                // Checked when the queued call runs, since the screen may have been closed or
                // destroyed after the video ended.
                auto me = std::static_pointer_cast<VideoPlayerVC>(weak.lock());
                if (me && me->playing_) me->playNextVideo();
            },
            false);
    };
    player->play();
}

void VideoPlayerVC::onCloseTapped() {
    // Loading an empty page replaces the one with the player, while clearing playing_ stops an
    // advance that is already queued.
    if (webView_) webView_->loadHTMLString("<html><body></body></html>", baseUrl());
    playing_ = false;
    // Asking for view() would load it if it were missing, just to remove it.
    if (isViewLoaded()) view()->removeFromSuperview();
}

void VideoPlayerVC::debugSubviews(const ViewPtr& view) {
    if (!view) return;
    // Kept between calls, so later dumps are appended to earlier ones.
    if (!playbackControls_) playbackControls_ = std::make_shared<PlaybackControls>();
    playbackControls_->appendLine("-------Starting: " + view->className());
    for (const auto& sub : view->subviews()) debugSubviews(sub);
    playbackControls_->appendLine("-------Finised: " + view->className());
}

void VideoPlayerVC::logSubViews(const ViewPtr& view) {
    if (!view) return;
    QV_DEBUG("%s", view->className().c_str());
    for (const auto& sub : view->subviews()) logSubViews(sub);
}

// Depth first: each subview is followed by its own descendants. The starting view is not included,
// and array is appended to without being cleared.
void VideoPlayerVC::subViews(const ViewPtr& view, std::vector<ViewPtr>& array) {
    if (!view) return;
    for (const auto& sub : view->subviews()) {
        array.push_back(sub);
        subViews(sub, array);
    }
}
