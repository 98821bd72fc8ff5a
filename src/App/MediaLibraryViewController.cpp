/*
 * Runs the iPad library screen: one table that shows a playlist's tracks, the artists or the
 * playlists, each as a grid of covers or as plain rows. contentType_ and gridView_ pick the form,
 * and the row count, the cell builders and the tap handlers all go through the same lists, because
 * a tap is turned back into an index. Tapping a track stores playlistItem_ and tappedItemRect_,
 * which the commands of the options menu use afterwards. Editors, pickers and the importer report
 * back by notification or delegate call, and the handlers then change the library and reload the
 * table.
 */
#include "App/MediaLibraryViewController.h"

#include <algorithm>

#include "App/AddToPlaylistController.h"
#include "Support/AppUtils.h"
#include "App/MediaDetailsViewController.h"
#include "App/PlaylistTrackTableCell.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "App/SortPlaylistViewController.h"
#include "App/iPadNavigationController.h"
#include "Library/AllTracks.h"
#include "Library/ArtistPlaylist.h"
#include "Library/CoverArtSelector.h"
#include "Library/PlaylistNameEditor.h"
#include "Library/Playlists.h"
#include "Mixer/TransparentToolbar.h"
#include "Networking/Party/StartPartyInfo.h"
#include "Support/CommandsController.h"
#include "Support/Utils.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"

using platform::IndexPath;
using platform::Rect;
using platform::Size;
using platform::TableViewCell;
using platform::TableViewCellPtr;

namespace {

// Fetched anew for each use and possibly null, so callers test the result before they touch it.
std::shared_ptr<Playlists> library() { return QuorvaneAppDelegate::playlists(); }

// Shown 20 points below the top of the screen (under the status bar strip), hidden just below it.
const Rect kShownFrame(0, 20, 1024, 768);
const Rect kHiddenFrame(0, 788, 1024, 668);

// The same frames for a parent that does not start at the top of the screen (the navigation
// controller's view already lies below the status bar strip).
Rect inParent(const Rect& screenFrame, const platform::View* parent) {
    // For a parent whose top lies at y 20 on the screen, the shown frame's y of 20 becomes 0 and
    // the hidden frame's 788 becomes 768. A parent that is missing or not in a window counts as
    // starting at 0, and the frame stays as it is.
    double top = parent && parent->window() ? parent->convertPointToView(platform::Point(0, 0), nullptr).y : 0;
    return platform::rectOffset(screenFrame, 0, -top);
}

std::string entryLabel(const PlaylistItemPtr& entry) {
    MediaItemPtr track = entry ? entry->mediaItem() : nullptr;
    if (!track) return "";
    // A track without an artist shows its title alone, not followed by a dash and nothing.
    return track->artist().empty() ? track->title() : track->title() + " - " + track->artist();
}

}  // namespace

MediaLibraryViewController::MediaLibraryViewController(std::string nibName) : platform::ViewController(std::move(nibName)) {
    addOutlet("table", table_);
    addOutlet("titleItem", titleItem_);
    addOutlet("deletePlaylistItem", deletePlaylistItem_);
    addOutlet("renamePlaylistItem", renamePlaylistItem_);
    addOutlet("editPlaylistItem", editPlaylistItem_);
    addOutlet("sortPlaylistItem", sortPlaylistItem_);
    addOutlet("newPlaylistItem", newPlaylistItem_);
    addOutlet("desktopImportingItem", desktopImportingItem_);
    addOutlet("downloadsItem", downloadsItem_);
    addOutlet("loadToMixerItem", loadToMixerItem_);
    addOutlet("searchBar", searchBar_);
    addOutlet("segmentControl", segmentControl_);
    // The names are a contract: showPlaylistItemPopOver passes several of them to the options menu
    // as strings, so an entry renamed here has to be renamed there too. The colon in
    // "onSortButtonTapped:" is part of its name.
    const std::pair<const char*, void (MediaLibraryViewController::*)()> actions[] = {
        {"closeView", &MediaLibraryViewController::closeView},
        {"onViewTypeValueChanged", &MediaLibraryViewController::onViewTypeValueChanged},
        {"onEditButtonTapped", &MediaLibraryViewController::onEditButtonTapped},
        {"onDeletePlaylistButtonTapped", &MediaLibraryViewController::onDeletePlaylistButtonTapped},
        {"onRenamePlaylistButtonTapped", &MediaLibraryViewController::onRenamePlaylistButtonTapped},
        {"onNewPlaylistButtonTapped", &MediaLibraryViewController::onNewPlaylistButtonTapped},
        {"onSortButtonTapped:", &MediaLibraryViewController::onSortButtonTapped},
        {"onLoadToMixerTapped", &MediaLibraryViewController::onLoadToMixerTapped},
        {"onMixerPlaylistButtonTapped", &MediaLibraryViewController::onMixerPlaylistButtonTapped},
        {"onPlaylistsButtonTapped", &MediaLibraryViewController::onPlaylistsButtonTapped},
        {"onArtistsButtonTapped", &MediaLibraryViewController::onArtistsButtonTapped},
        {"onDownloadsButtonTapped", &MediaLibraryViewController::onDownloadsButtonTapped},
        {"onDesktopImportTapped", &MediaLibraryViewController::onDesktopImportTapped},
        {"onLoadToDeckATapped", &MediaLibraryViewController::onLoadToDeckATapped},
        {"onLoadToDeckBTapped", &MediaLibraryViewController::onLoadToDeckBTapped},
        {"onViewTrackDetailsTapped", &MediaLibraryViewController::onViewTrackDetailsTapped},
        {"onSetCoverArtTapped", &MediaLibraryViewController::onSetCoverArtTapped},
        {"onRemoveTrackTapped", &MediaLibraryViewController::onRemoveTrackTapped},
        {"onDeleteTrackTapped", &MediaLibraryViewController::onDeleteTrackTapped},
        {"onAddToPlaylistTapped", &MediaLibraryViewController::onAddToPlaylistTapped},
        {"buyItemOniTunesTapped", &MediaLibraryViewController::buyItemOniTunesTapped},
    };
    // The method pointer is copied into the lambda, since actions is a local array that is gone
    // when a button is tapped.
    for (const auto& [name, method] : actions) addAction(name, [this, method = method] { (this->*method)(); });
    // Done in the constructor so that it comes before trackCellFor, which loads a layout and looks
    // for cells of this class.
    PlaylistTrackTableCell::registerClass();
}

MediaLibraryViewController::~MediaLibraryViewController() {
    // The observers go first, as their blocks capture a bare this; releaseObjects then cuts the
    // alerts loose from it.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    releaseObjects();
}

std::shared_ptr<MediaLibraryViewController> MediaLibraryViewController::initWithNibName(const std::string& nibName) {
    return std::make_shared<MediaLibraryViewController>(nibName);
}

