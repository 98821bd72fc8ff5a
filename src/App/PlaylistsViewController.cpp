/*
 * Lists the library's playlists and starts what the user can do from there: open one, name a new
 * one, show the downloads or import music. The table keeps no copy of the data; rows are read from
 * the library on each request, and item notifications merely trigger a reload while the screen is
 * visible. Naming a playlist runs through the tab's shared editor, which answers by notification.
 * Imports run through one importer screen held in iPodImporter_, pushed by presentImporter and
 * popped again in the iPodImporter callback.
 */
#include "App/PlaylistsViewController.h"

#include "Support/AppUtils.h"
#include "App/PlaylistsController.h"
#include "App/QuorvaneAppDelegate.h"
#include "Library/PlaylistNameEditor.h"
#include "Library/Playlists.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {
constexpr const char* kImporterLayout = "iPodImporterViewController";
// The target channel given to imports started here, which are not meant for a deck.
constexpr int kNoChannel = 1000;
// The edition without a downloads list.
constexpr int kEditionWithoutDownloads = 6;
}  // namespace

PlaylistsViewController::PlaylistsViewController() : ViewController("") {
    addAction("onAddPlaylistTapped", [this] { onAddPlaylistTapped(); });
    addAction("onDownloadsTapped", [this] { onDownloadsTapped(); });
    addAction("onTransferOwnMusicTapped", [this] { onTransferOwnMusicTapped(); });
}

// The sheet and the importer were given this screen as delegate and may outlive it, so the link is
// cut here. The importer's is cut only if it still points here, because another screen may have
// taken it over.
PlaylistsViewController::~PlaylistsViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (importSheet_) importSheet_->setDelegate(nullptr);
    if (iPodImporter_ && iPodImporter_->delegate() == this) iPodImporter_->setDelegate(nullptr);
}

// Null while the screen is not on a PlaylistsController's stack; the callers then do nothing.
PlaylistsController* PlaylistsViewController::playlistsController() const {
    return dynamic_cast<PlaylistsController*>(navigationController());
}

void PlaylistsViewController::loadView() {
    table_ = std::make_shared<TableView>(Rect(0, 0, 320, 367), TableView::Style::Plain);
    table_->setAutoresizingMask(0x3F);
    table_->setDataSource(this);
    table_->setDelegate(this);
    setView(table_);
}

void PlaylistsViewController::viewDidLoad() {
    setTitle("Playlists");
    auto add = BarButtonItem::withSystemItem(BarButtonItem::SystemItem::Add);
    add->setHandler([this](BarButtonItem*) { onAddPlaylistTapped(); });
    navigationItem().setRightBarButtonItem(add);
    if (UserData::getProductBrandID() != kEditionWithoutDownloads) {
        auto downloads = BarButtonItem::withTitle("Downloads", BarButtonItem::Style::Done);
        downloads->setHandler([this](BarButtonItem*) { onDownloadsTapped(); });
        navigationItem().setLeftBarButtonItem(downloads);
    }
}

void PlaylistsViewController::viewDidUnload() {
    table_.reset();
    iPodImporter_.reset();
}

// Runs at every appearance, not once per load. The observers added here are taken off in
// viewWillDisappear, and the reload that follows picks up what changed while the screen was
// hidden.
void PlaylistsViewController::viewWillAppear(bool) {
    auto& nc = NotificationCenter::defaultCenter();
    for (const char* name : {Playlist::kPlItemAdded, Playlist::kPlItemRemoved})
        nc.addObserver(this, name, nullptr, [this](const Notification&) {
            if (table_) table_->reloadData();
        });
    if (table_) table_->reloadData();
    // The button is made anew each time, so its title follows what importing is possible at this
    // moment.
    transferOwnMusicButton_ = BarButtonItem::withTitle(
        iPodImporterViewController::canImportiPodTracks() ? "Add your own music" : "Add music from your desktop",
        BarButtonItem::Style::Done);
    transferOwnMusicButton_->setHandler([this](BarButtonItem*) { onTransferOwnMusicTapped(); });
    setToolbarItems({BarButtonItem::flexibleSpace(), transferOwnMusicButton_, BarButtonItem::flexibleSpace()});
    // presentImporter hides the toolbar, so it is brought back whenever the list appears.
    if (auto* nav = navigationController()) nav->setToolbarHidden(false, true);
    auto* d = QuorvaneAppDelegate::appDelegate();
    if (d && d->showDownloadsOnPlayistViewLoad()) {
        // Cleared before the push is queued, so one request opens the downloads once and a later
        // appearance stays on the list.
        d->setShowDownloadsOnPlayistViewLoad(false);
        // Pushed once this appearance is over: a push from inside it (the tab's first showing)
        // left the list's view in front of the downloads screen.
        std::weak_ptr<Object> weak = weak_from_this();
        // The queued call holds a weak reference: if the screen is gone by the time it runs,
        // nothing happens.
        performOnMainThread([weak] {
            if (auto me = std::static_pointer_cast<PlaylistsViewController>(weak.lock())) me->onDownloadsTapped();
        }, false);
    }
}

