/*
 * Shows the playlist in a table and refreshes it over the network. Loads, reloads and votes all go
 * through asyncLoadPlaylistFromURL, which numbers the request and runs it on a background thread.
 * The delegate brings the outcome back to playlistRequestLoaded or playlistRequestFailed, unless
 * the screen is gone or a newer request has started. A loaded answer replaces the whole list,
 * while a failure leaves the old one on show.
 */
#include "Networking/Party/PlaylistBrowserVC.h"

#include "Networking/Party/GuestBackgroundThreads.h"
#include "Networking/Party/PlaylistBrowserTableCell.h"
#include "Networking/Party/PlaylistBrowserText.h"
#include "Networking/Party/SendNavController.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {

// Hands a request's outcome to the screen that asked, when it is still there.
class BrowserRequestDelegate : public PlaylistRequestDelegate {
public:
    BrowserRequestDelegate(std::weak_ptr<PlaylistBrowserVC> screen, unsigned generation)
        : screen_(std::move(screen)), generation_(generation) {}
    void playlistRequest(PlaylistRequest&, const std::string& error) override {
        if (auto s = current(); s && s->isLatestLoad(generation_)) s->playlistRequestFailed(error);
    }
    // Single tracks are ignored, because the screen takes the complete list at the end of the
    // request.
    void playlistRequest(PlaylistRequest&, const MediaItemPtr&) override {}
    void playlistRequestLoaded(PlaylistRequest& request) override {
        if (auto s = current(); s && s->isLatestLoad(generation_)) s->playlistRequestLoaded(request.receivedMediaItems());
    }

private:
    std::shared_ptr<PlaylistBrowserVC> current() const { return screen_.lock(); }
    // Weak, so that a request still running does not keep a closed screen alive.
    std::weak_ptr<PlaylistBrowserVC> screen_;
    unsigned generation_;
};

std::string mediumTimeNow() { return platform::Date::now().localText("%H:%M:%S"); }

}  // namespace

PlaylistBrowserVC::PlaylistBrowserVC() : ViewController("PlaylistBrowserVC") { setTitle("Party Playlist"); }

PlaylistBrowserVC::~PlaylistBrowserVC() = default;

void PlaylistBrowserVC::loadView() {
    // The heights add up to the frame: 44 for the top bar, 352 for the list and 44 for the status
    // bar make 440, so change them together.
    auto v = std::make_shared<View>(Rect(0, 0, 320, 440));
    v->setBackgroundColor(Color::whiteColor());
    auto top = std::make_shared<Toolbar>(Rect(0, 0, 320, 44));
    titleItem = BarButtonItem::withTitle("", BarButtonItem::Style::Plain);
    reloadButtonItem = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Refresh);
    // Captures a bare this: a shared pointer would make the screen and its own button keep each
    // other alive.
    reloadButtonItem->setHandler([this](BarButtonItem*) { onReloadTapped(); });
    top->setItems({titleItem, BarButtonItem::flexibleSpace(), reloadButtonItem});
    v->addSubview(top);
    table = std::make_shared<TableView>(Rect(0, 44, 320, 352), TableView::Style::Plain);
    // The same height as heightForRowAtIndexPath returns and the cell lays itself out for.
    table->setRowHeight(80);
    table->setDataSource(this);
    table->setDelegate(this);
    // The screen takes the height its navigation controller gives it: the list grows or shrinks
    // and the status line stays at the bottom, inside the window.
    table->setAutoresizingMask(FlexibleHeight | FlexibleWidth);
    top->setAutoresizingMask(FlexibleWidth);
    v->addSubview(table);
    auto bottom = std::make_shared<Toolbar>(Rect(0, 396, 320, 44));
    bottom->setAutoresizingMask(FlexibleTopMargin | FlexibleWidth);
    statusLineButtonItem = BarButtonItem::withTitle("", BarButtonItem::Style::Plain);
    bottom->setItems({BarButtonItem::flexibleSpace(), statusLineButtonItem, BarButtonItem::flexibleSpace()});
    v->addSubview(bottom);
    setView(v);
}

void PlaylistBrowserVC::viewWillAppear(bool) {
    setContentSizeForViewInPopover(Size(320, 440));
    loadPlaylist();
}

std::string PlaylistBrowserVC::titleText() const { return titleItem ? titleItem->title() : ""; }
std::string PlaylistBrowserVC::statusLine() const { return statusLineButtonItem ? statusLineButtonItem->title() : ""; }

void PlaylistBrowserVC::loadPlaylist() {
    updateInformationDisplay();
    auto* nav = sendNavControllerOf(*this);
    // Without a send navigation controller there is no link to ask for the URL, so only the title
    // is refreshed.
    if (nav) asyncLoadPlaylistFromURL(nav->getSendMusic()->currentPlaylistRequestURL());
}

