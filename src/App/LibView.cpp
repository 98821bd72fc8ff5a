/*
 * Runs a four-row menu whose row numbers tie the texts in cellForRowAtIndexPath() to the cases in
 * selectRow(). Songs and artists are pushed directly, while downloads and import go through the
 * main run loop to their own push methods. Every push ends in pushViewController(), which does
 * nothing outside a navigation controller. The downloads screen is borrowed from the iPad
 * navigation controller; the other three are created here at first use.
 */
#include "App/LibView.h"

#include "App/ArtistsView.h"
#include "App/PlaylistViewController2.h"
#include "App/PlaylistsController.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/iPadNavigationController.h"
#include "Library/Playlists.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

namespace {
// The main menu's library button passes the same number to showMusicLibrary().
constexpr int kWithoutWaitingDeck = 1000;
}  // namespace

LibView::LibView() : ViewController("") {}

LibView::~LibView() {
    RunLoop::main().cancelPerforms(this);
    // The import screen is shared and may outlive this object. Its delegate is cleared only if it
    // is still this one, so a later owner's delegate is left in place.
    if (iPodImporterVC_ && iPodImporterVC_->delegate() == this) iPodImporterVC_->setDelegate(nullptr);
}

void LibView::loadView() {
    table_ = std::make_shared<TableView>(Rect(0, 0, 320, 600), TableView::Style::Plain);
    table_->setDataSource(this);
    table_->setDelegate(this);
    setView(table_);
}

void LibView::viewDidLoad() {
    table_->setAutoresizingMask(0x3F);
    setTitle("Music Library");
    setupFullViewButtonItem();
}

void LibView::setupFullViewButtonItem() {
    auto full = BarButtonItem::withTitle("Full View", BarButtonItem::Style::Bordered);
    full->setHandler([this](BarButtonItem*) { showFullView(); });
    navigationItem().setRightBarButtonItem(full);
}

void LibView::viewWillAppear(bool) {
    // Reloaded at each appearance, so the song and artist counts follow changes made on other
    // screens.
    if (table_) table_->reloadData();
}

TableViewCellPtr LibView::cellForRowAtIndexPath(TableView& t, IndexPath ip) {
    // Guards the index into the four texts below.
    if (ip.row < 0 || ip.row > 3) return nullptr;
    auto cell = t.dequeueReusableCell("cid");
    if (!cell) cell = std::make_shared<TableViewCell>(TableViewCell::Style::Subtitle, "cid");
    cell->setAccessoryType(TableViewCell::Accessory::DisclosureIndicator);
    auto lib = PlaylistsController::playlists();
    static const char* texts[] = {"All Songs", "Artists", "Downloads", "iPod Tracks"};
    std::string detail;
    switch (ip.row) {
        // Without a library, or without its list of all songs, the detail line is empty.
        case 0: detail = lib && lib->allTracks() ? lib->allTracks()->numberOfItemsDispText() : ""; break;
        case 1: detail = lib ? lib->numOfArtistsDispText() : ""; break;
        case 2: detail = "Check for new downloadable songs"; break;
        default: detail = "Import more tracks from your iPod"; break;
    }
    cell->textLabel().setText(texts[ip.row]);
    if (auto* d = cell->detailTextLabel()) d->setText(detail);
    return cell;
}

void LibView::pushViewController(const ViewControllerPtr& vc, bool animated) {
    if (auto* nav = navigationController()) nav->pushViewController(vc, animated);
}

void LibView::selectRow(int row) {
    auto lib = PlaylistsController::playlists();
    switch (row) {
        case 0:
            // The flags are set once, at creation, and stay with the reused screen.
            if (!allSongs_) {
                allSongs_ = std::make_shared<PlaylistViewController2>("PlaylistViewController2");
                allSongs_->setEditable(false);
                allSongs_->setRenameable(false);
                allSongs_->setDeletable(false);
                allSongs_->setShowDetailsOn(false);
                allSongs_->setUsedInAutoDJMode(true);
            }
            pushViewController(allSongs_, true);
            // Prepared at each tap, not just at creation, so the reused screen gets the library's
            // current list, or null when there is no library.
            allSongs_->prepare(lib ? lib->allTracks() : nullptr);
            break;
        case 1:
            if (!artistsView_) {
                artistsView_ = std::make_shared<ArtistsView>();
                artistsView_->setUseInAutoDJMode(true);
            }
            pushViewController(artistsView_, true);
            break;
        case 2: RunLoop::main().perform([this] { pushDownloadsController(); }); break;
        case 3: RunLoop::main().perform([this] { pushiPodImportController(); }); break;
        // An unknown row returns before the deselection below.
        default: return;
    }
    if (table_) table_->deselectRowAtIndexPath(IndexPath{0, row}, false);
}

void LibView::pushDownloadsController() {
    auto* d = QuorvaneAppDelegate::appDelegate();
    auto* ipad = d ? d->iPadNavController() : nullptr;
    if (!ipad) return;
    auto downloads = ipad->getDownloadsViewController();
    if (!downloads) return;
    // One screen, one container at a time: it leaves the media library's popover first.
    if (downloads->parentViewController() && downloads->navigationController() != navigationController())
        downloads->removeFromParentViewController();
    // Already in this navigation stack: a second push would put the same screen on it twice. Two
    // null controllers compare equal as well, so nothing is pushed when neither screen has one.
    if (downloads->navigationController() == navigationController()) return;
    pushViewController(downloads, true);
}

void LibView::pushiPodImportController() {
    if (!iPodImporterVC_) {
        iPodImporterVC_ = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", this);
        iPodImporterVC_->setTitle("iPod Import");
    }
    // A screen that already sits in a navigation controller is left where it is, so tapping the
    // row again does not push it twice.
    if (iPodImporterVC_->navigationController()) return;
    pushViewController(iPodImporterVC_, true);
    iPodImporterVC_->hideNavigationBar();
}

bool LibView::iPodImporter(iPodImporterViewController& importer, int) {
    auto* nav = navigationController();
    // Pops only while the importer is the visible screen. If it reports closing after another
    // screen has come to the front, that screen stays.
    if (nav && nav->visibleViewController() == &importer) nav->popViewControllerAnimated(true);
    return true;
}

void LibView::showFullView() {
    auto* d = QuorvaneAppDelegate::appDelegate();
    // Does nothing when the app delegate or its iPad navigation controller is absent.
    if (auto* ipad = d ? d->iPadNavController() : nullptr) ipad->showMusicLibrary(kWithoutWaitingDeck);
}
