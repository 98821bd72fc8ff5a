/*
 * Shows the video library in one table that switches between the list of playlists and the videos
 * of one playlist, each as a shelf grid or a plain list. contentType_ (0 playlists, 1 videos),
 * gridView_ and playlist_ decide what the table's callbacks return, so every change to them is
 * followed by a reload. A tap stores the chosen playlist or video and opens a popover whose
 * commands run by name through registerActions(). Scans, searches and server loads report back as
 * notifications, which observe() matches against what is shown now. viewDidLoad() must run before
 * the data source is useful, since it fetches the store.
 */
#include "Videos/VLibViewController.h"

#include <cmath>
#include <thread>

#include "Support/AppUtils.h"
#include "Support/AsyncWebImageView.h"
#include "Support/Branding.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "Videos/ScanSupport.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"
#include "platform/foundation/Log.h"

using namespace platform;

namespace {

constexpr double kWidth = 1024, kHeight = 748;  // points
constexpr double kBarHeight = 44;               // points
// Must equal the number of buttons in a VGridCell: gridCell() hands a shelf this many items, and
// gridItemTapped() turns a shelf's item number back into an index with it.
constexpr int kGridColumns = 4;

// The names of every notification the screen follows for its whole life.
const char* const kObserved[] = {"vaipl", "vakvrpl", "vaip", "ivpd", "kvspd", "tipd", "nvftf", "sbytde",
                                 "vrfp", "svpa", "svprd", "vplst", "svppd", "vpwc", VGridCell::kItemTappedNotification};

// The shared command popover's target in place of the screen. The popover lives for the whole
// process and keeps its target until the next commands replace it; the screen must not live that
// long, so the popover holds this stand-in, which performs the screen's action while it exists.
class ScreenCommandTarget : public Object, public Connectable {
public:
    // Registers one action for each name given. The names must be ones that registerActions() adds
    // to the screen, because performing an action here only passes its name on.
    ScreenCommandTarget(const std::weak_ptr<Object>& screen, const std::vector<std::string>& actions) {
        for (const auto& action : actions)
            addAction(action, [screen, action] {
                // The screen is looked up at the tap, not when the popover was filled, and stays
                // locked while the action runs. If it is gone by then, the tap does nothing.
                if (auto s = screen.lock())
                    if (auto* c = dynamic_cast<Connectable*>(s.get())) c->performAction(action);
            });
    }
};

// Moves each edge inwards, so the size shrinks by twice the amount: a 100 by 80 rect at (0, 0)
// with dx 0 and dy 7 becomes 100 by 66 at (0, 7). Nothing stops a size from turning negative when
// the rect is smaller than that.
Rect inset(Rect r, double dx, double dy) { return Rect{r.origin.x + dx, r.origin.y + dy, r.width() - 2 * dx, r.height() - 2 * dy}; }

}  // namespace

// Outlets and actions are registered here, before any view exists, because loading the layout
// connects its objects to them by name.
VLibViewController::VLibViewController() : ViewController("VLibViewController") {
    addOutlet("table", table_);
    addOutlet("titleItem", titleLabel_);
    addOutlet("descriptionItem", statusLabel_);
    addOutlet("searchBar", searchField_);
    addOutlet("segmentControl", segmentControl_);
    addOutlet("searchIndicator", searchIndicator_);
    addOutlet("videoListCell", videoListCell_);
    // Pairs each layout outlet with the short name by which the rest of the code finds the button,
    // as in button("Edit").
    const std::pair<const char*, const char*> buttonOutlets[] = {
        {"closeButton", "Close"},     {"playlistsButton", "Playlists"}, {"helpButton", "Help"},
        {"playButton", "Play"},       {"editPlaylistItem", "Edit"},     {"sortPlaylistItem", "Sort"},
        {"renamePlaylistItem", "Rename"}, {"deletePlaylistItem", "Delete"}, {"newPlaylistItem", "New"}};
    for (const auto& [outlet, name] : buttonOutlets) {
        std::string key = name;
        // An object that is not a button is refused with false and leaves the map alone. A null
        // object is accepted and clears the entry, which button() then reports the same way as a
        // missing one.
        addOutletSetter(outlet, [this, key](const ObjectPtr& o) {
            auto b = std::dynamic_pointer_cast<Button>(o);
            if (o && !b) return false;
            buttons_[key] = b;
            return true;
        });
    }
    registerActions();
}

VLibViewController::~VLibViewController() {
    // The observers' lambdas hold a plain pointer to this screen, so they have to go before its
    // members are torn down.
    NotificationCenter::defaultCenter().removeObserver(this);
    if (searchEngine_) searchEngine_->abortSearch();
    // A popover still on screen is held by its window: take it away with the screen. The shared
    // command popover is closed but stays (other screens use it).
    dismissCommands(false);
    dismissGenericPopover(false);
    // The table holds this screen as its data source and delegate, and a view above it may keep
    // the table alive longer. Clearing both stops it from calling back into a destroyed screen.
    if (table_) {
        table_->setDataSource(nullptr);
        table_->setDelegate(nullptr);
    }
}

void VLibViewController::loadView() {
    ViewController::loadView();  // the layout "VLibViewController"
    // The layout fills table_ through the "table" outlet, so a table that is set here means the
    // layout was loaded.
    if (table_) return;
    // Without its layout the screen still works on a bare table (the fault is logged).
    auto root = std::make_shared<View>(Rect{0, 0, kWidth, kHeight});
    root->setBackgroundColor(Color::fromRGB24(0x000000));
    // The table leaves a bar's height free at the top and at the bottom: 748 - 2 * 44 = 660 points
    // high.
    table_ = std::make_shared<TableView>(Rect{0, kBarHeight, kWidth, kHeight - 2 * kBarHeight}, TableView::Style::Plain);
    root->addSubview(table_);
    setView(root);
}

