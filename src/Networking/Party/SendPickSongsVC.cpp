/*
 * Lets a guest queue songs for the DJ and follow their progress. Songs come from the media picker
 * or from two automatic picks, go to the container's link, and return here through the link's
 * notifications, which refill or re-sort the list, set the status line and reload the table. The
 * link is looked up through the container each time, so each use must allow for there being none.
 * Many methods also check their views for null, because they can be called before the view is
 * loaded.
 */
#include "Networking/Party/SendPickSongsVC.h"

#include <algorithm>

#include "Mixer/Controls.h"
#include "Networking/Party/GuestBackgroundThreads.h"
#include "Networking/Party/SendNavController.h"
#include "Networking/Party/SharedSongTableCell.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"

using namespace platform;

SendPickSongsVC::SendPickSongsVC() : ViewController("SendPickSongsVC") {
    setTitle("Add Songs");
    setContentSizeForViewInPopover(Size(320, 420));
    addGuestCloseButton(*this);
}

SendPickSongsVC::~SendPickSongsVC() { NotificationCenter::defaultCenter().removeObserver(this); }

// None while the screen is outside a guest container, for example in its constructor.
std::shared_ptr<ShareMusicServerInfo> SendPickSongsVC::getSendMusic() {
    auto* nav = sendNavControllerOf(*this);
    return nav ? nav->getSendMusic() : nullptr;
}

void SendPickSongsVC::loadView() {
    auto v = std::make_shared<View>(Rect(0, 0, 320, 420));
    v->setBackgroundColor(Color(0.12, 0.12, 0.14));
    // Builds one button, adds it to the view and returns it for its member. The tags 1 to 4 given
    // below are what viewDidLoad uses to find the buttons again.
    auto button = [&](int tag, Rect frame, const char* title, std::function<void()> action) {
        auto b = std::make_shared<Button>(frame);
        b->setTag(tag);
        b->setTitle(title);
        b->addHandler([action](Control*, Event*) { action(); }, TouchUpInside);
        v->addSubview(b);
        return b;
    };
    buttonAddSong = button(1, Rect(10, 8, 145, 40), "Add a Song", [this] { shareSong(); });
    buttonBrowse = button(2, Rect(165, 8, 145, 40), "Party Playlist", [this] { browsePartyPlaylist(); });
    buttonAddTop5MostPlayed = button(3, Rect(10, 54, 145, 40), "Top 5 Played", [this] { shareMostPlayedSongs(); });
    buttonAddTop5Rated = button(4, Rect(165, 54, 145, 40), "Top 5 Rated", [this] { shareTopRatedSongs(); });
    statusLabel = std::make_shared<Label>(Rect(10, 100, 270, 22));
    statusLabel->setTextColor(Color::whiteColor());
    statusLabel->setBackgroundColor(std::nullopt);
    v->addSubview(statusLabel);
    activityIndicator = std::make_shared<ActivityIndicatorView>();
    activityIndicator->setFrame(Rect(286, 99, 24, 24));
    v->addSubview(activityIndicator);
    table = std::make_shared<TableView>(Rect(0, 128, 320, 292), TableView::Style::Plain);
    table->setBackgroundColor(std::nullopt);
    table->setDataSource(this);
    table->setDelegate(this);
    v->addSubview(table);
    setView(v);
}

void SendPickSongsVC::viewDidLoad() {
    // The range must cover the tags given in loadView; a fifth button would keep its default look
    // until the bound is raised.
    for (int tag = 1; tag <= 4; ++tag)
        if (auto* b = dynamic_cast<Button*>(view()->viewWithTag(tag))) Controls::makeBlack(*b);
    activityIndicator->stopAnimating();
    statusLabel->setText("");
    // The title as a label as wide as the bar, which narrows it to the room beside its buttons;
    // its text shrinks to fit that room.
    _titleLabel = std::make_shared<Label>(Rect(0, 0, 320, 44));
    _titleLabel->setFont(Font::boldSystemFont(17));
    _titleLabel->setAdjustsFontSizeToFitWidth(true);
    _titleLabel->setMinimumFontSize(10);
    _titleLabel->setTextAlignment(TextAlignment::Center);
    _titleLabel->setTextColor(Color::whiteColor());
    _titleLabel->setBackgroundColor(std::nullopt);
    _titleLabel->setText(title());
    navigationItem().setTitleView(_titleLabel);
}

void SendPickSongsVC::viewDidUnload() {
    NotificationCenter::defaultCenter().removeObserver(this);
    // Forgetting the link makes the next observeLink register again. With the old pointer left in
    // place it would return early and the reloaded view would get no updates.
    observed_ = nullptr;
}

