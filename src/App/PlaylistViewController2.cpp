/*
 * Shows the entries of one playlist under a search bar and carries out the commands on them and on
 * the playlist itself. prepare sets the screen up for a playlist; after that the table, selection,
 * deletion and details all take their rows from rowItems, so a row number means the same entry in
 * each. A tapped entry is kept in selectedPlaylistItem_ until the sheet, alert or popover answers.
 * The name editor and the sort screen may be shared with other screens, so they report back
 * through notifications that are observed just while one of them is in use.
 */
#include "App/PlaylistViewController2.h"

#include "App/AddToPlaylistController.h"
#include "Support/AppUtils.h"
#include "App/MediaDetailsViewController.h"
#include "App/PlaylistTrackTableCell.h"
#include "App/PlaylistsController.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/SortPlaylistViewController.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "Library/PlaylistNameEditor.h"
#include "Library/Playlists.h"
#include "Support/CommandsController.h"
#include "Support/Utils.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Popover.h"

using namespace platform;

namespace {

// These titles are also how actionSheetClickedButtonAtIndex recognises the button, so they have to
// stay distinct from one another and from "Cancel".
constexpr const char* kLoadDeckA = "Load to mixer channel 1";
constexpr const char* kLoadDeckB = "Load to mixer channel 2";
constexpr const char* kAddToPlaylist = "Add to a playlist...";
constexpr const char* kSetCoverArt = "Set cover art...";
constexpr const char* kBuyOniTunes = "Buy on iTunes";
constexpr double kAfterSheetSec = 0.5;  // the sheet has gone by then
constexpr double kSearchBarHeight = 44;  // points

// The track on a deck, when the mixer exists.
MediaItemPtr deckTrack(int channel) {
    // Null stands for several cases alike: no delegate, no mixer yet, no such channel, or an empty
    // deck. Asking does not create the mixer.
    auto* d = QuorvaneAppDelegate::appDelegate();
    auto mixer = d ? d->existingMixer() : nullptr;
    Channel* c = mixer ? mixer->getChannel(channel) : nullptr;
    return c ? c->mediaItem() : nullptr;
}

}  // namespace

PlaylistViewController2::ScreenFactory& PlaylistViewController2::coverArtChooserFactory() {
    // Returned by reference so that it can be assigned from outside. While it is empty, the action
    // sheet leaves out the cover art button and showCoverArt returns at once.
    static ScreenFactory f;
    return f;
}

PlaylistViewController2::PlaylistViewController2(std::string nibName) : ViewController(std::move(nibName)) {
    // The class must be known before cellForRowAtIndexPath loads the TrackCell layout. The action
    // name below has to match the string that selectRow hands to the popover, since the command is
    // found by that name.
    PlaylistTrackTableCell::registerClass();
    addOutlet("tvCell", tvCell);
    addAction("onLoadToPlaylistPopoverCommandTapped", [this] { onLoadToPlaylistPopoverCommandTapped(); });
}

PlaylistViewController2::~PlaylistViewController2() {
    // Observers, delayed calls, alerts, the action sheet and the search bar all refer to this
    // screen by a bare pointer. An alert can outlive the screen, because the lambda that shows it
    // holds its own reference, so its delegate is cleared here.
    NotificationCenter::defaultCenter().removeObserver(this);
    RunLoop::main().cancelPerforms(this);
    for (auto* a : {confirmRemoveAlert_.get(), confirmDeletePlaylist_.get()})
        if (a) a->setDelegate(nullptr);
    if (actionSheet_) actionSheet_->setDelegate(nullptr);
    if (searchBar_) searchBar_->setDelegate(nullptr);
}

// ------------------------------------------------------------------------------------------------ view

void PlaylistViewController2::loadView() {
    auto root = std::make_shared<View>(Rect(0, 0, 320, 367));
    root->setAutoresizingMask(0x3F);
    root->setBackgroundColor(Color::whiteColor());
    searchBar_ = std::make_shared<SearchBar>(Rect(0, 0, 320, kSearchBarHeight));
    searchBar_->setPlaceholder("Search");
    searchBar_->setAutoresizingMask(0x02);
    root->addSubview(searchBar_);
    // The table takes what the search bar leaves: it starts at 44 and is 367 - 44 = 323 points
    // high.
    table_ = std::make_shared<TableView>(Rect(0, kSearchBarHeight, 320, 367 - kSearchBarHeight), TableView::Style::Plain);
    table_->setAutoresizingMask(0x12);
    root->addSubview(table_);
    setView(root);
}

