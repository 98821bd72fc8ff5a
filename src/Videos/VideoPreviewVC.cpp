/*
 * Builds the preview form, fills it for one video and passes the user's choices to the playlist
 * store. setVideo() makes the views exist, sets the texts and loads the player page; once that
 * page has loaded, webViewDidFinishLoad() fits the player and starts it. Add lists the addable
 * playlists in a popover, whose chosen row comes back as a notification and is matched to a
 * playlist by position. Remove ends in the same closing step as Done.
 */
#include "Videos/VideoPreviewVC.h"

#include "Support/Utils.h"
#include "Videos/VideoPlayerVC.h"
#include "Videos/VideoPlaylistsManager.h"
#include "Videos/VideoServices.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

namespace {
constexpr double kPreviewWidth = 542, kPreviewHeight = 620;  // points

std::shared_ptr<Label> label(View& parent, Rect r, double size, Color color) {
    auto l = std::make_shared<Label>(r);
    l->setFont(Font::systemFont(size));
    l->setTextColor(color);
    l->setBackgroundColor(std::nullopt);
    parent.addSubview(l);
    return l;
}

// Keeps the site address up to the first slash after the host, as the base for the loaded pages.
// With a five-letter scheme "://" is found at 5 and the search for that slash starts at 8. An
// address without a scheme is returned whole.
std::string siteBase() {
    std::string site = VideoServices::siteUrl();
    size_t scheme = site.find("://");
    size_t path = scheme == std::string::npos ? std::string::npos : site.find('/', scheme + 3);
    return path == std::string::npos ? site : site.substr(0, path + 1);
}
}  // namespace

VideoPreviewVC::VideoPreviewVC() : ViewController("") { setModalPresentationStyle(ModalPresentationStyle::FormSheet); }

VideoPreviewVC::~VideoPreviewVC() {
    // The notification handler and the web view's delegate both hold this object as a bare
    // pointer, so both are cut here; a later call would reach a destroyed object.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (webView_) webView_->setDelegate(nullptr);
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(false);
}

void VideoPreviewVC::loadView() {
    auto root = std::make_shared<View>(Rect{0, 0, kPreviewWidth, kPreviewHeight});
    root->setBackgroundColor(Color::fromRGB24(0xF2F2F2));
    titleLabel_ = label(*root, Rect{10, 0, kPreviewWidth - 20, 44}, 17, Color::fromRGB24(0x000000));
    titleLabel_->setTextAlignment(TextAlignment::Center);
    webView_ = std::make_shared<WebView>(Rect{0, 44, kPreviewWidth, 406});
    webView_->setDelegate(this);
    webView_->scrollView().setScrollEnabled(false);
    root->addSubview(webView_);
    descLabel_ = label(*root, Rect{10, 456, kPreviewWidth - 20, 60}, 14, Color::fromRGB24(0x202020));
    descLabel_->setNumberOfLines(3);
    viewsLabel_ = label(*root, Rect{10, 518, kPreviewWidth - 20, 20}, 13, Color::fromRGB24(0x404040));
    likesLabel_ = label(*root, Rect{10, 538, kPreviewWidth - 20, 20}, 13, Color::fromRGB24(0x404040));
    // The root view keeps the buttons, so only Add is stored too, because the popover is placed by
    // its frame.
    auto button = [&](const std::string& title, double x, std::function<void()> fn) {
        auto b = std::make_shared<Button>(Rect{x, kPreviewHeight - 50, 120, 40});
        b->setTitle(title);
        b->setTitleColor(Color::fromRGB24(0x1A4A8A));
        b->addHandler([fn](Control*, Event*) { fn(); }, ControlEvent::TouchUpInside);
        root->addSubview(b);
        return b;
    };
    addButton_ = button("Add", 10, [this] { onAddtoPlaylistTapped(); });
    button("Remove", 140, [this] { onRemoveVideoTapped(); });
    button("Done", kPreviewWidth - 130, [this] { onDoneTapped(); });
    setView(root);
}