void PlaylistsViewController::viewWillDisappear(bool) {
    auto& nc = NotificationCenter::defaultCenter();
    nc.removeObserver(this, Playlist::kPlItemAdded);
    nc.removeObserver(this, Playlist::kPlItemRemoved);
}

// ------------------------------------------------------------------------------------------- table

int PlaylistsViewController::numberOfRowsInSection(TableView&, int) {
    auto lib = PlaylistsController::playlists();
    return lib ? int(lib->items().size()) : 0;
}

TableViewCellPtr PlaylistsViewController::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    auto lib = PlaylistsController::playlists();
    auto items = lib ? lib->items() : std::vector<PlaylistPtr>{};
    // The library is read afresh for each cell and may have become shorter since the row count was
    // given, so the row is checked again.
    if (ip.row < 0 || size_t(ip.row) >= items.size()) return nullptr;
    auto cell = t.dequeueReusableCell("Cell");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "Cell");
    const auto& p = items[size_t(ip.row)];
    cell->textLabel().setText(p->name());
    if (auto* detail = cell->detailTextLabel()) detail->setText(p->numberOfItemsDispText());
    cell->setAccessoryType(TableViewCell::Accessory::DetailDisclosureButton);
    return cell;
}

// Handles both the row tap and its disclosure button. The highlight is removed first, so the row
// is not left selected on return. The music-library selection is not opened as a list; it starts
// an import from this device instead.
void PlaylistsViewController::openPlaylistAtRow(int row) {
    auto lib = PlaylistsController::playlists();
    auto items = lib ? lib->items() : std::vector<PlaylistPtr>{};
    if (row < 0 || size_t(row) >= items.size()) return;
    if (table_) table_->deselectRowAtIndexPath(IndexPath{0, row}, true);
    const auto& p = items[size_t(row)];
    if (p->isiPodSelection()) {
        startImport(false, kNoChannel);
        return;
    }
    if (auto* pc = playlistsController()) pc->showPlaylist(p);
}

// ------------------------------------------------------------------------------------------- new playlist

void PlaylistsViewController::onAddPlaylistTapped() {
    auto* pc = playlistsController();
    if (!pc) return;
    auto editor = pc->playlistNameEditor();
    // The editor is shared by the whole tab, so a name or mode left over from an earlier use is
    // replaced before it is shown.
    editor->setPlaylistName(std::nullopt);
    editor->setCreatingNewPlaylist(true);
    editor->setLibrary(PlaylistsController::playlists());
    // Clears observers left from an editing round that never reported back; the new ones listen to
    // this editor object only.
    stopObservingEditor();
    auto& nc = NotificationCenter::defaultCenter();
    nc.addObserver(this, PlaylistNameEditor::kNewPlaylistNamed, editor.get(), [this](const Notification&) { onNewPlaylistNamed(); });
    nc.addObserver(this, PlaylistNameEditor::kNameCancelled, editor.get(), [this](const Notification&) {
        stopObservingEditor();
        dismissModalViewControllerAnimated(true);
    });
    presentModalViewController(editor, true);
}