// Registers for the link's notifications once per link. It runs at each appearance, so the pointer
// comparison prevents double registration, which would run each handler twice. For a different
// link the old registrations are removed first.
void SendPickSongsVC::observeLink() {
    auto link = getSendMusic();
    if (!link || observed_ == link.get()) return;
    observed_ = link.get();
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(this);
    auto on = [&](const char* name, std::function<void(const Notification&)> fn) {
        center.addObserver(this, name, link.get(), std::move(fn));
    };
    on("ssAdded", [this](const Notification&) {
        // The list is taken from the link here and in viewWillAppear only, so this is how a newly
        // added song reaches a visible table. It must be fetched before updateSongsTable sorts and
        // shows it.
        if (auto l = getSendMusic()) arrSongs = l->songsQueue();
        begingSharing();
        updateSongsTable();
    });
    // The list holds pointers to the songs, so a change in a song's state is already visible
    // through it. Sorting and reloading are enough.
    for (const char* name : {"ssStarted", "ssUpdated", "ssDone"})
        on(name, [this](const Notification&) { updateSongsTable(); });
    on("ssFailed", [this](const Notification&) {
        updateSongsTable();
        auto l = getSendMusic();
        // A failed song by itself only changes its row. Only when the link reports the connection
        // as failed does the guest get the alert and lose this screen.
        if (l && l->connectionFailed())
            if (auto* nav = sendNavControllerOf(*this)) nav->showDisconnectionAlertAndPopView(true);
    });
    on("ssQDone", [this](const Notification&) { endSharing(); });
    on("ssServerInfo", [this](const Notification&) { onServerInfoUpdated(); });
    on("ssNewServer", [this](const Notification&) { onServerInfoUpdated(); });
    on("ssNoMostPlayed", [](const Notification&) {
        auto alert = std::make_shared<AlertView>(
            "No songs found",
            "No songs found in your iPod Top 25 Most Played iTunes playlist. You have not played any songs in iPod or "
            "iTunes is not set to sync this playlist with your device. Try adding songs manually.",
            nullptr, "No", std::vector<std::string>{"Yes"});
        alert->show();
    });
    on("ssNoTopRated", [](const Notification&) {
        auto alert = std::make_shared<AlertView>(
            "No songs found",
            "You do not have any rated songs in the My Top Rated iTunes playlist or iTunes is set not to sync "
            "this playlist to your device. Try adding songs manually.",
            nullptr, "No", std::vector<std::string>{"Yes"});
        alert->show();
    });
}

// Reads the queue anew, since clearSongsTable may have emptied this screen's list while it was
// hidden. Clearing the status line removes a message left from an earlier round of sharing.
void SendPickSongsVC::viewWillAppear(bool) {
    observeLink();
    configureUI();
    if (statusLabel) statusLabel->setText("");
    if (auto link = getSendMusic()) arrSongs = link->songsQueue();
    updateSongsTable();
}

void SendPickSongsVC::onServerInfoUpdated() {
    configureUI();
    auto link = getSendMusic();
    if (link && link->connectionFailed())
        if (auto* nav = sendNavControllerOf(*this)) nav->showDisconnectionAlertAndPopView(true);
}

// The three buttons that add songs depend on whether this device can send music; "Party Playlist"
// stays usable, as it sends nothing. They are set before the link is looked up, so they are right
// even without a container.
void SendPickSongsVC::configureUI() {
    bool canSend = ShareMusicServerInfo::canSendMusic();
    for (auto* b : {buttonAddSong.get(), buttonAddTop5MostPlayed.get(), buttonAddTop5Rated.get()})
        if (b) b->setEnabled(canSend);
    auto link = getSendMusic();
    if (!link) return;
    setTitle(link->serverName());
    // The label stands in for the bar's own title, so it has to be given the new text as well.
    if (_titleLabel) _titleLabel->setText(title());
}

// The picker is kept in a member so that dismissPickerAnimated can tell later which of the two
// ways it was shown.
void SendPickSongsVC::shareSong() {
    picker_ = std::make_shared<MediaPickerController>();
    picker_->setDelegate(this);
    // Pushed onto the party's container, the picker takes the container's bar for its title and
    // Cancel (one bar); without a container it comes up on its own with a bar of its own.
    if (auto* nav = navigationController())
        nav->pushViewController(picker_, true);
    else
        presentModalViewController(picker_, true);
}

