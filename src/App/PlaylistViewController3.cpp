/*
 * Shows one playlist in a table and lets the user search, edit, sort and act on its tracks. Table
 * callbacks turn a row number into an entry through shownItems(), which switches between the whole
 * list and the filtered one. A tap stores the entry and opens a popover, whose commands later act
 * on that stored entry. Notifications drive the other direction: they switch the panel to the
 * library's current playlist or reload the rows. Observers are registered at construction, before
 * the view is loaded, so the code checks its outlets for null.
 */
#include "App/PlaylistViewController3.h"

#include <algorithm>
#include <cmath>

#include "App/PlaylistTrackTableCell.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/SortPlaylistViewController.h"
#include "Library/Playlists.h"
#include "Support/CommandsController.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layout.h"

using platform::IndexPath;
using platform::Rect;
using platform::TableViewCell;

namespace {
// Asked for at each use and not kept; callers check the result for null.
std::shared_ptr<Playlists> libraryPlaylists() { return QuorvaneAppDelegate::playlists(); }
}  // namespace

PlaylistViewController3::PlaylistViewController3(std::string nibName) : platform::ViewController(std::move(nibName)) {
    addOutlet("table", table_);
    addOutlet("searchBar", searchBar_);
    addOutlet("toolbar", toolbar_);
    addOutlet("titleItem", titleItem_);
    addAction("onSortButtonTapped:", [this](platform::Object* sender, platform::Event*) { onSortButtonTapped(sender); });
    // didSelectRowAtIndexPath hands these same action names to the popover as strings, so a name
    // changed here must be changed there too.
    addAction("onLoadToDeckATapped", [this] { onLoadToDeckATapped(); });
    addAction("onLoadToDeckBTapped", [this] { onLoadToDeckBTapped(); });
    addAction("onRemoveFromPlaylistTapped", [this] { onRemoveFromPlaylistTapped(); });
    // For screens that make the panel by name: the playlist comes as the sender.
    addAction("setPlaylist:", [this](platform::Object* sender, platform::Event*) {
        // A null sender or one of another type gives null, which empties the panel.
        // shared_from_this() turns the raw sender back into a shared owner, so the playlist must
        // already be held by a shared_ptr.
        auto* list = dynamic_cast<Playlist*>(sender);
        setPlaylist(list ? std::static_pointer_cast<Playlist>(list->shared_from_this()) : nullptr);
    });
    setupNotificationObservers();
    PlaylistTrackTableCell::registerClass();
}

// The observers capture a raw this and the alert holds it as its delegate, so both links are cut
// before the object goes. Removing by observer also covers the two sort observers added in
// onSortButtonTapped.
PlaylistViewController3::~PlaylistViewController3() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (deleteTrackAlertView_) deleteTrackAlertView_->setDelegate(nullptr);
}

void PlaylistViewController3::registerClass() {
    auto& r = platform::ClassRegistry::shared();
    if (!r.hasClass("PlaylistViewController3")) r.registerClass<PlaylistViewController3>("PlaylistViewController3");
}

void PlaylistViewController3::setupNotificationObservers() {
    // A second call would register each observer again, and every notification would then be
    // handled twice.
    if (observing_) return;
    observing_ = true;
    auto& center = platform::NotificationCenter::defaultCenter();
    center.addObserver(this, "trackLoaded", nullptr, [this](const platform::Notification&) {
        if (table_) table_->reloadData();
    });
    center.addObserver(this, Playlists::kCurrPlaylistChanged, nullptr, [this](const platform::Notification&) {
        auto lib = libraryPlaylists();
        auto current = lib ? lib->currentPlaylist() : nullptr;
        // With no current playlist the panel keeps what it shows. The same playlist is not set
        // again, because setPlaylist would drop the selection and a deletion waiting for its
        // answer.
        if (current && current != playlist_) setPlaylist(current);
    });
    center.addObserver(this, "playlistChanged", nullptr,
                       [this](const platform::Notification& n) { onPlaylistModifiedEvent(n.object.get()); });
    for (const char* name : {"plItemAdded", "plItemRemoved"})
        center.addObserver(this, name, nullptr,
                           [this](const platform::Notification& n) { onPlaylistModifiedEvent(n.object.get()); });
}

void PlaylistViewController3::onPlaylistModifiedEvent(const platform::Object* sender) {
    // Only the shown playlist's changes count (and changes that name no playlist).
    if ((!sender || sender == playlist_.get()) && table_) table_->reloadData();
}