void VideoPreviewVC::setVideo(const YoutubeVideoPtr& video, const VideoPlaylistPtr& playlist) {
    VideoPlayerVC::pauseDecks();
    video_ = video;
    playlist_ = playlist;
    // Called for its effect: loadView() creates the labels and the web view used below.
    view();
    if (!video_) return;
    titleLabel_->setText(video_->title);
    descLabel_->setText(video_->desc);
    viewsLabel_->setText(video_->viewsString());
    likesLabel_->setText(video_->likesString() + ". " + video_->ratingString());
    // Cleared before the load, so that webViewDidFinishLoad() fits the new video's player.
    youtubeViewSizeValidated = false;
    Rect f = webView_->frame();
    webView_->loadHTMLString(video_->thumbHtmlString({0, 0, float(f.width()), float(f.height())}), siteBase());
}

void VideoPreviewVC::webViewDidFinishLoad(WebView& w) {
    auto players = w.embeddedPlayers();
    // A page without a player, such as the blank one from onDoneTapped(), needs no fitting.
    if (players.empty()) return;
    auto player = players.front();
    // Fitted once per video; a player that already has the web view's width keeps its frame.
    if (!youtubeViewSizeValidated) {
        if (player->frame().width() != w.frame().width()) player->setFrame(Rect{0, 0, w.frame().width(), w.frame().height()});
        youtubeViewSizeValidated = true;
    }
    player->play();
}

std::shared_ptr<OptionsPopover> VideoPreviewVC::getOptionsPopover() {
    if (!popover_) {
        auto commands = std::make_shared<CommandsController>();
        popover_ = std::make_shared<OptionsPopover>(commands);
        popover_->setCommandsController(commands);
        // Registered once, when the popover is made, and with its own controller as sender, so
        // rows chosen in other popovers do not arrive here. A note without a value becomes row -1,
        // which is refused.
        NotificationCenter::defaultCenter().addObserver(this, CommandsController::kCommandTapped, commands.get(),
                                                        [this](const Notification& note) {
                                                            const Value* row = note.info("value");
                                                            onAddToPlaylistTargetSelected(row ? int(row->intOr(-1)) : -1);
                                                        });
    }
    if (popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(false);
    return popover_;
}

void VideoPreviewVC::onAddtoPlaylistTapped() {
    auto targets = VideoPlaylistsManager::videoPlaylistsManager()->getAddablePlaylists();
    if (targets.empty() || !video_) return;
    std::vector<std::string> names;
    // Kept in the order of the targets, since a row number is all that comes back.
    for (const auto& t : targets) names.push_back(VideoPlaylistsManager::shownName(*t));
    auto popover = getOptionsPopover();
    // Commands without actions: a chosen row posts "ccitp" with its number.
    popover->setCommands(std::move(names), std::nullopt, nullptr, 320);
    if (addButton_->window()) popover->presentFromRect(addButton_->frame(), view().get(), ArrowDown, true);
}

void VideoPreviewVC::onAddToPlaylistTargetSelected(int row) {
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(false);
    auto store = VideoPlaylistsManager::videoPlaylistsManager();
    // The list is asked for again, so the row is checked against its present size before it is
    // used as an index.
    auto targets = store->getAddablePlaylists();
    if (row < 0 || size_t(row) >= targets.size() || !video_) return;
    store->addVideo(video_, targets[size_t(row)]);
    store->save();
}

void VideoPreviewVC::onRemoveVideoTapped() {
    if (video_ && playlist_) VideoPlaylistsManager::videoPlaylistsManager()->removeVideo(video_->videoId, playlist_, true);
    onDoneTapped();
}

void VideoPreviewVC::onDoneTapped() {
    // The blank page takes the player's place, so the video does not play on after the closing
    // notification.
    if (webView_) webView_->loadHTMLString("<html><body></body></html>", siteBase());
    Utils::sendNotification(kClosingNotification, shared_from_this());
}