void SendPickSongsVC::mediaPickerDidPickMediaItems(MediaPickerController&,
                                                  const std::vector<media::MediaLibraryItemPtr>& items) {
    // Only the first picked song is queued, whatever the number of items; an empty pick just
    // closes the picker.
    if (auto link = getSendMusic(); link && !items.empty()) link->addSongToQueue(items.front());
    dismissPickerAnimated(true);
}

void SendPickSongsVC::mediaPickerDidCancel(MediaPickerController&) { dismissPickerAnimated(true); }

// Undoes whichever way shareSong chose: a picker on top of the container's stack is popped, a
// presented one is dismissed. If it is neither, only the reference is dropped. A second call finds
// no picker and does nothing.
void SendPickSongsVC::dismissPickerAnimated(bool animated) {
    if (!picker_) return;
    if (navigationController() && navigationController()->topViewController() == picker_.get())
        navigationController()->popViewControllerAnimated(animated);
    else if (presentedViewController() == picker_.get())
        dismissModalViewControllerAnimated(animated);
    picker_.reset();
}

void SendPickSongsVC::shareMostPlayedSongs() {
    pickInBackground("party most played", &ShareMusicServerInfo::addMostPlayedSongs);
}

void SendPickSongsVC::shareTopRatedSongs() { pickInBackground("party top rated", &ShareMusicServerInfo::addTopRatedSongs); }

// Runs one of the link's automatic picks off the main thread. The closure does not capture the
// screen, which may therefore go away meanwhile. The link is held weakly until the thread starts
// work, then locked for the length of the pick; if it is gone, or there was none, nothing happens.
// The returned number is not used.
void SendPickSongsVC::pickInBackground(const std::string& threadName, int (ShareMusicServerInfo::*pick)()) {
    std::weak_ptr<ShareMusicServerInfo> link = getSendMusic();
    runGuestBackgroundThread(threadName, [link, pick] {
        if (auto l = link.lock()) ((*l).*pick)();
    });
}

void SendPickSongsVC::browsePartyPlaylist() {
    if (auto* nav = sendNavControllerOf(*this)) nav->showPlaylistBrowser();
}

// Set off by "ssAdded" and ended by "ssQDone", so the spinner turns for the whole queue rather
// than for each song.
void SendPickSongsVC::begingSharing() {
    if (statusLabel) statusLabel->setText("Adding songs...");
    if (activityIndicator) activityIndicator->startAnimating();
}

void SendPickSongsVC::endSharing() {
    if (activityIndicator) activityIndicator->stopAnimating();
    if (statusLabel) statusLabel->setText("Songs added to party playlist");
}

// Sorts before reloading because table rows are indexes into this list. The stable sort keeps
// songs that compare equal in their present order, so they don't jump about when an update
// arrives.
void SendPickSongsVC::updateSongsTable() {
    std::stable_sort(arrSongs.begin(), arrSongs.end(),
                     [](const SharedSongPtr& a, const SharedSongPtr& b) { return compareForSongPickerTable(*a, *b); });
    if (table) table->reloadData();
}

// Empties only what this screen shows; the link's queue is not touched. The device picker may call
// it before the view exists, which the table check in updateSongsTable allows for.
void SendPickSongsVC::clearSongsTable() {
    arrSongs.clear();
    updateSongsTable();
}

TableViewCellPtr SendPickSongsVC::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<SharedSongTableCell>(t.dequeueReusableCell("idDevicesCell"));
    if (!cell) {
        cell = std::make_shared<SharedSongTableCell>("idDevicesCell");
        TableView* tablePtr = &t;
        SharedSongTableCell* cellPtr = cell.get();
        // The handler is attached once, when the cell is made, and asks the table for the cell's
        // row at the tap. Cells are reused: one made for row 0 may show row 9 after scrolling, and
        // a row stored here would then act on the wrong song. The cell is held by plain pointer,
        // as a shared one inside its own handler would keep it alive for good.
        cell->addTarget(
            [this, tablePtr, cellPtr](Control*, Event*) {
                if (auto row = tablePtr->indexPathForCell(cellPtr)) onSongCellTappedOn(size_t(row->row));
            },
            TouchUpInside);
    }
    if (size_t(ip.row) < arrSongs.size()) cell->updateFromSharedSong(*arrSongs[size_t(ip.row)]);
    return cell;
}

// The song's state decides the question: one not yet done offers cancelling, one done but not
// shared offers a retry, and one done and shared does nothing. A row beyond the list is ignored.
void SendPickSongsVC::onSongCellTappedOn(size_t row) {
    if (row >= arrSongs.size()) return;
    const SharedSongPtr& song = arrSongs[row];
    if (!song->done())
        song->confirmCancelProcessing();
    else if (!song->shared())
        song->confirmRetryProcessing();
}