void PlaylistViewController2::viewDidLoad() {
    table_->setDataSource(this);
    table_->setDelegate(this);
    table_->setRowHeight(kRowHeight);
    searchBar_->setDelegate(this);
    if (editable_) navigationItem().setRightBarButtonItem(editButtonItem());
}

void PlaylistViewController2::viewDidUnload() {
    // From here until the view is loaded again these are null, which is why reload, rowItems,
    // setEditing and others test them before use.
    table_.reset();
    searchBar_.reset();
    tvCell.reset();
}

void PlaylistViewController2::viewWillAppear(bool) {
    // On the iPad neither the reload nor the toolbar change below takes place. Elsewhere the
    // reload picks up what changed while another screen was in front, such as a deck being loaded.
    if (Utils::isiPad()) return;
    reload();
    if (auto* nav = navigationController()) {
        if (!toolbarItems().empty()) nav->setToolbarHidden(false, true);
        else nav->setToolbarHidden(true, false);
    }
}

void PlaylistViewController2::reload() {
    if (table_) table_->reloadData();
}

// ------------------------------------------------------------------------------------------------ playlist

void PlaylistViewController2::setPlaylist(const PlaylistPtr& playlist) {
    auto& nc = NotificationCenter::defaultCenter();
    // Observers are registered for one playlist object, so the old ones must go while playlist_
    // still points to it. Otherwise changes to the former playlist would go on reloading this
    // table, and setting the same playlist twice would register twice.
    if (playlist_)
        for (const char* name : {Playlist::kPlItemAdded, Playlist::kPlItemRemoved, Playlist::kPlaylistChanged})
            nc.removeObserver(this, name, playlist_.get());
    playlist_ = playlist;
    if (playlist_)
        for (const char* name : {Playlist::kPlItemAdded, Playlist::kPlItemRemoved, Playlist::kPlaylistChanged})
            nc.addObserver(this, name, playlist_.get(), [this](const Notification&) { reload(); });
}

void PlaylistViewController2::prepare(const PlaylistPtr& playlist) {
    // Loads the view first, so that the search bar and the table exist when they are reset further
    // down.
    view();
    setPlaylist(playlist);
    std::vector<BarButtonItemPtr> items;
    // Puts a flexible space before each button but the first, which spreads them over the toolbar:
    // three buttons make five items.
    auto add = [&items](BarButtonItemPtr item) {
        if (!items.empty()) items.push_back(BarButtonItem::flexibleSpace());
        items.push_back(std::move(item));
    };
    // Deleting and renaming need both the screen's flag and the playlist's consent; sorting
    // depends on the screen's flag alone.
    if (playlist && deletable_ && playlist->deletable()) {
        auto trash = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Trash);
        trash->setHandler([this](BarButtonItem*) { onDeletePlaylistTapped(); });
        add(trash);
    }
    if (playlist && renameable_ && playlist->renameable()) {
        auto rename = BarButtonItem::withTitle("Rename", BarButtonItem::Style::Bordered);
        rename->setHandler([this](BarButtonItem*) { onRenameTapped(); });
        add(rename);
    }
    if (sortable_) {
        auto sort = BarButtonItem::withTitle("Sort", BarButtonItem::Style::Bordered);
        sort->setHandler([this](BarButtonItem*) { onSortTapped(); });
        add(sort);
    }
    auto* nav = navigationController();
    if (!items.empty()) {
        if (nav) nav->setToolbarHidden(false, true);
        setToolbarItems(items, true);
    } else {
        if (nav) nav->setToolbarHidden(true, true);
        setToolbarItems({}, true);
    }
    setTitle(playlist ? playlist->name() : "");
    if (searchBar_) {
        searchBar_->resignFirstResponder();
        // With text left in the bar, rowItems would show the new playlist through its filtered
        // list instead of all its entries. The text and the editing state are therefore reset
        // before the reload.
        searchBar_->setText("");
    }
    setEditing(false, true);
    reload();
}