bool MediaLibraryViewController::shouldAutorotateToInterfaceOrientation(int o) const {
    return platform::orientation::isLandscape(o);
}

// --- Life cycle ----------------------------------------------------------------------------------

void MediaLibraryViewController::addObservers() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // Starts from nothing, so that a view loaded a second time does not leave each notification
    // handled twice.
    center.removeObserver(this);
    // Taps arrive from any grid cell, whichever table it is in; onItemTapped picks out the ones
    // that belong to this table.
    center.addObserver(this, GridCell::kGridItemTapped, nullptr,
                       [this](const platform::Notification& n) { onItemTapped(n.object); });
    // MediaDetailsViewController sends "trackUpdated" after it has written and saved an edit, so
    // the rows here then read the new title, artist or BPM.
    for (const char* name : {"trackAdded", "trackUpdated", "plItemAdded", "plItemRemoved", "playlistChanged", "TextEditorDone"})
        center.addObserver(this, name, nullptr, [this](const platform::Notification&) { onTrackInfoChanged(); });
    // The rows' deck letters follow every load, whichever screen asked for it (a load finishes
    // after the command that asked for it).
    center.addObserver(this, "trackLoaded", nullptr, [this](const platform::Notification&) {
        if (table_) table_->reloadData();
    });
    // The party changes both the kind of cell and the row height of a track list, so the whole
    // table has to be asked again.
    for (const char* name : {"partyServerStarted", "partyServerStopped"})
        center.addObserver(this, name, nullptr, [this](const platform::Notification&) {
            if (table_) table_->reloadData();
        });
    // The sender is passed on as a plain pointer and is only compared with the screen's own
    // controller, never used through that pointer.
    center.addObserver(this, SortPlaylistViewController::kDone, nullptr,
                       [this](const platform::Notification& n) { onSortControllerDone(n.object.get()); });
    center.addObserver(this, SortPlaylistViewController::kCanceled, nullptr, [this](const platform::Notification&) {
        if (sortPlaylistPopover_ && sortPlaylistPopover_->isPopoverVisible()) sortPlaylistPopover_->dismissPopoverAnimated(true);
    });
    center.addObserver(this, PlaylistNameEditor::kPlaylistNameChanged, nullptr,
                       [this](const platform::Notification& n) { onPlaylistNameChanged(n.object.get()); });
    center.addObserver(this, PlaylistNameEditor::kNewPlaylistNamed, nullptr,
                       [this](const platform::Notification& n) { onNewPlaylistNameSet(n.object.get()); });
    center.addObserver(this, AddToPlaylistController::kEditorDone, nullptr,
                       [this](const platform::Notification&) { dismissPopover(); });
    center.addObserver(this, CoverArtSelector::kDoneNotification, nullptr,
                       [this](const platform::Notification&) { onCoverArtSelectorDone(); });
}

void MediaLibraryViewController::viewDidLoad() {
    addObservers();
    // Set before setTableLook and showPlaylists below, which both read it; a view loaded again
    // starts in the grid too.
    gridView_ = true;
    quickLoadToDeckMode_ = false;
    _loadTrackToChannel = kNoChannel;
    view()->setBackgroundColor(platform::Color::black());
    if (table_) {
        table_->setDataSource(this);
        table_->setDelegate(this);
    }
    if (searchBar_) searchBar_->setDelegate(this);
    setTableLook();
    // The first content is the list of playlists, since releaseObjects leaves no playlist_ behind
    // when the view is unloaded.
    showPlaylists();
    if (auto* top = dynamic_cast<TransparentToolbar*>(view()->viewWithTag(kTopToolbarTag)))
        top->setBackgroundImage(platform::Image::imageNamed("musiclib_toolbar_top.png"));
    if (auto* bottom = dynamic_cast<TransparentToolbar*>(view()->viewWithTag(kBottomToolbarTag)))
        bottom->setBackgroundImage(platform::Image::imageNamed("musiclib_toolbar_bottom.png"));
}

void MediaLibraryViewController::releaseObjects() {
    // The alerts were given this object as their delegate, and one may still be on the screen. The
    // delegate is cleared while the pointers are still held, so that a late answer does not call
    // an object that is gone.
    if (playlistDeletionAlertView_) playlistDeletionAlertView_->setDelegate(nullptr);
    if (deleteTrackAlertView_) deleteTrackAlertView_->setDelegate(nullptr);
    if (chooseImportMethod_) chooseImportMethod_->setDelegate(nullptr);
    playlistDeletionAlertView_.reset();
    deleteTrackAlertView_.reset();
    chooseImportMethod_.reset();
    popover_.reset();
    sortPlaylistPopover_.reset();
    sortController_.reset();
    mediaDetailsController_.reset();
    playlistNameEditor_.reset();
    addToPlaylistViewController_.reset();
    iPodImporter_.reset();
    coverArtSelector_.reset();
    downloadsViewWrapper_.reset();
    // A command still to come finds no playlist and no entry, and the handlers that use these two
    // test them for null.
    playlist_.reset();
    playlistItem_.reset();
}

void MediaLibraryViewController::viewDidUnload() {
    // viewDidLoad adds the observers back when the view is loaded again; until then nothing should
    // reach the table, which is dropped below.
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    releaseObjects();
    table_.reset();
    searchBar_.reset();
    segmentControl_.reset();
    titleItem_.reset();
}

void MediaLibraryViewController::viewWillAppear(bool) {
    // The bar item can reserve room for its widest title, so the toolbar keeps its layout as the
    // content changes.
    if (titleItem_) titleItem_->setPossibleTitles(possibleTitles());
    if (searchBar_) searchBar_->resignFirstResponder();
    updateViewTypeSegmentedControl();
}

std::set<std::string> MediaLibraryViewController::possibleTitles() const {
    // The two fixed titles are those of updateToolbarItems. A set drops the duplicates, such as a
    // playlist named after an artist.
    std::set<std::string> titles{"Music Library", "Artists"};
    if (auto lib = library()) {
        for (const auto& p : lib->items()) titles.insert(p->name());
        for (const auto& a : lib->getArtists()) titles.insert(a->artistName());
    }
    return titles;
}

// The party's own state, not only the notifications seen: a library first opened after the party
// started has missed its "partyServerStarted".
bool MediaLibraryViewController::partyListView() const { return StartPartyInfo::partyServerStarted(); }

// --- Showing and closing -------------------------------------------------------------------------

void MediaLibraryViewController::animateLibraryInParentView(platform::View* parent, int loadTrackToChannel) {
    _loadTrackToChannel = loadTrackToChannel;
    quickLoadToDeckMode_ = loadTrackToChannel != kNoChannel;
    auto v = view();
    // closeView only slides the view away and leaves it in its parent, so it is taken out here
    // before it is added to the new one.
    if (v->superview()) v->removeFromSuperview();
    if (parent) parent->addSubview(v);
    // Placed below the screen before the animation block opens, so that only the second frame is
    // animated and the library slides up from the bottom edge.
    v->setFrame(inParent(kHiddenFrame, parent));
    platform::View::beginAnimations(kPresentAnimation);
    v->setFrame(inParent(kShownFrame, parent));
    platform::View::commitAnimations();
}