// The store must be fetched before the first reload that is meant to show rows, as numberOfRows()
// answers 0 without it. The observers are in place before anything is loaded, so no early
// notification is missed.
void VLibViewController::viewDidLoad() {
    table_->setDataSource(this);
    table_->setDelegate(this);
    if (searchField_) searchField_->setDelegate(this);
    vpm_ = VideoPlaylistsManager::videoPlaylistsManager();
    // The store is read when this first screen of the videos is made: what it could not read is said here.
    if (std::string damage = vpm_->takeLoadDamage(); !damage.empty()) appUtils().showAlert("Video Store Damaged", damage);
    popover_ = OptionsPopover::sharedPopover();
    setGridView(true);
    observe();
    showPlaylists();
    showSearchUI(false);
    // showSearchUI(false) has just blanked the status line, so the text that showPlaylists() had
    // set is put back.
    setStatusMessage("All music videos playlists");
}

bool VLibViewController::shouldAutorotateToInterfaceOrientation(int orientation) const {
    return orientation == 3 || orientation == 4;
}

// A button the layout did not supply is skipped, so callers need not check for it.
void VLibViewController::enableButton(const std::string& name, bool enabled) {
    if (Button* b = button(name)) b->setEnabled(enabled);
}

// The pointer is borrowed from buttons_ and is null for an unknown name or an outlet that was
// never connected.
Button* VLibViewController::button(const std::string& name) const {
    auto it = buttons_.find(name);
    return it == buttons_.end() ? nullptr : it->second.get();
}

// --- Showing --------------------------------------------------------------------------------

void VLibViewController::viewDidAppear(bool) {
    auto& status = NetworkStatus::sharedNetworkStatus();
    // Without a connection the screen leaves it at the message: the server's playlists are not
    // asked for until it appears again.
    if (!status.canConnectToInternet()) {
        appUtils().canConnectToInternetVerbose();
        return;
    }
    if (status.internetConnectionStatus() == 1)
        appUtils().showAlert("Slow connection warning",
                          "Your device is connected to the Internet using a mobile carrier data network and not a WiFi "
                          "network. For best playback experience of Internet music videos connect use a WiFi network.");
    if (vpm_->shouldLoadServerPlaylists()) {
        // This text also serves as a marker. The "svprd" branch in observe() compares the status
        // line with the same words to tell whether loading is still what is shown, so both places
        // must be changed together.
        setStatusMessage("Loading music videos playlists...");
        vpm_->beginLoadServerPlaylists();
    }
}

void VLibViewController::closeView() {
    dismissCommands();
    dismissGenericPopover();
    // Checking isViewLoaded() first keeps view() from building the whole screen just to take it
    // away.
    if (isViewLoaded()) view()->removeFromSuperview();
}

// Switches between shelves and rows without touching which playlists or videos are shown. It may
// be called before the view is loaded, in which case it loads it first.
void VLibViewController::setGridView(bool grid) {
    if (!table_) view();
    // Editing belongs to the list, and canEditRowAtIndexPath() refuses it in the grid, so it is
    // ended before gridView_ changes.
    if (grid && table_->isEditing()) table_->setEditing(false, false);
    // Set before the segment control is touched: should that change trigger
    // "onViewTypeValueChanged", the action finds the mode already equal and does not call back in
    // here.
    gridView_ = grid;
    if (segmentControl_ && segmentControl_->selectedSegmentIndex() != (grid ? 0 : 1))
        segmentControl_->setSelectedSegmentIndex(grid ? 0 : 1);
    table_->setSeparatorStyle(grid ? TableView::SeparatorStyle::None : TableView::SeparatorStyle::SingleLine);
    table_->setBackgroundColor(grid ? Color::fromRGB24(0x000000) : Color::fromRGB24(0xFFFFFF));
    if (contentType_ == 1) enableButton("Edit", true);
    // Row count, row height and cell class all depend on gridView_, so the table has to ask for
    // everything again.
    table_->reloadData();
}

// Brings the title and the buttons in line with contentType_ and playlist_, so both must be set
// before the call. In the list of playlists no playlist is open and the five playlist buttons stay
// off.
void VLibViewController::updateToolbarItems() {
    for (const char* name : {"Play", "Edit", "Sort", "Delete", "Rename"}) button(name)->setEnabled(false);
    // A change of content ends editing, and the button's title goes back to "Edit" with it, as
    // "onEditButtonTapped" had turned it to "Done".
    table_->setEditing(false, false);
    if (Button* b = button("Edit")) b->setTitle("Edit");
    if (contentType_ == 0) {
        if (titleLabel_) titleLabel_->setText(kTitle);
        return;
    }
    // playlist_ is used unchecked from here on. That holds because contentType_ becomes 1 only in
    // showPlaylist(), after the playlist has been stored.
    if (titleLabel_) titleLabel_->setText(VideoPlaylistsManager::shownName(*playlist_));
    enableButton("Edit", true);
    bool several = playlist_->videos.size() > 1;
    enableButton("Play", several);
    enableButton("Sort", several);
    // Renaming and deleting are kept to the user's own playlists. The actions behind them test
    // userCreated again, since they can also be reached from the popover.
    enableButton("Rename", playlist_->userCreated);
    enableButton("Delete", playlist_->userCreated);
}

// Goes back to the list of playlists from any state. playlist_ is left as it is, so a command that
// follows can still refer to the playlist last chosen.
void VLibViewController::showPlaylists() {
    view();
    dismissCommands();
    // Must come before updateToolbarItems(), which would otherwise look into playlist_; after a
    // deletion that pointer is null.
    contentType_ = 0;
    // The search's words belong to the search results, not to the playlists.
    if (searchField_) {
        if (searchField_->isFirstResponder()) searchField_->resignFirstResponder();
        searchField_->setText("");
    }
    updateToolbarItems();
    table_->reloadData();
    table_->setContentOffset(Point{0, 0});
    setStatusMessage("All music videos playlists");
}

// Opens one playlist in the table, in whichever of the two layouts is on. The playlist must not be
// null. It ends by writing the description to the status line, which also stops the search
// indicator, so callers that start a scan put up their searching text afterwards.
void VLibViewController::showPlaylist(const VideoPlaylistPtr& playlist) {
    view();
    dismissCommands();
    playlist_ = playlist;
    contentType_ = 1;
    updateToolbarItems();
    table_->reloadData();
    if (!playlist_->videos.empty()) {
        // updateToolbarItems() turns Play on from two videos upwards; here a single one is enough.
        enableButton("Play", true);
        table_->setContentOffset(Point{0, 0});
    }
    setStatusMessage(VideoPlaylistsManager::shownDescription(*playlist_));
}