std::vector<PlaylistItemPtr> PlaylistViewController2::rowItems() const {
    if (!playlist_) return {};
    // The filtered list is computed by searchBarTextDidChange, not here; if there is none, the
    // table is empty. During a search row 0 may be the playlist's eighth entry, so a row number
    // must be looked up in this list and not in the playlist.
    if (searchBar_ && !searchBar_->text().empty()) return playlist_->filteredItems().value_or(std::vector<PlaylistItemPtr>{});
    return playlist_->items();
}

// ------------------------------------------------------------------------------------------------ table

TableViewCellPtr PlaylistViewController2::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto items = rowItems();
    // The list is read afresh for each cell, so it may have become shorter since the table counted
    // its rows.
    if (ip.row < 0 || size_t(ip.row) >= items.size()) return nullptr;
    auto cell = t.dequeueReusableCell("TvCell");
    if (!cell) {
        // Loading the layout with this screen as owner puts the new cell into the tvCell outlet.
        // It is taken from there and the outlet emptied, so a later failed load cannot hand out
        // the same cell twice. If the layout gives no cell, a plain subtitle cell stands in.
        LayoutResult r = layout::load("TrackCell", shared_from_this());
        if (!r.ok) QV_ERROR("layout TrackCell: %s", r.error.c_str());
        cell = tvCell ? TableViewCellPtr(tvCell) : std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "TvCell");
        tvCell.reset();
    }
    // Set on reused cells too, as they may carry the accessory from an earlier use.
    cell->setAccessoryType(showDetailsOn_ ? TableViewCell::Accessory::DetailDisclosureButton : TableViewCell::Accessory::None);
    auto track = items[size_t(ip.row)]->mediaItem();
    if (auto* trackCell = dynamic_cast<PlaylistTrackTableCell*>(cell.get())) {
        trackCell->updateFromMediaItem(track);
    } else if (track) {
        cell->textLabel().setText(track->title());
        if (auto* d = cell->detailTextLabel()) d->setText(track->artist());
    }
    return cell;
}

bool PlaylistViewController2::canMoveRowAtIndexPath(TableView&, IndexPath) {
    // Positions in a filtered list are not positions in the playlist, so rows stay put during a
    // search. moveRow checks the same condition again before it passes the numbers on.
    return !searchBar_ || searchBar_->text().empty();
}

void PlaylistViewController2::setEditing(bool editing, bool animated) {
    ViewController::setEditing(editing, animated);
    // The table has its own editing state and must follow the screen's, or the Edit button would
    // change without the rows doing so.
    if (table_) table_->setEditing(editing, animated);
}

void PlaylistViewController2::moveRow(int from, int to) {
    if (!playlist_ || from < 0 || to < 0 || (searchBar_ && !searchBar_->text().empty())) return;
    playlist_->moveItem(unsigned(from), unsigned(to));
}

void PlaylistViewController2::deleteRow(int row) {
    auto items = rowItems();
    if (!playlist_ || row < 0 || size_t(row) >= items.size()) return;
    auto entry = items[size_t(row)];
    // Here removal would delete the song itself, so the entry is set aside and nothing is removed
    // until the alert is answered. In other playlists the entry goes at once.
    if (playlist_->isRemoveDestructive()) {
        selectedPlaylistItem_ = entry;
        confirmRemoveAlert_ = std::make_shared<AlertView>(
            "Confirm Deletion", "Are you sure you want to delete this song from all playlists and the App?", this, "No",
            std::vector<std::string>{"Yes"});
        auto alert = confirmRemoveAlert_;
        // The lambda holds its own reference to the alert, which keeps it alive even if the member
        // is replaced before it is shown.
        performOnMainThread([alert] { alert->show(); }, false);
        return;
    }
    if (auto lib = PlaylistsController::playlists()) lib->removeItem(playlist_, entry);
    reload();
}

void PlaylistViewController2::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
    auto lib = PlaylistsController::playlists();
    // Both alerts report here and are told apart by address. Index 0 is "No" and index 1 is "Yes".
    if (&alert == confirmRemoveAlert_.get()) {
        if (index == 1 && lib && selectedPlaylistItem_) lib->removeItem(playlist_, selectedPlaylistItem_);
        // Runs after "No" as well, so the table is drawn again from the unchanged playlist.
        reload();
    } else if (&alert == confirmDeletePlaylist_.get()) {
        if (index != 1 || !lib || !playlist_) return;
        // The playlist is deleted before the screen is popped, as there is nothing left to show
        // here; any answer but "Yes" has already returned.
        lib->deletePlaylist(playlist_);
        if (auto* nav = navigationController()) nav->popViewControllerAnimated(true);
    }
}