void MediaLibraryViewController::closeView() {
    if (searchBar_) searchBar_->resignFirstResponder();
    dismissPopover();
    // Asking for view() could load it merely to hide it, so a library that was never shown stops
    // here.
    if (!isViewLoaded()) return;
    platform::View::beginAnimations(kPresentAnimation);
    view()->setFrame(inParent(kHiddenFrame, view()->superview()));
    platform::View::commitAnimations();
}

// --- Content -------------------------------------------------------------------------------------

std::optional<std::string> MediaLibraryViewController::searchText() const {
    // The bar is read without a null test in the next line, so searching() has to be false
    // whenever there is no search bar.
    if (!searching()) return std::nullopt;
    return searchBar_->text();
}

std::vector<PlaylistItemPtr> MediaLibraryViewController::getCurrPlaylistDisplayItems() const {
    if (!playlist_) return {};
    // A playlist without a filtered list shows all its items even during a search. The grid, the
    // rows and the taps all take their entries from this method, so an index means the same track
    // in each of them.
    if (searching())
        if (auto filtered = playlist_->filteredItems()) return *filtered;
    return playlist_->items();
}

std::vector<ArtistPtr> MediaLibraryViewController::getFilteredArtistsList() const {
    auto lib = library();
    if (!lib) return {};
    return searching() ? lib->filteredArtists() : lib->getArtists();
}

size_t MediaLibraryViewController::contentCount() const {
    // Playlists are the default case and are not filtered, so their count stays the same during a
    // search.
    switch (contentType_) {
        case kPlaylistEntries: return getCurrPlaylistDisplayItems().size();
        case kArtists: return getFilteredArtistsList().size();
        default: {
            auto lib = library();
            return lib ? lib->items().size() : 0;
        }
    }
}

void MediaLibraryViewController::reloadAndScrollToTop() {
    if (!table_) return;
    table_->reloadData();
    // The grid keeps filler rows even when there is nothing to show, so a positive row count does
    // not prove that there is content; an empty playlist is left unscrolled.
    if (table_->numberOfRowsInSection(0) > 0 && (contentType_ != kPlaylistEntries || contentCount() > 0))
        table_->scrollToRowAtIndexPath(IndexPath{0, 0}, platform::TableView::ScrollPosition::Top, false);
}

void MediaLibraryViewController::showPlaylist(const PlaylistPtr& playlist) {
    // Both fields are set before the toolbar is updated, because the title and the buttons are
    // worked out from them. A null playlist is accepted: the table is then empty and the title
    // falls back to "Music Library".
    playlist_ = playlist;
    contentType_ = kPlaylistEntries;
    updateToolbarItems();
    // The search text may have been typed while other content was shown, so it is applied to the
    // new playlist before the table reloads; otherwise the rows could come from an older filter.
    if (searching() && playlist_) playlist_->filterItemsWith(searchText());
    reloadAndScrollToTop();
    // Said like the screens' own "screen:" lines, for the programs that drive the window.
    if (playlist_) QV_LOG("library shows \"%s\"", playlist_->name().c_str());
}

void MediaLibraryViewController::showArtists() {
    contentType_ = kArtists;
    updateToolbarItems();
    // As in showPlaylist, the text left in the search bar is applied before the rows are counted.
    if (searching())
        if (auto lib = library()) lib->filterArtists(searchText());
    reloadAndScrollToTop();
}

void MediaLibraryViewController::showPlaylists() {
    // playlist_ keeps its last value while the playlists or the artists are listed, so
    // contentType_, not playlist_, tells what is on the screen.
    contentType_ = kPlaylists;
    updateToolbarItems();
    reloadAndScrollToTop();
    QV_LOG("library shows the playlists");
}

void MediaLibraryViewController::updateToolbarItems() {
    // These five act on the playlist shown, so they start disabled and only the playlist branch
    // below turns them on again.
    for (auto* item : {editPlaylistItem_.get(), loadToMixerItem_.get(), sortPlaylistItem_.get(), deletePlaylistItem_.get(),
                       renamePlaylistItem_.get()})
        if (item) item->setEnabled(false);
    // Editing ends with each update of the toolbar, and the button goes back to "Edit" with it, so
    // that its title and the table's state agree.
    if (table_) table_->setEditing(false);
    if (editPlaylistItem_) {
        editPlaylistItem_->setTitle("Edit");
        editPlaylistItem_->setStyle(platform::BarButtonItem::Style::Bordered);
    }
    std::string title;
    if (contentType_ == kPlaylistEntries && playlist_) {
        title = playlist_->name();
        // Editing needs the list form and no search: the grid has no editable rows, and a row
        // number in a filtered list is not the track's place in the playlist.
        if (editPlaylistItem_) editPlaylistItem_->setEnabled(!gridView_ && !searching());
        if (renamePlaylistItem_) renamePlaylistItem_->setEnabled(playlist_->renameable());
        if (deletePlaylistItem_) deletePlaylistItem_->setEnabled(playlist_->deletable());
        // A playlist with one track or none has no order to change.
        if (sortPlaylistItem_) sortPlaylistItem_->setEnabled(playlist_->items().size() > 1);
        if (loadToMixerItem_) loadToMixerItem_->setEnabled(true);
    } else if (contentType_ == kArtists) {
        title = "Artists";
    } else {
        title = "Music Library";
    }
    if (titleItem_) titleItem_->setTitle(title);
    for (auto* item : {newPlaylistItem_.get(), desktopImportingItem_.get(), downloadsItem_.get()})
        if (item) item->setEnabled(true);
}

void MediaLibraryViewController::setTableLook() {
    if (!table_) return;
    table_->setSeparatorStyle(gridView_ ? platform::TableView::SeparatorStyle::None
                                        : platform::TableView::SeparatorStyle::SingleLine);
    table_->setBackgroundColor(gridView_ ? platform::Color::black() : platform::Color::whiteColor());
}

void MediaLibraryViewController::onViewTypeValueChanged() {
    // Segment 0 is the grid, the same pairing that updateViewTypeSegmentedControl writes back.
    // Without the control the grid is used.
    bool grid = !segmentControl_ || segmentControl_->selectedSegmentIndex() == 0;
    bool changed = grid != gridView_;
    gridView_ = grid;
    if (editPlaylistItem_) editPlaylistItem_->setEnabled(false);
    if (!changed) return;
    if (!gridView_ && editPlaylistItem_) editPlaylistItem_->setEnabled(contentType_ == kPlaylistEntries && !searching());
    if (gridView_ && table_) table_->setEditing(false);
    setTableLook();
    // Row count, height and cell class all depend on gridView_, so nothing on display can be kept.
    if (table_) table_->reloadData();
}