void PlaylistBrowserVC::onReloadTapped() {
    // The bar items are null until loadView has run, so the view is asked for before the status
    // line is used.
    view();
    statusLineButtonItem->setTitle("Reloading playlist...");
    loadPlaylist();
}

void PlaylistBrowserVC::asyncLoadPlaylistFromURL(const std::string& url) {
    // Kept for the retry in playlistRequestFailed; for a vote this is the vote's own URL.
    _lastPlaylistURL = url;
    // Stepping the counter makes earlier requests stale at once: if load 3 is running and a vote
    // starts 4, the answer to 3 fails isLatestLoad and is dropped. shared_from_this needs a screen
    // already owned by a shared pointer, so this cannot be called from the constructor.
    auto delegate = std::make_shared<BrowserRequestDelegate>(
        std::static_pointer_cast<PlaylistBrowserVC>(shared_from_this()), ++loadGeneration_);
    runGuestBackgroundThread("party playlist", [url, delegate] { PlaylistRequest::initWithUrlString(url, delegate); });
}

void PlaylistBrowserVC::playlistRequestLoaded(const std::vector<MediaItemPtr>& items) {
    // Replaced before the table reloads, since the table reads its row count and cells from this
    // list.
    playlist_ = items;
    updateInformationDisplay();
    if (table) table->reloadData();
    if (statusLineButtonItem) statusLineButtonItem->setTitle("Last updated " + mediumTimeNow());
    _lastPlaylistURL.clear();
    if (auto* nav = sendNavControllerOf(*this)) nav->getSendMusic()->onServerConnectionSuccess();
}

void PlaylistBrowserVC::playlistRequestFailed(const std::string& error) {
    if (statusLineButtonItem) statusLineButtonItem->setTitle("Failed to load playlist");
    auto* nav = sendNavControllerOf(*this);
    if (!nav) return;
    auto link = nav->getSendMusic();
    // Reported before connectionFailed is asked, so that this failure counts. The retry has no
    // counter of its own: after a first failure the same URL is loaded again, and after a second
    // in a row the link counts as failed, which ends the loop with the alert.
    link->onServerConnectionError(error);
    if (link->connectionFailed()) {
        _lastPlaylistURL.clear();
        nav->showDisconnectionAlertAndPopView(true);
    } else if (!_lastPlaylistURL.empty()) {
        asyncLoadPlaylistFromURL(_lastPlaylistURL);
    }
}

void PlaylistBrowserVC::updateInformationDisplay() {
    view();
    titleItem->setTitle(playlistSongCountText(playlist_.size()));
}

void PlaylistBrowserVC::clearPlaylist() {
    playlist_.clear();
    if (statusLineButtonItem) statusLineButtonItem->setTitle("");
    if (table) table->reloadData();
}

void PlaylistBrowserVC::onVoteTapped(size_t row, int rating) {
    if (row >= playlist_.size()) return;
    auto* nav = sendNavControllerOf(*this);
    if (!nav) return;
    view();
    // Shown as soon as the vote is started; the outcome then overwrites it with the update time or
    // the failure text.
    statusLineButtonItem->setTitle(rating == 1 ? "Song request sent to the DJ" : "Song dislike sent to the DJ");
    asyncLoadPlaylistFromURL(nav->getSendMusic()->urlStringForRatingSong(*playlist_[row], rating));
}

TableViewCellPtr PlaylistBrowserVC::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<PlaylistBrowserTableCell>(t.dequeueReusableCell(PlaylistBrowserTableCell::kReuseIdentifier));
    if (!cell) {
        cell = std::make_shared<PlaylistBrowserTableCell>();
        TableView* tablePtr = &t;
        PlaylistBrowserTableCell* cellPtr = cell.get();
        // The handlers are attached once, when the cell is made, and look the row up at the tap. A
        // cell made for row 0 and reused for row 7 thus votes for row 7, where a captured row
        // would still say 0. The cell is captured as a bare pointer because its own buttons hold
        // these handlers.
        auto vote = [this, tablePtr, cellPtr](int rating) {
            return [this, tablePtr, cellPtr, rating](Control*, Event*) {
                if (auto row = tablePtr->indexPathForCell(cellPtr)) onVoteTapped(size_t(row->row), rating);
            };
        };
        cell->_likeButton->addHandler(vote(1), TouchUpInside);
        cell->_dislikeButton->addHandler(vote(2), TouchUpInside);
    }
    if (size_t(ip.row) < playlist_.size()) cell->updateFromMediaItem(*playlist_[size_t(ip.row)]);
    return cell;
}

void PlaylistBrowserVC::willDisplayCell(TableView&, TableViewCell& cell, IndexPath ip) {
    // Set at each display because a reused cell brings the colour of its former row: rows 0, 2 and
    // 4 are white, 1, 3 and 5 light grey.
    cell.setBackgroundColor(ip.row % 2 == 1 ? Color(0.97, 0.97, 0.97, 1) : Color::whiteColor());
}