// ------------------------------------------------------------------------------------------------ search

void PlaylistViewController2::searchBarTextDidChange(SearchBar&, const std::string& text) {
    // The filter has to run before the reload, because rowItems reads its result. With empty text
    // rowItems goes back to the full list.
    if (playlist_) playlist_->filterItemsWith(text);
    reload();
}

void PlaylistViewController2::searchBarSearchButtonClicked(SearchBar& s) { s.resignFirstResponder(); }
void PlaylistViewController2::searchBarTextDidEndEditing(SearchBar& s) { s.resignFirstResponder(); }

// ------------------------------------------------------------------------------------------------ toolbar

void PlaylistViewController2::onDeletePlaylistTapped() {
    confirmDeletePlaylist_ = std::make_shared<AlertView>(
        "Confirm Deletion", "Are you sure you want to delete this playlist? There is no undo.", this, "No",
        std::vector<std::string>{"Yes"});
    auto alert = confirmDeletePlaylist_;
    performOnMainThread([alert] { alert->show(); }, false);
}

namespace {
std::shared_ptr<PlaylistNameEditor> sharedNameEditor(ViewController& screen) {
    if (auto* pc = dynamic_cast<PlaylistsController*>(screen.navigationController())) return pc->playlistNameEditor();
    // The fallback editor is made once and kept for the life of the process; as the pointer itself
    // is allocated and not freed, no destructor runs at exit. Repeated calls must give the same
    // object, since onRenamed fetches the editor again to read the name typed into it.
    static auto& own = *new std::shared_ptr<PlaylistNameEditor>(std::make_shared<PlaylistNameEditor>());
    return own;
}
std::shared_ptr<SortPlaylistViewController> sharedSortScreen(ViewController& screen) {
    // Works as sharedNameEditor does: onSortDone reads the chosen order from the very screen that
    // onSortTapped presented.
    if (auto* pc = dynamic_cast<PlaylistsController*>(screen.navigationController())) return pc->sortPlaylistViewController();
    static auto& own = *new std::shared_ptr<SortPlaylistViewController>(std::make_shared<SortPlaylistViewController>());
    return own;
}
}  // namespace

void PlaylistViewController2::onRenameTapped() {
    if (!playlist_) return;
    auto editor = sharedNameEditor(*this);
    editor->setPlaylistName(playlist_->name());
    editor->setCreatingNewPlaylist(false);
    editor->setLibrary(PlaylistsController::playlists());
    // Clears what an earlier use may have left behind; a second registration would handle one
    // rename twice. The observers are added before the editor is presented, so no answer is
    // missed.
    stopObservingEditors();
    auto& nc = NotificationCenter::defaultCenter();
    nc.addObserver(this, PlaylistNameEditor::kPlaylistNameChanged, editor.get(), [this](const Notification&) { onRenamed(); });
    nc.addObserver(this, PlaylistNameEditor::kNameCancelled, editor.get(), [this](const Notification&) {
        stopObservingEditors();
        dismissModalViewControllerAnimated(true);
    });
    presentModalViewController(editor, true);
}

void PlaylistViewController2::onRenamed() {
    auto editor = sharedNameEditor(*this);
    auto lib = PlaylistsController::playlists();
    std::string name = editor->playlistName().value_or("");
    // An empty or unchanged name counts as nothing to do: the editor closes and the library is not
    // saved.
    if (playlist_ && lib && !name.empty() && name != playlist_->name()) {
        if (PlaylistNameEditor::nameIsTaken(*lib, name, playlist_->name())) {
            // Stays open as the same playlist's rename.
            editor->setPlaylistName(playlist_->name());
            PlaylistNameEditor::showNameTakenAlert();
            // Returns without removing the observers, so the next name entered in the open editor
            // arrives here again.
            return;
        }
        playlist_->setName(name);
        lib->save();
        setTitle(name);
    }
    stopObservingEditors();
    dismissModalViewControllerAnimated(true);
}