void MediaLibraryViewController::updateViewTypeSegmentedControl() {
    if (segmentControl_) segmentControl_->setSelectedSegmentIndex(gridView_ ? 0 : 1);
}

// --- Table ---------------------------------------------------------------------------------------

void MediaLibraryViewController::showEmptyPlaylistHint(bool show) {
    // Nothing was made yet and nothing is wanted, so the label is created only for the first empty
    // playlist.
    if (!show && !emptyPlaylistHint_) return;
    if (!emptyPlaylistHint_) {
        // The label is a sibling placed above the table, not a part of it, so it needs the table's
        // parent and does not scroll with the rows.
        if (!table_ || !table_->superview()) return;
        platform::Rect t = table_->frame();
        // 40 points are left free on each side: a table 1024 points wide gives a label of 944, and
        // a table narrower than 80 gives 0 instead of a negative width.
        auto hint = std::make_shared<platform::Label>(platform::Rect(t.x() + 40, t.y() + 40, std::max(0.0, t.width() - 80), 120));
        hint->setText("This playlist is empty.\n\nTo add songs, open All Songs, tap a song in the list and choose "
                      "\"Add to a playlist...\".");
        hint->setNumberOfLines(0);
        hint->setTextAlignment(platform::TextAlignment::Center);
        hint->setFont(platform::Font::boldSystemFont(17));
        hint->setTextColor(platform::Color(0.85, 0.85, 0.88, 1));
        hint->setBackgroundColor(std::nullopt);
        // Touches pass through the label to the table underneath.
        hint->setUserInteractionEnabled(false);
        hint->setAutoresizingMask(platform::FlexibleWidth);
        table_->superview()->insertSubviewAbove(hint, table_.get());
        emptyPlaylistHint_ = hint;
    }
    emptyPlaylistHint_->setHidden(!show);
}

int MediaLibraryViewController::numberOfRowsInSection(platform::TableView&, int) {
    int count = static_cast<int>(contentCount());
    // Every reload asks for the rows: the hint follows the entries of a playlist the user fills
    // (a search that finds nothing is not an empty playlist; All Songs fills by importing).
    showEmptyPlaylistHint(contentType_ == kPlaylistEntries && playlist_ && count == 0 && !searching() &&
                          playlist_->editable() && !playlist_->isRemoveDestructive() && playlist_->items().empty());
    if (!gridView_) return count;
    // Rounds up, so that a partly filled last row is counted: with 4 columns, for example, 9 items
    // need (9 + 3) / 4 = 3 rows. Fewer rows than kMinimumGridRows are padded, and the cells past
    // the end get no items.
    return std::max(kMinimumGridRows, (count + kGridColumns - 1) / kGridColumns);
}

double MediaLibraryViewController::heightForRowAtIndexPath(platform::TableView&, IndexPath) {
    if (gridView_) return kGridRowHeightPt;
    // Only the tracks have the taller party row; artists and playlists keep the list height.
    // trackCellFor picks its cell by the same test, so height and layout change together.
    return contentType_ == kPlaylistEntries && partyListView() ? kPartyListRowHeightPt : kListRowHeightPt;
}

TableViewCellPtr MediaLibraryViewController::cellForRowAtIndexPath(platform::TableView& t, IndexPath ip) {
    if (!gridView_) return contentType_ == kPlaylistEntries ? trackCellFor(t, ip.row) : listCellFor(t, ip.row);
    auto cell = std::dynamic_pointer_cast<GridCell>(t.dequeueReusableCell("mediaLibraryGridCell"));
    if (!cell) cell = std::make_shared<GridCell>(TableViewCell::Style::Default, "mediaLibraryGridCell");
    std::vector<std::string> labels;
    std::vector<platform::ImagePtr> images;
    // The index of the row's first item: with 4 columns, row 2 starts at item 8. onItemTapped does
    // the same sum to get back from a tap to the item.
    const size_t first = size_t(ip.row) * kGridColumns;
    auto lib = library();
    if (contentType_ == kPlaylistEntries) {
        auto entries = getCurrPlaylistDisplayItems();
        // The upper end is cut to the size of the list, so the last row may be short and a padding
        // row runs the loop not at all.
        for (size_t i = first; i < std::min(entries.size(), first + kGridColumns); ++i) {
            labels.push_back(entryLabel(entries[i]));
            MediaItemPtr track = entries[i]->mediaItem();
            // An entry without a track still takes its place, with an empty label and the
            // placeholder cover; leaving it out would shift the items after it away from their
            // indexes.
            images.push_back(track ? track->getSquareCoverImage() : MediaItem::emptyItemCoverForNoTrack());
        }
    } else if (contentType_ == kArtists) {
        auto artists = getFilteredArtistsList();
        for (size_t i = first; i < std::min(artists.size(), first + kGridColumns); ++i) {
            auto list = artists[i]->playlist();
            labels.push_back(list->name());
            images.push_back(list->getSquareCoverImage());
        }
    } else if (lib) {
        auto lists = lib->items();
        for (size_t i = first; i < std::min(lists.size(), first + kGridColumns); ++i) {
            labels.push_back(lists[i]->name());
            images.push_back(lists[i]->getSquareCoverImage());
        }
    }
    // The cell is told its row because a tap reports only the cell and the item's number within
    // it.
    cell->configureForItems(std::move(labels), std::move(images), unsigned(ip.row), contentType_);
    return cell;
}

TableViewCellPtr MediaLibraryViewController::trackCellFor(platform::TableView& t, int row) {
    const bool party = partyListView();
    // The party row has a layout of its own, so it is kept under a separate identifier and a cell
    // of one kind is never reused as the other.
    const std::string id = party ? "partyCell" : "tvCell";
    TableViewCellPtr cell = t.dequeueReusableCell(id);
    if (!cell) {
        // The layout file can hold several cells; the one whose reuse identifier matches is taken,
        // and a plain subtitle cell stands in when there is none.
        auto loaded = platform::layout::load("ListviewTrackCell", nullptr);
        for (const auto& o : loaded.topLevelObjects)
            if (auto c = std::dynamic_pointer_cast<TableViewCell>(o); c && c->reuseIdentifier() == id) cell = c;
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, id);
    }
    auto entries = getCurrPlaylistDisplayItems();
    // The entries may have become fewer since the rows were counted. The row is then cleared, as a
    // reused cell would go on showing its former track.
    if (row < 0 || row >= int(entries.size())) {
        if (auto* track = dynamic_cast<PlaylistTrackTableCell*>(cell.get())) track->updateFromMediaItem(nullptr);
        return cell;
    }
    if (auto* track = dynamic_cast<PlaylistTrackTableCell*>(cell.get())) track->updateFromMediaItem(entries[row]->mediaItem());
    else cell->textLabel().setText(entryLabel(entries[row]));
    return cell;
}