void PlaylistViewController3::setPlaylist(const PlaylistPtr& playlist) {
    playlist_ = playlist;
    // The stored entries belong to the previous playlist. Clearing the pending one means that a
    // "Yes" to an alert still on screen deletes nothing, rather than being applied to the new
    // playlist.
    selectedPlaylistItem_.reset();
    pendingDelete_.reset();
    if (table_) table_->reloadData();
    showTitle();
}

// The panel's title stands in its toolbar as a navigation bar's title does, in the same size, so
// this panel's header and the library panel's beside it read as one row.
void PlaylistViewController3::showTitle() {
    using namespace platform;
    // Before the outlets are connected there is nowhere to put the title; viewDidLoad calls this
    // again to catch up.
    if (!titleItem_) return;
    std::string title = playlist_ ? playlist_->name() : "---";
    // The label lives in the toolbar item itself, so it is built on the first call and later calls
    // change just its text and frame.
    auto label = std::dynamic_pointer_cast<Label>(titleItem_->customView());
    if (!label) {
        label = std::make_shared<Label>();
        label->setBackgroundColor(std::nullopt);
        label->setTextColor(Color::whiteColor());
        label->setFont(Font::boldSystemFont(20));
        label->setTextAlignment(TextAlignment::Center);
        label->setAdjustsFontSizeToFitWidth(true);
        label->setMinimumFontSize(14);
    }
    label->setText(title);
    // Between the Edit and Sort buttons (about 70 points each with their margins).
    double room = std::max(60.0, (toolbar_ ? toolbar_->bounds().width() : 500.0) - 2 * kTitleSideRoomPt);
    // The width is the measured text rounded up plus 8 points, capped by the room: 123.4 gives 124
    // + 8 = 132. A longer title gets the room's width, and its font may shrink from 20 down to 14
    // points to fit.
    label->setFrame(Rect(0, 0, std::min(room, std::ceil(text::measure(title, label->font()).width) + 8), 30));
    titleItem_->setTitle(title);
    titleItem_->setCustomView(label);
}

// Row numbers have meaning only against this list: during a search, row 0 may be the playlist's
// eighth entry. A search without a result list gives no rows.
std::vector<PlaylistItemPtr> PlaylistViewController3::shownItems() const {
    if (!playlist_) return {};
    if (searching()) return playlist_->filteredItems().value_or(std::vector<PlaylistItemPtr>{});
    return playlist_->items();
}

// --- View ----------------------------------------------------------------------------------------

void PlaylistViewController3::setupEditButton() {
    if (!toolbar_) return;
    auto items = toolbar_->items();
    if (items.empty()) items.push_back(editButtonItem());
    else items[size_t(editButtonToolbarPosition())] = editButtonItem();
    toolbar_->setItems(items);
}

void PlaylistViewController3::viewDidLoad() {
    if (table_) {
        table_->setDataSource(this);
        table_->setDelegate(this);
        table_->setRowHeight(kRowHeightPt);
    }
    if (searchBar_) searchBar_->setDelegate(this);
    setupEditButton();
    showTitle();
}

// The playlist is kept, so the next viewDidLoad can show it again.
void PlaylistViewController3::viewDidUnload() {
    table_.reset();
    searchBar_.reset();
    setTitle("---");
}

void PlaylistViewController3::viewWillAppear(bool) {
    if (searchBar_) searchBar_->resignFirstResponder();
    // The panel comes back in normal mode, even if it was left while editing.
    setEditing(false, true);
    if (table_) table_->reloadData();
}

void PlaylistViewController3::setEditing(bool editing, bool animated) {
    platform::ViewController::setEditing(editing, animated);
    // The base class keeps the controller's own editing state; the table has a separate one and
    // must be told, or the rows would not follow the Edit button.
    if (table_) table_->setEditing(editing, animated);
}

// --- Table ---------------------------------------------------------------------------------------