void PlaylistViewController2::onSortTapped() {
    auto sort = sharedSortScreen(*this);
    stopObservingEditors();
    auto& nc = NotificationCenter::defaultCenter();
    nc.addObserver(this, SortPlaylistViewController::kDone, sort.get(), [this](const Notification&) { onSortDone(true); });
    nc.addObserver(this, SortPlaylistViewController::kCanceled, sort.get(), [this](const Notification&) { onSortDone(false); });
    presentModalViewController(sort, true);
}

void PlaylistViewController2::onSortDone(bool done) {
    stopObservingEditors();
    // After a cancel the playlist and the library stay untouched and the sort screen just closes.
    if (done && playlist_) {
        playlist_->sort(sharedSortScreen(*this)->sortOrder());
        // The new order is kept like every other change of the playlist.
        if (auto lib = PlaylistsController::playlists()) lib->save();
        reload();
    }
    dismissModalViewControllerAnimated(true);
}

void PlaylistViewController2::stopObservingEditors() {
    auto& nc = NotificationCenter::defaultCenter();
    for (const char* name : {PlaylistNameEditor::kPlaylistNameChanged, PlaylistNameEditor::kNameCancelled,
                             SortPlaylistViewController::kDone, SortPlaylistViewController::kCanceled})
        nc.removeObserver(this, name);
}

// ------------------------------------------------------------------------------------------------ tracks

void PlaylistViewController2::showDetailsForRow(int row) {
    auto items = rowItems();
    if (row < 0 || size_t(row) >= items.size()) return;
    // One details screen is made on first use and then reused, so the track must be set each time
    // before it is pushed.
    if (!mediaDetailsController_) mediaDetailsController_ = std::make_shared<MediaDetailsViewController>("MediaDetailsViewController");
    mediaDetailsController_->setMediaItem(items[size_t(row)]->mediaItem());
    if (auto* nav = navigationController()) nav->pushViewController(mediaDetailsController_, true);
}

void PlaylistViewController2::selectRow(int row) {
    if (searchBar_) searchBar_->resignFirstResponder();
    auto items = rowItems();
    if (row < 0 || size_t(row) >= items.size()) return;
    selectedPlaylistItem_ = items[size_t(row)];
    // Outside Auto DJ mode the row stays selected while the action sheet is open;
    // actionSheetClickedButtonAtIndex deselects it. The Auto DJ path deselects it at the end of
    // this method.
    if (!usedInAutoDJMode_) {
        showActionSheetForItem(selectedPlaylistItem_->mediaItem());
        return;
    }
    auto lib = PlaylistsController::playlists();
    auto current = lib ? lib->currentPlaylist() : nullptr;
    // A song can be added just to a current playlist other than the all-tracks one, so the other
    // cases end in a message.
    if (!current || current == lib->allTracks()) {
        appUtils().showAlert("Can't add song",
                          "The All Songs playlist already contains all the songs in your music library and is not editable.");
    } else {
        auto popover = OptionsPopover::sharedPopover();
        popover->setCommands({"Add to " + current->name()}, std::vector<std::string>{"onLoadToPlaylistPopoverCommandTapped"},
                             shared_from_this(), 200);
        if (table_) popover->presentFromRect(table_->rectForRowAtIndexPath(IndexPath{0, row}), table_.get(), ArrowAny, true);
    }
    if (table_) table_->deselectRowAtIndexPath(IndexPath{0, row}, true);
}

void PlaylistViewController2::onLoadToPlaylistPopoverCommandTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    auto lib = PlaylistsController::playlists();
    auto current = lib ? lib->currentPlaylist() : nullptr;
    if (!selectedPlaylistItem_ || !current) return;
    // A new entry is made around the same media item, so the entry in this screen's playlist is
    // not shared with the current one.
    current->addItem(PlaylistItem::initWithMediaItem(selectedPlaylistItem_->mediaItem()));
    lib->save();
}

void PlaylistViewController2::showActionSheetForItem(const MediaItemPtr& item) {
    if (!item) return;
    std::vector<std::string> buttons;
    // A deck that already holds the track is not offered. With the track on channel 0, no cover
    // art chooser and no iTunes offer, the sheet has two buttons: channel 2 and add to a playlist.
    // As positions shift like this, the answer is matched by title.
    if (deckTrack(0) != item) buttons.push_back(kLoadDeckA);
    if (deckTrack(1) != item) buttons.push_back(kLoadDeckB);
    buttons.push_back(kAddToPlaylist);
    if (coverArtChooserFactory()) buttons.push_back(kSetCoverArt);
    if (item->availableOniTunes()) buttons.push_back(kBuyOniTunes);
    actionSheet_ = std::make_shared<ActionSheet>(item->title() + " - " + item->artist(), this, "Cancel", "", buttons);
    auto* tabs = tabBarController();
    if (tabs) actionSheet_->showFromTabBar(&tabs->tabBar());
    else actionSheet_->showInView(view().get());
}