TableViewCellPtr MediaLibraryViewController::listCellFor(platform::TableView& t, int row) {
    TableViewCellPtr cell = t.dequeueReusableCell("listCell");
    if (!cell) {
        auto loaded = platform::layout::load("ListviewCell", nullptr);
        // No identifier is compared here, unlike in trackCellFor: if the layout held several
        // cells, the last would be used.
        for (const auto& o : loaded.topLevelObjects)
            if (auto c = std::dynamic_pointer_cast<TableViewCell>(o)) cell = c;
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "listCell");
    }
    // These stay empty when the row is out of range, and writing them below then wipes what a
    // reused cell showed.
    std::string name, count;
    platform::ImagePtr cover;
    auto lib = library();
    if (contentType_ == kArtists) {
        auto artists = getFilteredArtistsList();
        if (row >= 0 && row < int(artists.size())) {
            auto list = artists[row]->playlist();
            name = artists[row]->artistName();
            count = list->numberOfItemsDispText();
            cover = list->getSquareCoverImage();
        }
    } else if (lib) {
        auto lists = lib->items();
        if (row >= 0 && row < int(lists.size())) {
            name = lists[row]->name();
            count = lists[row]->numberOfItemsDispText();
            cover = lists[row]->getSquareCoverImage();
        }
    }
    // Tags 2, 3 and 1 are the name, the count and the cover. The casts let a cell without such a
    // view go by untouched.
    if (auto* label = dynamic_cast<platform::Label*>(cell->viewWithTag(2))) label->setText(name);
    if (auto* label = dynamic_cast<platform::Label*>(cell->viewWithTag(3))) label->setText(count);
    if (auto* image = dynamic_cast<platform::ImageView*>(cell->viewWithTag(1))) image->setImage(cover);
    return cell;
}

void MediaLibraryViewController::willDisplayCell(platform::TableView&, TableViewCell& cell, IndexPath ip) {
    if (gridView_) return;
    // Odd rows get a slightly darker white, so that the long lines of the list can be told apart.
    cell.setBackgroundColor(ip.row % 2 ? platform::Color::white(0.97, 1) : platform::Color::whiteColor());
}

void MediaLibraryViewController::didSelectRowAtIndexPath(platform::TableView& t, IndexPath ip) {
    t.deselectRowAtIndexPath(ip, true);
    // In the grid a row holds several items, so its taps come through onItemTapped, which knows
    // the column.
    if (gridView_) return;
    if (contentType_ == kPlaylistEntries) {
        auto entries = getCurrPlaylistDisplayItems();
        if (ip.row < 0 || ip.row >= int(entries.size())) return;
        // Shrunk by 7 points at the top and the bottom, so that the popover's arrow ends inside
        // the row. The rectangle is kept because the details, cover art and playlist popovers
        // point at the same place later.
        tappedItemRect_ = platform::rectInset(t.rectForRowAtIndexPath(ip), 0, 7);
        showPlaylistItemPopOver(entries[ip.row], tappedItemRect_);
    } else if (contentType_ == kPlaylists) {
        auto lib = library();
        auto lists = lib ? lib->items() : std::vector<PlaylistPtr>{};
        if (ip.row >= 0 && ip.row < int(lists.size())) showPlaylist(lists[ip.row]);
    } else {
        auto artists = getFilteredArtistsList();
        if (ip.row >= 0 && ip.row < int(artists.size())) showPlaylist(artists[ip.row]->playlist());
    }
}

void MediaLibraryViewController::onItemTapped(const platform::ObjectPtr& object) {
    auto cell = std::dynamic_pointer_cast<GridCell>(object);  // held while the tap is handled
    // A cell of another table is ignored, and so is item number 0, which stands for no item; the
    // subtraction below relies on the number being at least 1.
    if (!cell || !table_ || cell->table_ != table_.get() || cell->tappedItemNumber() == 0) return;
    // Item numbers count from 1: with 4 columns, item 3 of row 2 is 2 * 4 + 3 - 1 = 10, the
    // eleventh in the list.
    const size_t position = size_t(cell->row()) * kGridColumns + cell->tappedItemNumber() - 1;
    // The cell gives the rectangle in its own coordinates. Adding the row number times the fixed
    // grid height moves it into the table's, where the popovers are anchored; the inset of 10
    // points brings the arrow inside the cover.
    tappedItemRect_ = platform::rectInset(
        platform::rectOffset(cell->getTappedItemRect(), 0, kGridRowHeightPt * cell->row()), 10, 10);
    auto lib = library();
    if (contentType_ == kPlaylistEntries) {
        auto entries = getCurrPlaylistDisplayItems();
        if (position >= entries.size()) return;
        // With a deck already chosen the tap loads the track at once and closes the library,
        // without the options menu.
        if (quickLoadToDeckMode_) {
            if (lib) lib->loadMediaItemToChannel(_loadTrackToChannel, entries[position], true);
            closeView();
        } else {
            showPlaylistItemPopOver(entries[position], tappedItemRect_);
        }
    } else if (contentType_ == kPlaylists) {
        auto lists = lib ? lib->items() : std::vector<PlaylistPtr>{};
        if (position >= lists.size()) return;
        if (lists[position]->isiPodSelection()) importIPodMusic();
        else showPlaylist(lists[position]);
    } else {
        auto artists = getFilteredArtistsList();
        if (position < artists.size()) showPlaylist(artists[position]->playlist());
    }
}

// --- Editing -------------------------------------------------------------------------------------

bool MediaLibraryViewController::canEditRowAtIndexPath(platform::TableView&, IndexPath) {
    // True for playlists that are not editable as well; editingStyleForRowAtIndexPath then offers
    // no deletion, while canMoveRowAtIndexPath still lets the rows be moved.
    return contentType_ == kPlaylistEntries;
}

TableViewCell::EditingStyle MediaLibraryViewController::editingStyleForRowAtIndexPath(platform::TableView&, IndexPath) {
    bool deletable = !gridView_ && contentType_ == kPlaylistEntries && playlist_ && playlist_->editable();
    return deletable ? TableViewCell::EditingStyle::Delete : TableViewCell::EditingStyle::None;
}

void MediaLibraryViewController::commitEditingStyle(platform::TableView&, TableViewCell::EditingStyle style, IndexPath ip) {
    // Refused during a search because ip.row would count the filtered rows, while the entry below
    // is looked up in the whole playlist.
    if (style != TableViewCell::EditingStyle::Delete || contentType_ != kPlaylistEntries || searching() || !playlist_) return;
    auto entries = playlist_->items();
    if (ip.row < 0 || ip.row >= int(entries.size())) return;
    if (dynamic_cast<AllTracks*>(playlist_.get())) {
        // Deleting from All Songs deletes the track and its files: asked first.
        playlistItem_ = entries[ip.row];
        // Nothing is deleted yet: the alert's answer comes later and acts on the entry stored in
        // playlistItem_.
        onDeleteTrackTapped();
        return;
    }
    // Any other playlist only loses the entry, so no question is asked.
    if (auto lib = library()) lib->removeItem(playlist_, entries[ip.row]);
    if (table_) table_->reloadData();
}