// Leaves the editor open and still observed until a usable name arrives: an empty or taken name
// returns early, and the user can try again. With a free name the observers go first, then the
// playlist is added, the table reloaded and the editor dismissed.
void PlaylistsViewController::onNewPlaylistNamed() {
    auto* pc = playlistsController();
    auto lib = PlaylistsController::playlists();
    if (!pc || !lib) return;
    auto editor = pc->playlistNameEditor();
    std::string name = editor->playlistName().value_or("");
    if (name.empty()) return;
    if (PlaylistNameEditor::nameIsTaken(*lib, name)) {
        // The editor stays open for another name, still as a new playlist's editor.
        editor->setPlaylistName(std::nullopt);
        PlaylistNameEditor::showNameTakenAlert();
        return;
    }
    stopObservingEditor();
    lib->addPlaylist(Playlist::init(name), true);
    if (table_) table_->reloadData();
    dismissModalViewControllerAnimated(true);
}

void PlaylistsViewController::stopObservingEditor() {
    auto& nc = NotificationCenter::defaultCenter();
    nc.removeObserver(this, PlaylistNameEditor::kNewPlaylistNamed);
    nc.removeObserver(this, PlaylistNameEditor::kNameCancelled);
}

// ------------------------------------------------------------------------------------------- downloads, import

void PlaylistsViewController::onDownloadsTapped() {
    auto* pc = playlistsController();
    if (!pc) return;
    pc->showDownloads();
}

// Chooses among three paths. An import already running is shown again rather than started twice; a
// device that cannot import its own tracks goes straight to the shared files; otherwise a sheet
// asks for the source.
void PlaylistsViewController::onTransferOwnMusicTapped() {
    if (iPodImporterViewController::anyImportsInProgress()) {
        // An importer still held here is reused, and one is built around the running sessions only
        // when none is held.
        if (!iPodImporter_) iPodImporter_ = iPodImporterViewController::importerForSessionsInProgressWithDelegate(this);
        presentImporter();
        return;
    }
    if (!iPodImporterViewController::canImportiPodTracks()) {
        startImport(true, kNoChannel);
        return;
    }
    importSheet_ = std::make_shared<ActionSheet>("Add songs file:", this, "Cancel", "",
                                                 std::vector<std::string>{"Your Desktop", "Your iPad"});
    auto* tabs = tabBarController();
    if (tabs) importSheet_->showFromTabBar(&tabs->tabBar());
    else importSheet_->showInView(view().get());
}

void PlaylistsViewController::actionSheetClickedButtonAtIndex(ActionSheet& sheet, int index) {
    // Answers from a sheet that has since been replaced are ignored.
    if (&sheet != importSheet_.get()) return;
    if (index == sheet.cancelButtonIndex()) return;
    // Turns the button index into a position in the sheet's list of choices. If the first choice
    // has index 1, a tap on index 2 gives 1, which is "Your iPad".
    int choice = index - sheet.firstOtherButtonIndex();
    if (choice == 0) startImport(true, kNoChannel);
    else if (choice == 1) startImport(false, kNoChannel);
}

// Replaces the importer held so far. The target channel is set before the screen is pushed.
void PlaylistsViewController::startImport(bool sharedFiles, int channel) {
    if (sharedFiles) {
        iPodImporter_ = iPodImporterViewController::initForSharedFilesWithNibName(kImporterLayout, this, appUtils().getUserAddedMusicFiles());
    } else {
        iPodImporter_ = iPodImporterViewController::initForiPodImportWithNibName(kImporterLayout, this);
    }
    iPodImporter_->setTargetChannel(channel);
    presentImporter();
}

void PlaylistsViewController::presentImporter() {
    auto* nav = navigationController();
    if (!iPodImporter_ || !nav) return;
    // A controller that is already on a navigation stack must not be pushed a second time.
    if (iPodImporter_->navigationController()) return;  // already shown
    // Must be set before the push, because the navigation controller looks at it while pushing.
    iPodImporter_->setHidesBottomBarWhenPushed(true);
    nav->pushViewController(iPodImporter_, true);
    nav->setToolbarHidden(true, true);
    iPodImporter_->hideNavigationBar();
}

// Pops the importer alone when it is on top. If other screens lie above it, popping to this list
// removes them with it. iPodImporter_ is kept afterwards, so onTransferOwnMusicTapped can push the
// same screen again while its import runs on.
bool PlaylistsViewController::iPodImporter(iPodImporterViewController& importer, int) {
    if (auto* nav = navigationController()) {
        if (nav->topViewController() == &importer) nav->popViewControllerAnimated(true);
        else if (importer.navigationController() == nav) nav->popToViewController(this, true);
        nav->setToolbarHidden(false, true);
    }
    return true;
}