void VLibViewController::setStatusMessage(const std::string& text) {
    // Each new message stops the indicator. Whoever wants it spinning has to start it after
    // setting the text, as showSearchUI() and loadServerPlaylist() do.
    if (searchIndicator_) searchIndicator_->stopAnimating();
    if (statusLabel_) statusLabel_->setText(text);
}

void VLibViewController::showSearchUI(bool searching) {
    setStatusMessage(searching ? "Searching the Internet for music videos..." : "");
    if (searching && searchIndicator_) searchIndicator_->startAnimating();
}

// --- Table ------------------------------------------------------------------------------------

size_t VLibViewController::itemCount() {
    // Counts items, not rows: playlists in the one mode, videos of the open playlist in the other,
    // and 0 when there is no playlist.
    if (contentType_ == 0) return vpm_->allPlaylists().size();
    return playlist_ ? playlist_->videos.size() : 0;
}

int VLibViewController::numberOfRows() {
    // The table may be asked for its rows before viewDidLoad() has fetched the store.
    if (!vpm_) return 0;
    size_t n = itemCount();
    if (!gridView_) return int(n);
    // Items are rounded up to whole shelves, so 17 items give (17 + 3) / 4 = 5. There are at least
    // four shelves even for an empty library: at 191 points each they make 764, more than the 660
    // points of the bare table, so shelves fill it to the bottom.
    return std::max(int((n + kGridColumns - 1) / kGridColumns), 4);
}

double VLibViewController::heightForRowAtIndexPath(TableView&, IndexPath) {
    return gridView_ ? VGridCell::kRowHeight : kListRowHeight;
}

TableViewCellPtr VLibViewController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    return gridView_ ? gridCell(t, ip) : listCell(t, ip);
}

// Fills a list row through label tags: 2 to 4 are used in both modes and 5 to 7 for videos only. A
// tag the cell lacks is ignored, which also lets the plain fallback cell pass through here.
TableViewCellPtr VLibViewController::listCell(TableView& t, IndexPath ip) {
    auto cell = t.dequeueReusableCell("idVideoListCell");
    if (!cell) {
        // The layout hands its cell over through the videoListCell outlet.
        layout::load("VideoCell", shared_from_this());
        // The outlet is emptied once the cell is taken, so the next load cannot hand the same cell
        // to a second row.
        cell = std::move(videoListCell_);
        videoListCell_.reset();
        if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Default, "idVideoListCell");
    }
    auto label = [&](int tag, const std::string& text) {
        if (auto* l = dynamic_cast<Label*>(cell->viewWithTag(tag))) l->setText(text);
    };
    ViewPtr slot;
    if (contentType_ == 0) {
        auto all = vpm_->allPlaylists();
        if (size_t(ip.row) >= all.size()) return cell;
        const auto& p = all[size_t(ip.row)];
        label(2, VideoPlaylistsManager::shownName(*p));
        label(3, VideoPlaylistsManager::shownDescription(*p));
        label(4, p->videosCountString());
        // A reused cell may last have shown a video, so its views, rating and likes are wiped for
        // a playlist.
        for (int tag : {5, 6, 7}) label(tag, "");
        auto image = std::make_shared<ImageView>(Rect{5, 5, 76, 70});
        image->setImage(Image::imageNamed("playlist_image_list_view.png"));
        image->setBackgroundColor(Color::fromRGB24(0x2E4A7A));
        slot = image;
    } else {
        if (!playlist_ || size_t(ip.row) >= playlist_->videos.size()) return cell;
        auto v = vpm_->getVideo(playlist_->videos[size_t(ip.row)]);
        if (!v) return cell;
        label(2, v->title);
        label(3, v->desc);
        label(4, v->durationString());
        label(5, v->viewsString());
        label(6, v->ratingString());
        label(7, v->likesString());
        // The large picture is preferred and the small one is the fallback; a video with neither
        // still gets an image view, with a null picture.
        ThumbnailPtr thumb = v->largeThumbnail ? v->largeThumbnail : v->smallThumbnail;
        auto web = thumb ? thumb->getWebImage() : nullptr;
        // Pictures are fetched only as their rows come up, and not again while one is loaded or on
        // its way.
        if (web && !web->imageLoaded() && !web->isLoading()) web->loadImage();
        slot = std::make_shared<AsyncWebImageView>(Rect{0, 0, 100, 80}, web);
    }
    // The picture view is made anew for each use of the cell. The one left from the last use is
    // found by tag 99 and removed, otherwise they would pile up while scrolling.
    if (auto old = cell->viewWithTag(99)) old->removeFromSuperview();
    slot->setTag(99);
    cell->contentView()->addSubview(slot);
    return cell;
}

// Collects the up to four items of one shelf. With six items, row 1 starts at index 4 and takes 4
// and 5; a row past the end gets empty lists and shows a bare shelf.
TableViewCellPtr VLibViewController::gridCell(TableView& t, IndexPath ip) {
    auto cell = std::dynamic_pointer_cast<VGridCell>(t.dequeueReusableCell(VGridCell::kReuseIdentifier));
    if (!cell) cell = std::make_shared<VGridCell>();
    std::vector<std::string> labels;
    std::vector<AsyncWebImagePtr> images;
    std::string key;
    size_t first = size_t(ip.row) * kGridColumns;
    if (contentType_ == 0) {
        auto all = vpm_->allPlaylists();
        for (size_t i = first; i < all.size() && i < first + kGridColumns; ++i) {
            labels.push_back(VideoPlaylistsManager::shownName(*all[i]));
            key += all[i]->uniqueId;
        }
    } else if (playlist_) {
        for (size_t i = first; i < playlist_->videos.size() && i < first + kGridColumns; ++i) {
            auto v = vpm_->getVideo(playlist_->videos[i]);
            // A video the store does not know still adds an empty label and a null image. Labels,
            // images and item numbers must stay in step, or a tap would open the neighbour.
            labels.push_back(v ? v->title : "");
            ThumbnailPtr thumb = v ? (v->largeThumbnail ? v->largeThumbnail : v->smallThumbnail) : nullptr;
            images.push_back(thumb ? thumb->getWebImage() : nullptr);
            // The key strings together the ids of the shelf's items in order, so it changes when
            // an item is added, removed or moved.
            key += playlist_->videos[i];
        }
    }
    cell->configureForItems(labels, images, ip.row, contentType_, key);
    return cell;
}