platform::TableViewCellPtr PlaylistViewController3::cellForRowAtIndexPath(platform::TableView& t, IndexPath ip) {
    platform::TableViewCellPtr cell = t.dequeueReusableCell("TrackCellId");
    if (!cell) {
        cell = platform::layout::load("AutoDJTrackCell", nullptr).first<TableViewCell>();
        // If the layout holds no cell, a plain one stands in. It has the same reuse identifier, so
        // the code below must cope with either kind.
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "TrackCellId");
    }
    auto items = shownItems();
    if (ip.row >= 0 && ip.row < int(items.size())) {
        if (auto* track = dynamic_cast<PlaylistTrackTableCell*>(cell.get())) track->updateFromMediaItem(items[ip.row]->mediaItem());
        else if (auto item = items[ip.row]->mediaItem()) cell->textLabel().setText(item->title());
    }
    return cell;
}

void PlaylistViewController3::willDisplayCell(platform::TableView&, TableViewCell& cell, IndexPath ip) {
    // Row 0 is white, row 1 light grey, and so on. The colour is set at each display because a
    // reused cell still has that of its former row.
    cell.setBackgroundColor(ip.row % 2 ? platform::Color::white(0.9, 1) : platform::Color::whiteColor());
}

void PlaylistViewController3::didSelectRowAtIndexPath(platform::TableView& t, IndexPath ip) {
    if (searchBar_) searchBar_->resignFirstResponder();
    auto items = shownItems();
    if (ip.row < 0 || ip.row >= int(items.size())) return;
    // The entry is kept, not the row number, since rows can shift before a command is picked.
    selectedPlaylistItem_ = items[ip.row];
    auto lib = libraryPlaylists();
    std::vector<std::string> titles{"Load to Deck A", "Load to Deck B"};
    std::vector<std::string> actions{"onLoadToDeckATapped", "onLoadToDeckBTapped"};
    // Removal is not offered for the all-tracks list, because onRemoveFromPlaylistTapped acts
    // without asking; there a deletion goes through commitEditingStyle and its alert. The two
    // vectors are matched by position, so title and action are added together.
    if (lib && playlist_ && playlist_ != lib->allTracks() && playlist_->editable()) {
        titles.push_back("Remove from playlist");
        actions.push_back("onRemoveFromPlaylistTapped");
    }
    auto options = OptionsPopover::sharedPopover();
    options->setCommands(titles, actions, shared_from_this(), 260);
    t.deselectRowAtIndexPath(ip, true);
    Rect row = t.rectForRowAtIndexPath(ip);
    // The popover points at a 1 by 1 spot, 120 points in from the row's left edge and level with
    // its top: a row at (0, 160) gives (120, 160).
    options->presentFromRect(Rect(row.x() + 120, row.y(), 1, 1), &t, platform::ArrowAny, true);
}

TableViewCell::EditingStyle PlaylistViewController3::editingStyleForRowAtIndexPath(platform::TableView&, IndexPath) {
    return playlist_ && playlist_->editable() ? TableViewCell::EditingStyle::Delete : TableViewCell::EditingStyle::None;
}

void PlaylistViewController3::commitEditingStyle(platform::TableView&, TableViewCell::EditingStyle style, IndexPath ip) {
    if (style != TableViewCell::EditingStyle::Delete || !playlist_ || !playlist_->editable()) return;
    auto items = shownItems();
    if (ip.row < 0 || ip.row >= int(items.size())) return;
    auto lib = libraryPlaylists();
    // Without the library the all-tracks list can't be told from an ordinary playlist, so nothing
    // is deleted.
    if (!lib) return;
    if (playlist_ == lib->allTracks()) {
        // Taking a track out of All Songs deletes it and its files from the whole library.
        pendingDelete_ = items[ip.row];
        if (!deleteTrackAlertView_)
            deleteTrackAlertView_ = std::make_shared<platform::AlertView>(
                "Confirm Track Deletion", "Are you sure you want to delete this track from this App? There is no undo.",
                this, "No", std::vector<std::string>{"Yes"});
        deleteTrackAlertView_->show();
        // The row stays until the alert is answered; alertViewClickedButtonAtIndex does the
        // removal.
        return;
    }
    lib->removeItem(playlist_, items[ip.row]);
    if (table_) table_->reloadData();
}

void PlaylistViewController3::alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) {
    if (&alert != deleteTrackAlertView_.get()) return;
    // Taken out before the answer is looked at, so "No" also forgets the entry and no later answer
    // can reuse it.
    auto entry = std::move(pendingDelete_);
    pendingDelete_.reset();
    auto lib = libraryPlaylists();
    // Index 0 is "No" and 1 is "Yes", following the order in which the alert was built.
    if (index != 1 || !entry || !lib || !playlist_) return;
    lib->removeItem(playlist_, entry);
    if (table_) table_->reloadData();
}