bool MediaLibraryViewController::canMoveRowAtIndexPath(platform::TableView&, IndexPath) {
    // A move is given as two positions in the whole playlist, and a filtered list cannot supply
    // those.
    return !gridView_ && contentType_ == kPlaylistEntries && !searching();
}

void MediaLibraryViewController::moveRowAtIndexPath(platform::TableView&, IndexPath from, IndexPath to) {
    if (playlist_ && !searching() && from.row >= 0 && to.row >= 0)
        playlist_->moveItem(unsigned(from.row), unsigned(to.row));
}

void MediaLibraryViewController::onEditButtonTapped() {
    if (!table_ || !editPlaylistItem_) return;
    // The table's own state decides which way to switch, so the button follows even after the
    // table was taken out of editing elsewhere.
    if (table_->isEditing()) {
        editPlaylistItem_->setTitle("Edit");
        editPlaylistItem_->setStyle(platform::BarButtonItem::Style::Bordered);
        table_->setEditing(false);
    } else {
        editPlaylistItem_->setTitle("Done");
        editPlaylistItem_->setStyle(platform::BarButtonItem::Style::Done);
        table_->setEditing(true);
    }
}

// --- Search --------------------------------------------------------------------------------------

void MediaLibraryViewController::searchBarTextDidChange(platform::SearchBar&, const std::string& text) {
    // The rows are about to change, and an open popover would point at a different track.
    dismissPopover();
    // An empty field means no filter at all, which is passed as nullopt and not as an empty
    // string.
    std::optional<std::string> filter = text.empty() ? std::nullopt : std::optional<std::string>(text);
    // The list of playlists is not filtered, so typing there only scrolls it to the top; the text
    // takes effect once showPlaylist or showArtists is called.
    if (contentType_ == kPlaylistEntries) {
        if (editPlaylistItem_) editPlaylistItem_->setEnabled(!gridView_ && text.empty());
        if (playlist_) playlist_->filterItemsWith(filter);
    } else if (contentType_ == kArtists) {
        if (auto lib = library()) lib->filterArtists(filter);
    }
    // The matches are shown from the top: an offset kept from a long list scrolled far down would
    // leave them under the toolbar.
    reloadAndScrollToTop();
}

void MediaLibraryViewController::onTrackInfoChanged() {
    if (table_) table_->reloadData();
    // The number of tracks decides whether sorting is offered, and the name of the playlist is the
    // title, so both are worked out again.
    updateToolbarItems();
}

// --- Popovers ------------------------------------------------------------------------------------

platform::PopoverControllerPtr MediaLibraryViewController::getPopoverController(const platform::ViewControllerPtr& content) {
    // Closing the old popover first keeps at most one of these on the screen. The new one is
    // returned unpresented: the caller sets its size and then shows it.
    dismissPopover();
    popover_ = std::make_shared<platform::PopoverController>(content);
    return popover_;
}

void MediaLibraryViewController::dismissPopover() {
    // popover_ stays set after it closes, so its being non-null does not mean that it is open.
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
}

bool MediaLibraryViewController::popoverShows(const platform::ViewController* content) const {
    // Compares the content as well, which lets a button tell its own open popover, to be closed by
    // a second tap, from one opened by another button.
    return content && popover_ && popover_->isPopoverVisible() && popover_->contentViewController().get() == content;
}

void MediaLibraryViewController::showPlaylistItemPopOver(const PlaylistItemPtr& item, const Rect& rect) {
    // The menu's commands take no argument, so the entry they act on is left here for them.
    playlistItem_ = item;
    auto lib = library();
    const bool allSongs = lib && playlist_ && playlist_ == lib->allTracks();
    // The two lists are matched by position, so each title needs its method name pushed alongside
    // it.
    std::vector<std::string> titles{"Load to Deck A", "Load to Deck B", "View details", "Set cover art"};
    std::vector<std::string> selectors{"onLoadToDeckATapped", "onLoadToDeckBTapped", "onViewTrackDetailsTapped",
                                       "onSetCoverArtTapped"};
    // All Songs offers "Delete track" in place of "Remove from playlist", because taking a track
    // out there deletes it from the app.
    if (!allSongs && playlist_ && playlist_->editable()) {
        titles.push_back("Remove from playlist");
        selectors.push_back("onRemoveTrackTapped");
    }
    if (allSongs) {
        titles.push_back("Delete track");
        selectors.push_back("onDeleteTrackTapped");
    }
    titles.push_back("Add to a playlist...");
    selectors.push_back("onAddToPlaylistTapped");
    if (item && item->mediaItem() && item->mediaItem()->availableOniTunes()) {
        titles.push_back("Buy on iTunes");
        selectors.push_back("buyItemOniTunesTapped");
    }
    auto options = OptionsPopover::sharedPopover();
    // The menu is a shared object that may still be open for another track. It is closed without
    // animation, so that it is off the screen before it gets new commands and a new anchor.
    if (options->isPopoverVisible()) options->dismissPopoverAnimated(false);
    options->setCommands(titles, selectors, selfPtr(), 260);
    if (table_) options->presentFromRect(rect, table_.get(), platform::ArrowAny, true);
}

void MediaLibraryViewController::loadToDeck(int deck) {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    // Deck 0 is A and deck 1 is B. A missing library or entry skips the load, but the menu still
    // closes.
    if (auto lib = library(); lib && playlistItem_) lib->loadMediaItemToChannel(deck, playlistItem_, playlist_, true);
    if (quickLoadToDeckMode_) closeView();
    if (table_) table_->reloadData();
}

void MediaLibraryViewController::onLoadToDeckATapped() { loadToDeck(0); }
void MediaLibraryViewController::onLoadToDeckBTapped() { loadToDeck(1); }

void MediaLibraryViewController::onViewTrackDetailsTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    MediaItemPtr track = playlistItem_ ? playlistItem_->mediaItem() : nullptr;
    if (!track || !table_) return;
    auto details = std::make_shared<MediaDetailsViewController>("MediaDetailsViewController");
    details->setMediaItem(track);
    mediaDetailsController_ = details;
    // The navigation controller is needed and not just decoration: the details screen pushes its
    // title, artist and BPM editors onto it, and without one they would not open.
    auto nav = std::make_shared<platform::NavigationController>(mediaDetailsController_);
    nav->setNavigationBarHidden(false);
    auto pop = getPopoverController(nav);
    pop->setPopoverContentSize(Size(320, 480));
    pop->presentFromRect(tappedItemRect_, table_.get(), platform::ArrowAny, true);
}