void VLibViewController::willDisplayCell(TableView&, TableViewCell& cell, IndexPath ip) {
    if (gridView_) return;
    // Rows alternate from white at row 0 to light grey at row 1. The colour is set both ways
    // because cells are reused at other positions.
    cell.setBackgroundColor(ip.row % 2 ? Color(0.97, 0.97, 0.97, 1) : Color::fromRGB24(0xFFFFFF));
}

bool VLibViewController::canEditRowAtIndexPath(TableView&, IndexPath) { return !gridView_ && contentType_ == 1; }
bool VLibViewController::canMoveRowAtIndexPath(TableView&, IndexPath) { return !gridView_ && contentType_ == 1; }

TableViewCell::EditingStyle VLibViewController::editingStyleForRowAtIndexPath(TableView&, IndexPath) {
    return !gridView_ && contentType_ == 1 && playlist_ ? TableViewCell::EditingStyle::Delete : TableViewCell::EditingStyle::None;
}

void VLibViewController::commitEditingStyle(TableView&, TableViewCell::EditingStyle, IndexPath ip) {
    if (!playlist_ || size_t(ip.row) >= playlist_->videos.size()) return;
    // The table is not reloaded here; that happens when a "vrfp" notification names the shown
    // playlist.
    vpm_->removeVideo(playlist_->videos[size_t(ip.row)], playlist_, true);
}

void VLibViewController::moveRowAtIndexPath(TableView&, IndexPath from, IndexPath to) {
    if (!playlist_ || from.row == to.row) return;
    {
        // The order of the videos is changed under the store's lock. The block releases it before
        // the reload, which calls back into this screen and from there into the store.
        std::lock_guard lock(vpm_->lock());
        playlist_->moveItem(size_t(from.row), size_t(to.row));
    }
    table_->reloadData();
}

void VLibViewController::didSelectRowAtIndexPath(TableView& t, IndexPath ip) {
    t.deselectRowAtIndexPath(ip, true);
    if (gridView_) return;  // the shelf's items report their own taps
    // Kept beyond this call: the rename editor and the "Add to playlist..." list open later at the
    // same spot.
    tappedItemRect_ = t.rectForRowAtIndexPath(ip);
    // Seven points are taken off above and below, so the popover's arrow points into the row
    // rather than at its edge.
    Rect at = inset(tappedItemRect_, 0, 7);
    if (contentType_ == 0) {
        auto all = vpm_->allPlaylists();
        if (size_t(ip.row) < all.size()) showPlaylistPopup(all[size_t(ip.row)], at);
    } else if (playlist_ && size_t(ip.row) < playlist_->videos.size()) {
        if (auto v = vpm_->getVideo(playlist_->videos[size_t(ip.row)])) showVideoPopOver(v, at);
    }
}

// Turns a tap inside a shelf into an item of the current list. Item numbers start at 1: row 2,
// item 3 gives 2 * 4 + 3 - 1 = index 10. A tap on an empty place on the shelf yields an index past
// the end and is ignored.
void VLibViewController::gridItemTapped(int row, int itemNumber, Rect cellRect) {
    // The rect comes in the cell's own points. The table needs its own, so it is moved down by the
    // shelves above: 2 * 191 = 382 points for row 2.
    tappedItemRect_ = Rect{cellRect.origin.x, cellRect.origin.y + VGridCell::kRowHeight * row, cellRect.width(), cellRect.height()};
    Rect at = inset(tappedItemRect_, 10, 10);
    size_t index = size_t(row) * kGridColumns + size_t(itemNumber) - 1;
    if (itemNumber < 1 || itemNumber > kGridColumns) return;
    if (contentType_ == 0) {
        auto all = vpm_->allPlaylists();
        if (index < all.size()) showPlaylistPopup(all[index], at);
    } else if (playlist_ && index < playlist_->videos.size()) {
        if (auto v = vpm_->getVideo(playlist_->videos[index])) showVideoPopOver(v, at);
    }
}

// --- Menus ----------------------------------------------------------------------------------

std::vector<VLibViewController::Command> VLibViewController::playlistCommands(const VideoPlaylistPtr& p) {
    // Each entry pairs a title with an action name that registerActions() must know. Entries that
    // need videos are left out for an empty playlist, and the scans appear only for the store's
    // own playlist they fill, recognised by being the same object.
    std::vector<Command> c;
    bool any = !p->videos.empty();
    if (any) c.push_back({"Play", "onPlayButtonTapped"});
    if (any) c.push_back({"Browse", "onBrowsePlaylistVideos"});
    if (p == vpm_->iTunesTopSongsPlaylist()) c.push_back({"Scan iTunes chart", "onGetTopiTunesSongs"});
    if (p == vpm_->iPodLibPlaylist()) c.push_back({"Scan my iPod library", "onScaniPodLib"});
    if (p == vpm_->kelvoraPlaylist()) c.push_back({"Search for music videos", "onScanKelvoraSongs"});
    if (any) c.push_back({"Remove all videos", "onRemoveAllPlaylistVideos"});
    if (p->userCreated) c.push_back({"Rename", "onRenamePlaylistButtonTapped"});
    if (p->userCreated) c.push_back({"Delete", "onDeletePlaylist"});
    if (p->isServerPlaylist()) c.push_back({"Load from server", "onGetServerPlaylistVideosTapped"});
    return c;
}

std::vector<VLibViewController::Command> VLibViewController::videoCommands(const YoutubeVideo& v) {
    std::vector<Command> c{{"Play", "onPlayVideoTapped"},
                           {"Preview", "onPreviewVideo"},
                           {"Remove", "onRemoveVideoTapped"},
                           {"Add to playlist...", "onAddToPlaylistTapped"}};
    if (!v.alternativeVideos.empty()) c.push_back({"Alternative videos", "onShowAltVideos"});
    return c;
}