void PlaylistViewController2::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
    if (&sheet != actionSheet_.get()) return;
    if (table_)
        if (auto sel = table_->indexPathForSelectedRow()) table_->deselectRowAtIndexPath(*sel, true);
    std::string title = sheet.buttonTitleAtIndex(index);
    auto lib = PlaylistsController::playlists();
    if (title == kLoadDeckA || title == kLoadDeckB) {
        // The titles count channels from 1 and the library from 0, so "channel 1" loads channel 0.
        // The reload then updates the deck letters in the rows.
        if (lib && selectedPlaylistItem_) lib->loadMediaItemToChannel(title == kLoadDeckA ? 0 : 1, selectedPlaylistItem_, true);
        reload();
        return;
    }
    // Stays empty for "Cancel", whose title matches none of the commands, and nothing is
    // scheduled.
    std::function<void()> later;
    if (title == kAddToPlaylist) later = [this] { showAddToPlaylist(); };
    else if (title == kSetCoverArt) later = [this] { showCoverArt(); };
    else if (title == kBuyOniTunes)
        later = [this] {
            if (selectedPlaylistItem_ && selectedPlaylistItem_->mediaItem())
                Application::shared().openURL(selectedPlaylistItem_->mediaItem()->iTunesBuyUrl());
        };
    // These commands open another screen or leave the application, so they wait half a second for
    // the sheet to go. The call is registered under this, which lets the destructor cancel it.
    if (later) RunLoop::main().performAfter(kAfterSheetSec, this, later);
}

std::shared_ptr<AddToPlaylistController> PlaylistViewController2::addToPlaylistController() {
    // The navigation controller is asked on first use only; later calls return the same screen,
    // which the observer in showAddToPlaylist relies on.
    if (!addToPlaylistController_) {
        if (auto* pc = dynamic_cast<PlaylistsController*>(navigationController())) addToPlaylistController_ = pc->addToPlaylistController();
        else addToPlaylistController_ = std::make_shared<AddToPlaylistController>();
    }
    return addToPlaylistController_;
}

void PlaylistViewController2::showAddToPlaylist() {
    auto screen = addToPlaylistController();
    // Registered once and kept as long as this screen lives; adding it on each use would dismiss
    // several times for one answer.
    if (!observingAddToPlaylist_) {
        observingAddToPlaylist_ = true;
        NotificationCenter::defaultCenter().addObserver(this, AddToPlaylistController::kEditorDone, screen.get(),
                                                        [this](const Notification&) { dismissModalViewControllerAnimated(true); });
    }
    auto lib = PlaylistsController::playlists();
    // The screen is reused, so the entry and the playlists on offer are set anew each time before
    // it is shown.
    screen->setPlaylistItem(selectedPlaylistItem_);
    screen->setPlaylists(lib ? lib->getAddablePlaylists() : std::vector<PlaylistPtr>{});
    presentModalViewController(screen, true);
}

void PlaylistViewController2::showCoverArt() {
    if (!coverArtChooserFactory() || !selectedPlaylistItem_ || !appUtils().canConnectToInternetVerbose()) return;
    auto& nc = NotificationCenter::defaultCenter();
    // Drops the observer of a chooser that was opened earlier and did not report back. If the
    // factory then returns null, no observer is left waiting.
    nc.removeObserver(this, "CoverArtSelectorDone");
    cas_ = coverArtChooserFactory()(selectedPlaylistItem_->mediaItem());
    if (!cas_) return;
    nc.addObserver(this, "CoverArtSelectorDone", nullptr, [this](const Notification&) {
        NotificationCenter::defaultCenter().removeObserver(this, "CoverArtSelectorDone");
        // Draws the rows again so that a changed cover appears, then lets go of the chooser, which
        // is made anew for each use.
        reload();
        cas_.reset();
    });
    presentModalViewController(cas_, true);
}