void MediaLibraryViewController::onSetCoverArtTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    MediaItemPtr track = playlistItem_ ? playlistItem_->mediaItem() : nullptr;
    if (!track || !table_) return;
    // Asked before the selector is made, so that a refusal leaves the screen as it was.
    if (!appUtils().canConnectToInternetVerbose()) return;
    coverArtSelector_ = CoverArtSelector::initWithNibName("CoverArtSelector", track);
    auto pop = getPopoverController(coverArtSelector_);
    pop->setPopoverContentSize(Size(320, 460));
    pop->presentFromRect(tappedItemRect_, table_.get(), platform::ArrowAny, true);
}

void MediaLibraryViewController::onCoverArtSelectorDone() {
    // The notification is taken from any sender, so the popover is closed only when it shows this
    // screen's own selector. The table reloads in either case, as a cover may have changed.
    if (coverArtSelector_ && popoverShows(coverArtSelector_.get())) {
        popover_->dismissPopoverAnimated(true);
        coverArtSelector_.reset();
    }
    if (table_) table_->reloadData();
}

void MediaLibraryViewController::onRemoveTrackTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    if (!playlist_ || !playlistItem_) return;
    if (auto lib = library()) lib->removeItem(playlist_, playlistItem_);
    if (table_) table_->reloadData();
}

std::shared_ptr<platform::AlertView> MediaLibraryViewController::makeAlert(std::shared_ptr<platform::AlertView>& field,
                                                                          const std::string& title,
                                                                          const std::string& message,
                                                                          const std::string& cancel,
                                                                          std::vector<std::string> others) {
    // Made once and then reused, so the texts of later calls are ignored and each field has to
    // stay with one question. alertViewClickedButtonAtIndex tells the alerts apart by these
    // fields.
    if (!field) field = std::make_shared<platform::AlertView>(title, message, this, cancel, std::move(others));
    return field;
}

void MediaLibraryViewController::onDeleteTrackTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    // Only asks; the deletion happens in alertViewClickedButtonAtIndex when "Yes", index 1, is
    // tapped.
    makeAlert(deleteTrackAlertView_, "Confirm Track Deletion",
              "Are you sure you want to delete this track from this App? There is no undo.", "No", {"Yes"})
        ->show();
}

void MediaLibraryViewController::onAddToPlaylistTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    auto lib = library();
    if (!playlistItem_ || !lib || !table_) return;
    if (!addToPlaylistViewController_)
        addToPlaylistViewController_ = std::make_shared<AddToPlaylistController>("AddToPlaylistController");
    // The controller is kept between uses, so it gets the entry and a fresh list of playlists each
    // time, as some may have been added or deleted since. prepareView comes after both, once the
    // data is in place.
    addToPlaylistViewController_->setPlaylistItem(playlistItem_);
    addToPlaylistViewController_->setPlaylists(lib->getAddablePlaylists());
    addToPlaylistViewController_->prepareView();
    auto pop = getPopoverController(addToPlaylistViewController_);
    pop->setPopoverContentSize(Size(320, 280));
    pop->presentFromRect(tappedItemRect_, table_.get(), platform::ArrowAny, true);
}

void MediaLibraryViewController::buyItemOniTunesTapped() {
    OptionsPopover::sharedPopover()->dismissPopoverAnimated(true);
    MediaItemPtr track = playlistItem_ ? playlistItem_->mediaItem() : nullptr;
    // Checked again here, although the menu offers this only for such tracks, because the method
    // can also be reached by its action name.
    if (track && track->availableOniTunes()) platform::Application::shared().openURL(track->iTunesBuyUrl());
}

// --- Playlist buttons ----------------------------------------------------------------------------

void MediaLibraryViewController::onLoadToMixerTapped() {
    // Makes the shown playlist the library's current one, which is the one
    // onMixerPlaylistButtonTapped opens.
    if (auto lib = library(); lib && playlist_) lib->setNewCurrentPlaylist(playlist_);
}

void MediaLibraryViewController::onMixerPlaylistButtonTapped() {
    if (auto lib = library()) showPlaylist(lib->currentPlaylist());
}

void MediaLibraryViewController::showNameEditor(const std::optional<std::string>& name, platform::BarButtonItem* from,
                                                unsigned arrow) {
    // A second tap on the same button closes the editor it opened.
    if (playlistNameEditor_ && popoverShows(playlistNameEditor_.get())) {
        popover_->dismissPopoverAnimated(true);
        return;
    }
    if (!playlistNameEditor_) playlistNameEditor_ = std::make_shared<PlaylistNameEditor>("PlaylistNameEditor");
    // No name means a new playlist, and a name means a rename. The editor is reused, so name, mode
    // and library are all set again before prepareView.
    playlistNameEditor_->setPlaylistName(name);
    playlistNameEditor_->setCreatingNewPlaylist(!name);
    playlistNameEditor_->setLibrary(library());
    playlistNameEditor_->prepareView();
    auto pop = getPopoverController(playlistNameEditor_);
    pop->setPopoverContentSize(playlistNameEditor_->contentSizeForViewInPopover());
    if (from) pop->presentFromBarButtonItem(from, arrow, true);
}

void MediaLibraryViewController::onNewPlaylistButtonTapped() {
    showNameEditor(std::nullopt, newPlaylistItem_.get(), platform::ArrowDown);
}

void MediaLibraryViewController::onNewPlaylistNameSet(const platform::Object* sender) {
    // Any name editor's notification arrives here, so those of other screens are turned away by
    // comparing the sender.
    if (!playlistNameEditor_ || sender != playlistNameEditor_.get()) return;
    auto lib = library();
    const auto& name = playlistNameEditor_->playlistName();
    if (!lib || !name) return;
    // Returns with the popover still open, so the user can type another name.
    if (PlaylistNameEditor::nameIsTaken(*lib, *name)) {
        PlaylistNameEditor::showNameTakenAlert();
        return;
    }
    lib->addPlaylist(Playlist::init(*name), true);
    // Goes back to the playlists, so that the new one is on view when the editor closes.
    showPlaylists();
    dismissPopover();
}

void MediaLibraryViewController::onRenamePlaylistButtonTapped() {
    if (playlist_) showNameEditor(playlist_->name(), renamePlaylistItem_.get(), platform::ArrowUp);
}

void MediaLibraryViewController::onPlaylistNameChanged(const platform::Object* sender) {
    if (!playlistNameEditor_ || sender != playlistNameEditor_.get()) return;
    const auto& name = playlistNameEditor_->playlistName();
    auto lib = library();
    // The present name is passed along so that confirming it unchanged is not refused as taken.
    if (playlist_ && lib && name && PlaylistNameEditor::nameIsTaken(*lib, *name, playlist_->name())) {
        // The editor stays open for another name.
        PlaylistNameEditor::showNameTakenAlert();
        return;
    }
    // Closes before the name is compared, so an unchanged name simply ends the editing without a
    // save.
    dismissPopover();
    if (!playlist_ || !name || *name == playlist_->name()) return;
    playlist_->setName(*name);
    if (lib) lib->save();
    // The playlist's name is also the title of the screen.
    updateToolbarItems();
    if (table_) table_->reloadData();
}