void PlaylistViewController3::moveRowAtIndexPath(platform::TableView&, IndexPath from, IndexPath to) {
    // Moves are ignored during a search, as filtered rows don't match playlist positions. Negative
    // rows are refused before the cast, which would turn -1 into a huge unsigned index.
    if (playlist_ && !searching() && from.row >= 0 && to.row >= 0) playlist_->moveItem(unsigned(from.row), unsigned(to.row));
}

// --- Search --------------------------------------------------------------------------------------

void PlaylistViewController3::searchBarTextDidChange(platform::SearchBar&, const std::string& text) {
    // The playlist itself holds the filter, and shownItems() reads the result back from it.
    // Cleared text is passed as no value, not as an empty string.
    if (playlist_) playlist_->filterItemsWith(text.empty() ? std::nullopt : std::optional<std::string>(text));
    if (table_) table_->reloadData();
}

// --- Commands ------------------------------------------------------------------------------------

void PlaylistViewController3::loadToDeck(int deck) {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    // Deck 0 is A and 1 is B. The selection stays set afterwards, unlike after a removal.
    if (auto lib = libraryPlaylists(); lib && selectedPlaylistItem_) lib->loadMediaItemToChannel(deck, selectedPlaylistItem_, true);
}

void PlaylistViewController3::onLoadToDeckATapped() { loadToDeck(0); }
void PlaylistViewController3::onLoadToDeckBTapped() { loadToDeck(1); }

void PlaylistViewController3::onRemoveFromPlaylistTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    auto lib = libraryPlaylists();
    // Whether the playlist is editable is checked again, as that may have changed while the
    // popover was open.
    if (lib && playlist_ && selectedPlaylistItem_ && playlist_->editable()) lib->removeItem(playlist_, selectedPlaylistItem_);
    selectedPlaylistItem_.reset();
}

void PlaylistViewController3::onSortButtonTapped(platform::Object* sender) {
    // The sort screen and its observers are made together on the first tap and reused, so each
    // observer is added once. Both listen to this sort screen alone, not to another one posting
    // the same names.
    if (!sortController_) {
        sortController_ = std::make_shared<SortPlaylistViewController>("SortPlaylistViewController");
        auto& center = platform::NotificationCenter::defaultCenter();
        center.addObserver(this, SortPlaylistViewController::kDone, sortController_.get(), [this](const platform::Notification&) {
            // Sorts the playlist shown when the user confirms, which may differ from the one shown
            // when the popover opened.
            if (playlist_) playlist_->sort(sortController_->sortOrder());
            // Kept at once, as on the iPhone: not only when the screen closes.
            if (auto lib = libraryPlaylists(); lib && playlist_) lib->save();
            if (table_) table_->reloadData();
            if (sortPlaylistPopover_) sortPlaylistPopover_->dismissPopoverAnimated(true);
        });
        center.addObserver(this, SortPlaylistViewController::kCanceled, sortController_.get(),
                           [this](const platform::Notification&) {
                               if (sortPlaylistPopover_) sortPlaylistPopover_->dismissPopoverAnimated(true);
                           });
        // Asking for view() loads it, so the picker can be found. Its top at 44 plus its height of
        // 216 makes 260, exactly the popover's content height set below.
        if (auto* picker = sortController_->view()->viewWithTag(1)) picker->setFrame(Rect(0, 44, 320, 216));
    }
    if (!sortPlaylistPopover_) {
        sortPlaylistPopover_ = std::make_shared<platform::PopoverController>(sortController_);
        sortPlaylistPopover_->setPopoverContentSize(platform::Size(320, 260));
    }
    if (auto* item = dynamic_cast<platform::BarButtonItem*>(sender)) {
        sortPlaylistPopover_->presentFromBarButtonItem(item, platform::ArrowUp, true);
    } else if (auto* control = dynamic_cast<platform::Control*>(sender)) {
        // A control's bounds are in its own coordinates, so they are converted to this view's
        // before the popover is anchored there. A sender that is neither a bar button nor a
        // control opens nothing.
        Rect r = control->convertRectToView(control->bounds(), view().get());
        sortPlaylistPopover_->presentFromRect(r, view().get(), platform::ArrowUp, true);
    }
}