void VLibViewController::showPlaylistPopup(const VideoPlaylistPtr& playlist, Rect rect) {
    // The playlist becomes the current one although the list of playlists stays on screen, because
    // the commands act on playlist_ and carry no playlist themselves.
    playlist_ = playlist;
    showCommands(playlistCommands(playlist), rect);
}

void VLibViewController::showVideoPopOver(const YoutubeVideoPtr& video, Rect rect) {
    playlistItem_ = video;
    showCommands(videoCommands(*video), rect);
}

void VLibViewController::showCommands(std::vector<Command> commands, Rect rect) {
    popover_ = OptionsPopover::sharedPopover();  // closed at once when it is shown
    // Stored before the check for an empty menu, so a menu without commands also clears the
    // previous one.
    shownCommands_ = commands;
    if (commands.empty()) return;
    std::vector<std::string> titles, actions;
    for (const auto& c : commands) {
        titles.push_back(c.title);
        actions.push_back(c.action);
    }
    auto target = std::make_shared<ScreenCommandTarget>(weak_from_this(), actions);
    popover_->setCommands(std::move(titles), std::move(actions), std::move(target), 260);
    // A popover needs a window to appear in. The commands are set either way, but it is presented
    // only while the table is on screen.
    if (table_ && table_->window()) popover_->presentFromRect(rect, table_.get(), ArrowAny, true);
}

void VLibViewController::dismissCommands(bool animated) {
    // dismissCommands() is called freely at the start of most actions; with no popover, or one
    // already closed, it does nothing.
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(animated);
}

void VLibViewController::dismissGenericPopover(bool animated) {
    if (genericPopover_ && genericPopover_->isPopoverVisible()) genericPopover_->dismissPopoverAnimated(animated);
}

// The name editor and the sorter share one controller, so opening one closes the other. The old
// content is closed without animation before it is replaced.
std::shared_ptr<PopoverController> VLibViewController::getPopoverController(const ViewControllerPtr& content) {
    if (genericPopover_) {
        dismissGenericPopover(false);
        genericPopover_->setContentViewController(content);
    } else {
        genericPopover_ = std::make_shared<PopoverController>(content);
    }
    return genericPopover_;
}

// --- Commands -------------------------------------------------------------------------------

void VLibViewController::registerActions() {
    // The lambdas may hold this screen directly because they are stored in the screen itself. The
    // names are the contract with the layout and with the command menus.
    addAction("closeView", [this] { closeView(); });
    addAction("onViewTypeValueChanged", [this] {
        // Without a segment control the grid counts as chosen.
        bool grid = !segmentControl_ || segmentControl_->selectedSegmentIndex() == 0;
        if (grid != gridView_) setGridView(grid);
    });
    addAction("onPlayButtonTapped", [this] {
        dismissCommands();
        if (!playlist_) return;
        if (playlist_->videos.empty()) {
            appUtils().showAlert("Nothing to play", "This playlist has no music videos");
            return;
        }
        // A null video starts the session with the playlist alone; "onPlayVideoTapped" passes the
        // chosen one.
        startVideoPlayback(playlist_, nullptr);
    });
    addAction("onHelpButtonTapped", [] { Application::shared().openURL(UserData::webServiceBaseUrl() + "clipwavelounge/"); });
    addAction("onPlaylistsButtonTapped", [this] { showPlaylists(); });
    addAction("onNewPlaylistButtonTapped", [this] {
        // A second tap on New closes the editor instead of opening it again.
        if (nameEditorShown()) {
            dismissGenericPopover();
            return;
        }
        dismissCommands();
        Button* b = button("New");
        // A frame is measured in the superview, so that is the view passed along. Without the
        // button the view is null and showNameEditor() presents nothing.
        showNameEditor(std::nullopt, b ? b->frame() : Rect{}, b ? b->superview() : nullptr, ArrowUp);
    });
    addAction("onRenamePlaylistButtonTapped", [this] {
        dismissCommands();
        // The system playlists are found by name: only the user's own are renamed.
        if (!playlist_ || !playlist_->userCreated) return;
        if (nameEditorShown()) {
            dismissGenericPopover();
            return;
        }
        showNameEditor(playlist_->name, tappedItemRect_, table_.get(), ArrowAny);
    });
    addAction("onAddToPlaylistTapped", [this] {
        auto targets = addablePlaylists();
        if (targets.empty() || !playlistItem_) return;
        // Commands without actions: a chosen row posts "ccitp" with its number.
        popover_ = OptionsPopover::sharedPopover();
        std::vector<std::string> names;
        shownCommands_.clear();
        for (const auto& t : targets) {
            names.push_back(VideoPlaylistsManager::shownName(*t));
            shownCommands_.push_back({names.back(), ""});
        }
        popover_->setCommands(std::move(names), std::nullopt, nullptr, 320);
        // The observer is tied to the shared popover's commands controller and stays registered,
        // so one registration serves every later opening.
        if (!observingAddToPlaylistNotifications_) {
            NotificationCenter::defaultCenter().addObserver(
                this, CommandsController::kCommandTapped, popover_->commandsController().get(), [this](const Notification& note) {
                    // A notification without a number becomes -1, which
                    // onAddToPlaylistTargetSelected() rejects.
                    const Value* row = note.info("value");
                    onAddToPlaylistTargetSelected(row ? int(row->intOr(-1)) : -1);
                });
            observingAddToPlaylistNotifications_ = true;
        }
        if (table_ && table_->window()) popover_->presentFromRect(tappedItemRect_, table_.get(), ArrowAny, true);
    });
    addAction("onPreviewVideo", [this] {
        dismissCommands();
        if (!playlistItem_) return;
        videoPreviewVC_ = std::make_shared<VideoPreviewVC>();
        videoPreviewVC_->setVideo(playlistItem_, playlist_);
        presentModalViewController(videoPreviewVC_, true);
    });
    addAction("onBrowsePlaylistVideos", [this] {
        if (playlist_) showPlaylist(playlist_);
    });
    addAction("onGetTopiTunesSongs", [this] {
        dismissCommands();
        auto chart = vpm_->iTunesTopSongsPlaylist();
        if (!chart) return;
        // The order matters. The chart is shown first so that onPlaylistGrew() accepts the videos
        // found, the searching text comes after showPlaylist() has written its own, and parsing
        // starts last, when the screen is ready for its notifications.
        showPlaylist(chart);
        vpm_->removeAllVideosFromPlaylist(chart);
        showSearchUI(true);
        vpm_->beginParsingTopSongs();
    });
    addAction("onScaniPodLib", [this] {
        dismissCommands();
        if (!vpm_->iPodLibPlaylist()) return;
        showPlaylist(vpm_->iPodLibPlaylist());
        showSearchUI(true);
        vpm_->beginParsingiPodLib();
    });
    addAction("onScanKelvoraSongs", [this] {
        dismissCommands();
        if (!vpm_->kelvoraPlaylist()) return;
        showPlaylist(vpm_->kelvoraPlaylist());
        showSearchUI(true);
        vpm_->beginSearchingKelvoraSongs();
    });
    addAction("onRemoveAllPlaylistVideos", [this] {
        dismissCommands();
        if (playlist_) vpm_->removeAllVideosFromPlaylist(playlist_);
    });
    addAction("onDeletePlaylist", [this] {
        dismissCommands();
        auto alert = std::make_shared<AlertView>("Confirm Deletion", "Are you sure you want to delete this playlist?", nullptr,
                                                 "No", std::vector<std::string>{"Yes"});
        // The question may outlast the screen, so its handler holds the screen weakly and an
        // answer that comes too late is dropped.
        std::weak_ptr<Object> weak = weak_from_this();
        alert->handler = [weak](int index) {
            if (auto me = std::dynamic_pointer_cast<VLibViewController>(weak.lock())) me->onDeleteConfirmed(index);
        };
        alert->show();
    });
    addAction("onGetServerPlaylistVideosTapped", [this] {
        dismissCommands();
        if (auto channel = std::dynamic_pointer_cast<ServerPlaylist>(playlist_)) loadServerPlaylist(channel);
    });
    addAction("onPlayVideoTapped", [this] {
        dismissCommands();
        // While the list of playlists is shown there is no open playlist, so the video is played
        // from the search results instead.
        if (playlistItem_) startVideoPlayback(contentType_ == 1 ? playlist_ : vpm_->getSearchResultsPlaylist(), playlistItem_);
    });
    addAction("onRemoveVideoTapped", [this] {
        dismissCommands();
        if (playlist_ && playlistItem_) vpm_->removeVideo(playlistItem_->videoId, playlist_, true);
    });
    addAction("onShowAltVideos", [this] {
        dismissCommands();
        if (!playlistItem_) return;
        auto alt = vpm_->getAlterativeVideosPlaylist(*playlistItem_);
        if (alt && !alt->videos.empty()) showPlaylist(alt);
    });
    addAction("onSortButtonTapped", [this] {
        // The same sorter is used each time. Its choice comes back as "vplst", where observe()
        // sorts the playlist and closes this popover.
        auto popover = getPopoverController(sorter());
        popover->setPopoverContentSize(Size{320, 258});
        if (button("Sort") && button("Sort")->window())
            popover->presentFromRect(button("Sort")->frame(), button("Sort")->superview(), ArrowDown, true);
    });
    addAction("onEditButtonTapped", [this] {
        if (table_->isEditing()) {
            table_->setEditing(false, true);
            if (Button* b = button("Edit")) b->setTitle("Edit");
            return;
        }
        // Rows can be edited only in the list, so the grid is left before editing is switched on.
        if (gridView_) setGridView(false);
        if (Button* b = button("Edit")) b->setTitle("Done");
        table_->setEditing(true, true);
    });
}