void MediaLibraryViewController::onDeletePlaylistButtonTapped() {
    makeAlert(playlistDeletionAlertView_, "Confirm Deletion",
              "Are you sure you want to delete this playlist? There is no undo. Deleting this playlist will not remove "
              "the tracks from your library.",
              "No", {"Yes"})
        ->show();
}

void MediaLibraryViewController::onSortButtonTapped() {
    if (!sortController_) {
        sortController_ = std::make_shared<SortPlaylistViewController>("SortPlaylistViewController");
        // The picker starts below a 44 point strip and is 216 high; 44 + 216 = 260, the height
        // given to the popover below, so the two belong together.
        if (auto* picker = sortController_->view()->viewWithTag(1)) picker->setFrame(Rect(0, 44, 320, 216));
    }
    if (sortPlaylistPopover_ && sortPlaylistPopover_->isPopoverVisible()) {
        sortPlaylistPopover_->dismissPopoverAnimated(true);
        return;
    }
    // Sorting has a popover of its own, apart from popover_, so dismissPopover does not close it
    // and it can be reused with the same content.
    if (!sortPlaylistPopover_) {
        sortPlaylistPopover_ = std::make_shared<platform::PopoverController>(sortController_);
        sortPlaylistPopover_->setPopoverContentSize(Size(320, 260));
    }
    if (sortPlaylistItem_) sortPlaylistPopover_->presentFromBarButtonItem(sortPlaylistItem_.get(), platform::ArrowDown, true);
}

void MediaLibraryViewController::onSortControllerDone(const platform::Object* sender) {
    if (!sortController_ || sender != sortController_.get()) return;
    // The order of the playlist itself changes, not just the display, which is why the library is
    // saved afterwards.
    if (playlist_) playlist_->sort(sortController_->sortOrder());
    // Kept at once, as on the iPhone: not only when the screen closes.
    if (auto lib = library(); lib && playlist_) lib->save();
    if (table_) table_->reloadData();
    if (sortPlaylistPopover_ && sortPlaylistPopover_->isPopoverVisible()) sortPlaylistPopover_->dismissPopoverAnimated(true);
}

// --- Import and downloads ------------------------------------------------------------------------

void MediaLibraryViewController::onDesktopImportTapped() {
    // A second tap closes the importer. Its own popover is checked, since popover_ may be showing
    // something else.
    if (iPodImporter_ && popover_ && popover_->isPopoverVisible() && iPodImporter_->inPopover(popover_.get())) {
        popover_->dismissPopoverAnimated(true);
        return;
    }
    if (iPodImporterViewController::anyImportsInProgress()) {
        // Running imports are shown again instead of being joined by new ones: the importer at
        // hand is kept, or one is made for the sessions in progress.
        if (!iPodImporter_) iPodImporter_ = iPodImporterViewController::importerForSessionsInProgressWithDelegate(this);
        presentImporter();
    } else if (iPodImporterViewController::canImportiPodTracks()) {
        makeAlert(chooseImportMethod_, "Add your own music", "Add songs from:", "", {"Your iPad", "Your desktop"})->show();
    } else {
        // Without access to iPod tracks only one source is left, so there is nothing to ask.
        importSharedMusic();
    }
}

void MediaLibraryViewController::importIPodMusic() {
    iPodImporter_ = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", this);
    presentImporter();
}

void MediaLibraryViewController::importSharedMusic() {
    iPodImporter_ = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", this,
                                                                              appUtils().getUserAddedMusicFiles());
    presentImporter();
}

void MediaLibraryViewController::presentImporter() {
    if (!iPodImporter_) return;
    auto pop = getPopoverController(iPodImporter_);
    // The importer is told which popover holds it, so that onDesktopImportTapped can later
    // recognise it as open.
    iPodImporter_->setPopover(pop);
    pop->setPopoverContentSize(Size(320, 460));
    if (desktopImportingItem_) pop->presentFromBarButtonItem(desktopImportingItem_.get(), platform::ArrowDown, true);
}

bool MediaLibraryViewController::iPodImporter(iPodImporterViewController&, int) {
    dismissPopover();
    // Dropped for any reason given, so a finished importer is not presented again; the next one is
    // made when it is needed.
    iPodImporter_.reset();
    return true;
}

void MediaLibraryViewController::onDownloadsButtonTapped() {
    auto lib = library();
    // All Songs stands behind the popover, and its rows follow the "trackAdded" and "plItemAdded"
    // notifications.
    if (lib) showPlaylist(lib->allTracks());
    if (!downloadsViewWrapper_) {
        auto app = QuorvaneAppDelegate::shared();
        iPadNavigationController* nav = app ? app->iPadNavController() : nullptr;
        platform::ViewControllerPtr downloads = nav ? nav->getDownloadsViewController() : shellScreens().downloads();
        // The wrapper is kept, because popoverShows compares this very object to notice a second
        // tap on the button.
        downloadsViewWrapper_ = std::make_shared<platform::NavigationController>(downloads);
        downloadsViewWrapper_->setNavigationBarHidden(false);
    }
    if (popoverShows(downloadsViewWrapper_.get())) {
        popover_->dismissPopoverAnimated(true);
        return;
    }
    auto pop = getPopoverController(downloadsViewWrapper_);
    pop->setPopoverContentSize(Size(320, 470));
    if (downloadsItem_) pop->presentFromBarButtonItem(downloadsItem_.get(), platform::ArrowDown, true);
}

// --- Alerts --------------------------------------------------------------------------------------

void MediaLibraryViewController::alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) {
    auto lib = library();
    if (&alert == playlistDeletionAlertView_.get()) {
        // Index 1 is "Yes". The playlist is tested again because the answer comes well after the
        // question, and playlist_ may have been cleared meanwhile.
        if (index != 1 || !playlist_ || !lib) return;
        lib->deletePlaylist(playlist_);
        // Let go before the playlists are listed, so that no later command works on the deleted
        // one.
        playlist_.reset();
        showPlaylists();
    } else if (&alert == deleteTrackAlertView_.get()) {
        if (index != 1 || !playlist_ || !playlistItem_ || !lib) return;
        // Removed from All Songs whichever list is on the screen, since this is what deletes the
        // track and not just one entry of it.
        lib->removeItem(lib->allTracks(), playlistItem_);
        if (table_) table_->reloadData();
    } else if (&alert == chooseImportMethod_.get()) {
        // Here index 0 is already a choice, the iPad's own music, and 1 is the desktop, unlike the
        // two confirmations above, where only 1 acts.
        if (index == 0) importIPodMusic();
        else if (index == 1) importSharedMusic();
    }
}