// Opens the channel at once and fills it in the background. When "svppd" arrives for it, observe()
// saves the store and shows the playlist again, which replaces the loading text and stops the
// indicator.
void VLibViewController::loadServerPlaylist(const std::shared_ptr<ServerPlaylist>& channel) {
    showPlaylist(channel);
    setStatusMessage("Loading playlist videos...");
    if (searchIndicator_) searchIndicator_->startAnimating();
    // The thread shares ownership of the channel and knows nothing of the screen, so closing the
    // screen during a load leaves the thread with a valid object.
    std::thread([channel] { channel->beginLoadingVideos(); }).detach();
}

// Starts a new search in the one search results playlist, so earlier results are lost: "jazz"
// renames it to "jazz Videos" and empties it. An empty text leaves everything as it was.
void VLibViewController::searchBarSearchButtonClicked(const std::string& text) {
    if (text.empty()) return;
    auto results = vpm_->getSearchResultsPlaylist();
    {
        // The name and the list change together under the store's lock, which is released before
        // showPlaylist() reads them.
        std::lock_guard lock(vpm_->lock());
        results->name = text + " Videos";
        results->videos.clear();
    }
    showPlaylist(results);
    showSearchUI(true);
    // The old engine is told to stop and then replaced. Results it may still send are dropped,
    // since the "nvftf" branch accepts only the current engine.
    if (searchEngine_) searchEngine_->abortSearch();
    searchEngine_ = YoutubeSearchEngine::initWithSearchTerm(text, 0);
    // The reply may take the service's whole deadline: the screen goes on meanwhile, and hears of
    // the videos and the end on the main thread.
    ScanSupport::runDetached([engine = searchEngine_] { engine->beginSearch(); });
}

bool VLibViewController::textFieldShouldReturn(TextField& f) {
    f.resignFirstResponder();
    searchBarSearchButtonClicked(f.text());
    return true;
}

std::shared_ptr<PlaylistNameEditor> VLibViewController::playlistNameEditor() {
    // The editor is made once and kept. nameEditorShown() relies on this, as it recognises the
    // editor by comparing it with the popover's content.
    if (!playlistNameEditor_) playlistNameEditor_ = std::make_shared<PlaylistNameEditor>("PlaylistNameEditor");
    return playlistNameEditor_;
}

bool VLibViewController::nameEditorShown() const {
    return genericPopover_ && genericPopover_->isPopoverVisible() && playlistNameEditor_ &&
           genericPopover_->contentViewController() == playlistNameEditor_;
}

// Opens the editor for a new playlist when name is absent, otherwise to rename one with that name
// filled in. The editor gets its name and mode before prepareView(), and exactly one of the two
// result notifications is observed, beside the cancel one.
void VLibViewController::showNameEditor(std::optional<std::string> name, Rect rect, View* inView, unsigned arrows) {
    auto editor = playlistNameEditor();
    dismissGenericPopover();
    // Read before name is moved into the editor; afterwards its content is no longer to be relied
    // on.
    bool creating = !name;
    editor->setPlaylistName(std::move(name));
    editor->setCreatingNewPlaylist(creating);
    editor->prepareView();
    // Observers from the last opening are removed first. Otherwise an editor opened for a new
    // playlist and later for a rename would answer to both.
    stopObservingNameEditor();
    auto& center = NotificationCenter::defaultCenter();
    std::weak_ptr<PlaylistNameEditor> weakEditor = editor;
    // The callbacks hold the editor weakly, so the notification center does not keep it alive. No
    // editor and no name both come out as an empty optional, and nothing is done.
    auto entered = [weakEditor]() -> std::optional<std::string> {
        auto e = weakEditor.lock();
        return e ? e->playlistName() : std::nullopt;
    };
    if (creating) {
        center.addObserver(this, PlaylistNameEditor::kNewPlaylistNamed, editor.get(), [this, entered](const Notification&) {
            auto n = entered();
            if (n && !onNewPlaylistNameSet(*n)) {
                // The editor stays open for another name, still as a new playlist's editor.
                playlistNameEditor_->setPlaylistName(std::nullopt);
            }
        });
    } else {
        center.addObserver(this, PlaylistNameEditor::kPlaylistNameChanged, editor.get(), [this, entered](const Notification&) {
            if (auto n = entered()) onPlaylistNameChanged(*n);
        });
    }
    center.addObserver(this, PlaylistNameEditor::kNameCancelled, editor.get(),
                       [this](const Notification&) { onPlaylistNameEditorCanceled(); });
    auto popover = getPopoverController(editor);
    popover->setPopoverContentSize(editor->contentSizeForViewInPopover());
    if (inView && inView->window()) popover->presentFromRect(rect, inView, arrows, true);
}

void VLibViewController::stopObservingNameEditor() {
    auto& center = NotificationCenter::defaultCenter();
    // Removal goes by name, so the observers that observe() set up for the life of the screen stay
    // in place.
    for (const char* name : {PlaylistNameEditor::kNewPlaylistNamed, PlaylistNameEditor::kPlaylistNameChanged,
                             PlaylistNameEditor::kNameCancelled})
        center.removeObserver(this, name);
}

void VLibViewController::onPlaylistNameEditorCanceled() {
    dismissGenericPopover();
    stopObservingNameEditor();
}

void VLibViewController::startVideoPlayback(const VideoPlaylistPtr& playlist, const YoutubeVideoPtr& video) {
    // Open popovers are closed even when there turns out to be nothing to play.
    dismissCommands();
    dismissGenericPopover();
    if (!playlist) return;
    auto player = videoPlayer();
    player->showView(isViewLoaded() ? view() : nullptr);
    player->startPlaybackSession(playlist, video);
}

// Returns whether the name was taken. On false the editor stays open and observed, so the user can
// try again; on true the playlist is stored and the list of playlists is shown.
bool VLibViewController::onNewPlaylistNameSet(const std::string& name) {
    if (name.empty()) return false;
    if (vpm_->playlistNameAlreadyinUse(name)) {
        appUtils().showAlert("Name in use", "There is already a playlist with this name. Please enter a different name.");
        return false;
    }
    // The editor is let go only once the name has passed both checks.
    stopObservingNameEditor();
    dismissGenericPopover();
    auto p = VideoPlaylist::init();
    // The id is independent of the name, which can change later through a rename.
    p->uniqueId = Utils::newuuid();
    p->name = name;
    p->userCreated = true;
    p->desc = "User-generated music videos playlist";
    vpm_->addPlaylist(p, true);
    showPlaylists();
    return true;
}

bool VLibViewController::onPlaylistNameChanged(const std::string& name) {
    // An empty or unchanged name counts as done: the editor closes and the store is not touched.
    // Without this test the unchanged name would go to renamePlaylist() like any other.
    if (!playlist_ || name.empty() || name == playlist_->name) {
        stopObservingNameEditor();
        dismissGenericPopover();
        return true;
    }
    // Another playlist of that name would take a system playlist's place at the next start.
    if (!vpm_->renamePlaylist(playlist_, name)) {
        appUtils().showAlert("Name in use", "There is already a playlist with this name. Please enter a different name.");
        return false;
    }
    stopObservingNameEditor();
    dismissGenericPopover();
    // The title shows the name only while the playlist is open. In the list of playlists the
    // reload below is enough.
    if (contentType_ == 1) updateToolbarItems();
    table_->reloadData();
    return true;
}

std::vector<VideoPlaylistPtr> VLibViewController::addablePlaylists() { return vpm_->getAddablePlaylists(); }

void VLibViewController::onAddToPlaylistTargetSelected(int row) {
    dismissCommands(false);
    auto targets = addablePlaylists();
    // Rejects the -1 of a notification without a number and a row beyond the current targets.
    if (row < 0 || size_t(row) >= targets.size() || !playlistItem_) return;
    vpm_->addVideo(playlistItem_, targets[size_t(row)]);
    vpm_->save();
}

void VLibViewController::onDeleteConfirmed(int buttonIndex) {
    // Index 1 is the "Yes" button. The playlist is checked once more because the answer comes
    // after the command has returned.
    if (buttonIndex != 1 || !playlist_ || !playlist_->userCreated) return;
    vpm_->deletePlaylist(playlist_);
    // Let go before the list is shown, so no later command acts on the deleted playlist.
    playlist_.reset();
    showPlaylists();
}

// Reports the end of a scan in the status line if its playlist is the one open; otherwise it only
// clears the searching text and the indicator.
void VLibViewController::onScanDone(const VideoPlaylistPtr& which, const std::string& format, const Notification& note) {
    if (contentType_ == 1 && which && playlist_ == which) {
        std::string text = format;
        // The format must contain "%@": without it find() returns npos and replace() throws.
        text.replace(text.find("%@"), 2, which->videosCountString());
        // A scan whose searches failed is told as failed, with why, not as one that found nothing.
        if (const Value* failure = note.info("errorMessage"))
            text = which->videos.empty() ? failure->stringOr("") : text + ". " + failure->stringOr("");
        setStatusMessage(text);
    } else {
        showSearchUI(false);
    }
}

std::shared_ptr<VideoPlayerVC> VLibViewController::videoPlayer() {
    if (!videoPlayer_) videoPlayer_ = std::make_shared<VideoPlayerVC>();
    return videoPlayer_;
}

std::shared_ptr<SortVideosVC> VLibViewController::sorter() {
    // One sorter is kept for the screen, so the "vplst" branch can tell its own sorter's
    // notification from another's by comparing objects.
    if (!sorterVC_) sorterVC_ = std::make_shared<SortVideosVC>();
    return sorterVC_;
}

// --- Notifications ----------------------------------------------------------------------------

void VLibViewController::onPlaylistGrew(const VideoPlaylistPtr& which) {
    // Growth of a playlist that is not open changes nothing on screen; its videos are read from
    // the store when it is opened.
    if (contentType_ != 1 || !which || playlist_ != which) return;
    table_->reloadData();
    enableButton("Play", true);
    enableButton("Sort", playlist_->videos.size() > 2);
}

// Called once, from viewDidLoad(). All names share one handler, registered for any sender, so
// branches that concern a certain engine, sorter, preview or cell compare note.object themselves.
void VLibViewController::observe() {
    auto& center = NotificationCenter::defaultCenter();
    for (const char* name : kObserved) {
        // Each handler carries its own copy of its name, which is how it picks its branch.
        std::string n = name;
        center.addObserver(this, n, nullptr, [this, n](const Notification& note) {
            if (!vpm_) return;
            if (n == "vaipl") onPlaylistGrew(vpm_->iPodLibPlaylist());
            else if (n == "vakvrpl") onPlaylistGrew(vpm_->kelvoraPlaylist());
            else if (n == "vaip") onPlaylistGrew(vpm_->iTunesTopSongsPlaylist());
            else if (n == "ivpd") onScanDone(vpm_->iPodLibPlaylist(), "%@ found for songs in your iPod library", note);
            else if (n == "kvspd") onScanDone(vpm_->kelvoraPlaylist(),
                                                       "%@ found for songs in your " + Branding::applicationName() + " playlists", note);
            else if (n == "tipd") onScanDone(vpm_->iTunesTopSongsPlaylist(), "%@ found for iTunes best selling", note);
            else if (n == "nvftf") {
                // Results can still arrive after a search was aborted or replaced by a newer one.
                // They must not be mixed into the list of the new search.
                if (note.object != searchEngine_ || !searchEngine_ || searchEngine_->searchAborted()) return;
                const Value* v = note.info("value");
                auto video = v ? std::dynamic_pointer_cast<YoutubeVideo>(v->asObject()) : nullptr;
                // The table is reloaded only when the store accepted the video.
                if (video && vpm_->addSearchResult(video)) onPlaylistGrew(vpm_->getSearchResultsPlaylist());
            } else if (n == "sbytde") {
                if (note.object != searchEngine_) return;
                // The outcome is told only while the results are still open. If the user has moved
                // on, the searching text is just cleared.
                if (contentType_ == 1 && playlist_ == vpm_->getSearchResultsPlaylist() && searchEngine_->failed())
                    setStatusMessage("The video search failed: " + searchEngine_->failureReason());
                else if (contentType_ == 1 && playlist_ == vpm_->getSearchResultsPlaylist())
                    setStatusMessage(playlist_->videosCountString() + " found");
                else
                    showSearchUI(false);
            } else if (n == "vrfp") {
                const Value* v = note.info("value");
                auto which = v ? std::dynamic_pointer_cast<VideoPlaylist>(v->asObject()) : nullptr;
                // A removal from a playlist that is not open needs no change here.
                if (contentType_ != 1 || which != playlist_) return;
                if (playlist_->videos.empty()) enableButton("Play", false);
                enableButton("Sort", playlist_->videos.size() > 2);
                table_->reloadData();
            } else if (n == "svpa") {
                if (contentType_ == 0) table_->reloadData();
            } else if (n == "svprd") {
                // A channel list that could not be loaded says so, and why, in place of the loading text.
                if (const Value* failure = note.info("errorMessage")) {
                    // The failure is shown in the list of playlists or in place of the loading
                    // text. With a playlist open and another message in the line, that message is
                    // kept.
                    if (contentType_ == 0 || statusText() == "Loading music videos playlists...") setStatusMessage(failure->stringOr(""));
                } else if (statusText() == "Loading music videos playlists...") {
                    setStatusMessage("");
                }
            } else if (n == "svppd") {
                if (note.object == playlist_) {
                    // The loaded videos are saved before they are shown. A playlist that finished
                    // loading after the user left it is skipped here.
                    vpm_->save();
                    showPlaylist(playlist_);
                }
            } else if (n == "vplst") {
                if (note.object != sorterVC_ || !playlist_) return;
                // sort() takes the store's lock itself, after the manager: taking it here first
                // would order the two locks the other way round from the manager's creation.
                playlist_->sort(sorterVC_->sortOrder());
                dismissGenericPopover();
                table_->reloadData();
                // The new order is stored once the sort is done and the table shows it.
                vpm_->save();
            } else if (n == "vpwc") {
                // Only the preview this screen opened is closed; after that the pointer is
                // dropped, so a repeated notification finds nothing to do.
                if (!videoPreviewVC_ || note.object != videoPreviewVC_) return;
                if (modalViewController()) dismissModalViewControllerAnimated(true);
                videoPreviewVC_.reset();
            } else if (n == VGridCell::kItemTappedNotification) {
                auto cell = std::dynamic_pointer_cast<VGridCell>(note.object);
                // Shelves of other screens post under the same name. A cell counts only if it lies
                // inside this screen's view, and isViewLoaded() keeps the check from loading one.
                if (cell && isViewLoaded() && cell->isDescendantOfView(view().get()))
                    gridItemTapped(cell->row(), cell->tappedItemNumber(), cell->getTappedItemRect());
            }
        });
    }
}
