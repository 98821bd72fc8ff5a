/*
 * Builds a menu of ready-made cells and turns a tap on one into a screen, a modal flow or a web
 * page. initCells picks and orders the cells in arrCells, and the table callbacks read only that
 * list, so each rebuild must be followed by reloadData. A tapped cell is mapped back to its outlet
 * name, and that name selects the action. The screens it opens are created on first use and kept
 * for the next time. The about screen calls back through AboutDelegate to show credits or web
 * pages in one shared web view.
 */
#include "App/StartupView.h"

#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "App/WebPages.h"
#include "App/iPhoneShell.h"
#include "Library/MediaItemImporter.h"
#include "Library/Playlists.h"
#include "Library/ShareMusicServerInfo.h"
#include "Support/AppUtils.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

using namespace platform;

namespace {
// Continues the search after the inserted text, so a replacement that itself contains the searched
// text cannot loop forever. The searched text must not be empty, because find would then match at
// every position.
void replaceAll(std::string& s, const std::string& from, const std::string& to) {
    for (size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}
}  // namespace

WelcomeStartupCell::WelcomeStartupCell() {
    addOutlet("_lblWelcomeHeader", _lblWelcomeHeader);
    addOutlet("_lblWelcomeText", _lblWelcomeText);
}

// Rewrites the text that the label already holds, so it relies on the phrase "free songs" being
// there. initCells calls this on each rebuild that shows the cell; after the first replacement the
// phrase has become, say, "free Quorvane songs", which no longer matches, and the text stays as it
// is. An empty descriptor leaves the text alone.
void WelcomeStartupCell::updateCopy() {
    if (_lblWelcomeHeader) _lblWelcomeHeader->setText("Welcome to " + UserData::shortProductName());
    std::string descriptor = UserData::downloadedTracksDescriptor();
    if (_lblWelcomeText && !descriptor.empty()) {
        std::string text = _lblWelcomeText->text();
        // "free Quorvane songs"; a descriptor that names its kind already stands alone ("free
        // Quorvane tracks", never "free Quorvane tracks songs").
        auto endsWith = [&descriptor](const std::string& word) {
            // The size test comes first because the subtraction is unsigned and would wrap around
            // for a descriptor shorter than the word.
            return descriptor.size() > word.size() && descriptor.compare(descriptor.size() - word.size(), word.size(), word) == 0;
        };
        const bool named = endsWith(" songs") || endsWith(" tracks");
        replaceAll(text, "free songs", "free " + descriptor + (named ? "" : " songs"));
        _lblWelcomeText->setText(text);
    }
}

StartupView::StartupView() : ViewController("StartupView") {
    addOutlet("tableView", tableView_);
    addOutlet("welcomeCell", welcomeCell);
    addOutlet("aboutCell", aboutCell);
    addOutlet("otherSoftwareCell", otherSoftwareCell);
    addOutlet("getEffectsPackCell", getEffectsPackCell);
    addOutlet("downloadMusicCell", downloadMusicCell);
    addOutlet("startWiFiPartyCell", startWiFiPartyCell);
    addOutlet("tutorialCell", tutorialCell);
    addOutlet("websiteLink", websiteLink);
    addOutlet("shareMusicCell", shareMusicCell);
    addOutlet("productNameLabel", productNameLabel);
    addAction("closeButtonTouched", [this] { closeButtonTouched(); });
    addAction("aboutTouched", [this] { showAbout(); });
    addAction("onDownloadTracksButtonTouched", [this] { onDownloadTracksButtonTouched(); });
    addAction("onGetEffectsPackButtonTouched", [this] { onGetEffectsPackButtonTouched(); });
    addAction("downloadEffects", [this] { downloadEffects(); });
    addAction("tutorialTouched", [this] { tutorialTouched(); });
    addAction("showOtherSoftwareInfo", [this] { showOtherSoftwareInfo(); });
    addAction("showAbout", [this] { showAbout(); });
}

// The observers capture this, and the table, being shared, may outlive the screen with pointers to
// it as data source and delegate. Both links are cut here.
StartupView::~StartupView() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (tableView_) {
        tableView_->setDataSource(nullptr);
        tableView_->setDelegate(nullptr);
    }
}

// Looks among all the outlets, whether or not the cell is currently a row in arrCells. A known
// name also gives null when its outlet is not connected.
TableViewCellPtr StartupView::cellNamed(const std::string& outlet) const {
    const std::pair<const char*, TableViewCellPtr> all[] = {
        {"welcomeCell", welcomeCell}, {"aboutCell", aboutCell}, {"otherSoftwareCell", otherSoftwareCell},
        {"getEffectsPackCell", getEffectsPackCell}, {"downloadMusicCell", downloadMusicCell},
        {"startWiFiPartyCell", startWiFiPartyCell}, {"tutorialCell", tutorialCell}, {"websiteLink", websiteLink},
        {"shareMusicCell", shareMusicCell}};
    for (auto& [name, cell] : all)
        if (outlet == name) return cell;
    return nullptr;
}

// The reverse of cellNamed, matching by identity. Its names must stay in step with the table
// there: a cell missing from either list gives "", and a tap on it then does nothing.
std::string StartupView::outletOfCell(const TableViewCell* cell) const {
    for (const char* name : {"welcomeCell", "aboutCell", "otherSoftwareCell", "getEffectsPackCell", "downloadMusicCell",
                             "startWiFiPartyCell", "tutorialCell", "websiteLink", "shareMusicCell"})
        if (cell && cellNamed(name).get() == cell) return name;
    return "";
}

void StartupView::viewDidLoad() {
    int brand = UserData::getProductBrandID();
    // The cast leaves the background alone if the view with this tag is not an image view.
    if (View* v = view()->viewWithTag(124))
        if (auto* iv = dynamic_cast<ImageView*>(v)) iv->setImage(Image::imageNamed(backgroundImageNameForBrand(brand, true)));
    std::string name = Utils().albumOrAppName();
    if (!name.empty()) {
        // The tab keeps its own label.
        auto* nav = navigationController();
        std::string before = nav ? nav->title() : "";
        setTitle(name);
        if (nav) nav->setTitle(before);
    }
    if (tableView_) {
        tableView_->setDataSource(this);
        tableView_->setDelegate(this);
    }
    startObserving();
    initCells();
    if (tableView_) tableView_->reloadData();
}

// viewDidLoad registers the observers again if the view is loaded once more.
void StartupView::viewDidUnload() { NotificationCenter::defaultCenter().removeObserver(this); }

void StartupView::viewWillAppear(bool) { Application::shared().setStatusBarOrientation(orientation::Portrait); }

// Drops earlier registrations first, so a second viewDidLoad does not make one notification
// rebuild the list twice. The track notifications are tied to the playlists object, while the
// effects-pack one names no sender.
void StartupView::startObserving() {
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(this);
    center.addObserver(this, "effectsPackDownloadComplete", nullptr, [this](const Notification&) { initReloadAndReturnToRoot(true); });
    auto library = QuorvaneAppDelegate::playlists();
    auto refresh = [this](const Notification&) {
        initCells();
        if (tableView_) tableView_->reloadData();
    };
    center.addObserver(this, "trackAdded", library.get(), refresh);
    center.addObserver(this, "trackDeleted", library.get(), refresh);
}

// Rebuilds the rows from nothing. Since some cells are put in front, the order of calls is not the
// order on screen: online, with every feature on, no music, no effects pack and a brand other than
// 6 or 15, the result is welcome, download, effects pack, share, party, tutorial, other software,
// about. Unconnected cells are skipped.
void StartupView::initCells() {
    bool online = NetworkStatus::sharedNetworkStatus().canConnectToInternet();
    arrCells.clear();
    auto append = [this](const TableViewCellPtr& c) {
        if (c) arrCells.push_back(c);
    };
    auto insertFirst = [this](const TableViewCellPtr& c) {
        if (c) arrCells.insert(arrCells.begin(), c);
    };
    if (MediaItemImporter::canImportiPodTracks()) append(shareMusicCell);
    if (ShareMusicServerInfo::featureEnabled()) append(startWiFiPartyCell);
    // Offline, the list ends here with at most the share and party rows; the rows below are
    // offered only online.
    if (!online) return;
    append(tutorialCell);
    append(otherSoftwareCell);
    if (!UserData::userData()->isEffectsPackInstalled() && getEffectsPackCell) {
        // The cell's button and label are found by tags 1 and 2. A missing bundle value counts as
        // empty, which leaves the button reading "Get the ".
        if (View* b = getEffectsPackCell->viewWithTag(1))
            if (auto* button = dynamic_cast<Button*>(b))
                button->setTitle("Get the " + bundle::infoValue("EffectsPackName").stringOr(""));
        if (View* l = getEffectsPackCell->viewWithTag(2))
            if (auto* label = dynamic_cast<Label*>(l)) label->setText(bundle::infoValue("EffectsPackDescription").stringOr(""));
        insertFirst(getEffectsPackCell);
    }
    int brand = UserData::getProductBrandID();
    if (brand == 15) {
        append(websiteLink);
        append(aboutCell);
    } else {
        append(aboutCell);
        // Brand 6 gets neither the download row nor the welcome row, and about stays last.
        if (brand == 6) return;
    }
    insertFirst(downloadMusicCell);
    // Inserted after the download cell so that it lands above it, at the very top.
    if (!UserData::userData()->gotAnyMusic() && welcomeCell) {
        welcomeCell->updateCopy();
        insertFirst(welcomeCell);
    }
}

// When an effects-pack download ends, this runs with true: the list is refreshed first, then the
// screens pushed over the menu are popped.
void StartupView::initReloadAndReturnToRoot(bool returnToRoot) {
    initCells();
    if (tableView_) tableView_->reloadData();
    if (returnToRoot)
        if (auto* nav = navigationController()) nav->popToRootViewControllerAnimated(true);
}

// A row outside the list gives null instead of reading past the end; the tap handlers below skip a
// null cell.
TableViewCellPtr StartupView::cellForRowAtIndexPath(TableView&, IndexPath ip) {
    return ip.row >= 0 && ip.row < int(arrCells.size()) ? arrCells[size_t(ip.row)] : nullptr;
}

// Each cell keeps the height it has in its own bounds; a row without a cell gives -1.
double StartupView::heightForRowAtIndexPath(TableView&, IndexPath ip) {
    auto cell = cellForRowAtIndexPath(*tableView_, ip);
    return cell ? cell->bounds().size.height : -1;
}

void StartupView::didSelectRowAtIndexPath(TableView& t, IndexPath ip) {
    t.deselectRowAtIndexPath(ip, true);
    if (auto cell = cellForRowAtIndexPath(t, ip)) performCellAction(cell);
}

void StartupView::accessoryButtonTappedForRowWithIndexPath(TableView& t, IndexPath ip) {
    if (auto cell = cellForRowAtIndexPath(t, ip)) performCellAccessoryAction(cell);
}

// A cell without a known outlet has the name "" and matches no branch. Welcome and download lead
// to the same action.
void StartupView::performCellAction(const TableViewCellPtr& cell) {
    std::string name = outletOfCell(cell.get());
    if (name == "welcomeCell" || name == "downloadMusicCell") onDownloadTracksButtonTouched();
    else if (name == "getEffectsPackCell") onGetEffectsPackButtonTouched();
    else if (name == "shareMusicCell") onShareMusicTapped();
    else if (name == "startWiFiPartyCell") onStartWiFiPartyTapped();
    else if (name == "tutorialCell") tutorialTouched();
    else if (name == "otherSoftwareCell") showOtherSoftwareInfo();
    else if (name == "websiteLink") Application::shared().openURL(webpages::mediaBrandWebsiteUrl());
    else if (name == "aboutCell") showAbout();
}

// Here the welcome, party and web site cells have no branch, so a tap on their accessory does
// nothing.
void StartupView::performCellAccessoryAction(const TableViewCellPtr& cell) {
    std::string name = outletOfCell(cell.get());
    if (name == "downloadMusicCell") onDownloadTracksButtonTouched();
    else if (name == "getEffectsPackCell") downloadEffects();
    else if (name == "shareMusicCell") onShareMusicTapped();
    else if (name == "tutorialCell") tutorialTouched();
    else if (name == "otherSoftwareCell") showOtherSoftwareInfo();
    else if (name == "aboutCell") showAbout();
}

// Does nothing when the screen is not inside a navigation controller.
void StartupView::push(const ViewControllerPtr& vc) {
    if (auto* nav = navigationController()) nav->pushViewController(vc, true);
}

void StartupView::offlineAlert(const std::string& message) { appUtils().showAlert("No Internet Connection", message); }

void StartupView::closeButtonTouched() {
    if (auto* d = QuorvaneAppDelegate::appDelegate()) d->onLetsGo();
}

void StartupView::onDownloadTracksButtonTouched() {
    if (auto* d = QuorvaneAppDelegate::appDelegate()) d->selectPlaylistsAndDownload(true);
}

void StartupView::onGetEffectsPackButtonTouched() { downloadEffects(); }

// The same controller is pushed on each later tap, so it is created only once.
void StartupView::downloadEffects() {
    if (!effectsPackDownloader) effectsPackDownloader = shellScreens().effectsPack();
    push(effectsPackDownloader);
}

void StartupView::onShareMusicTapped() {
    if (!sendNavController) sendNavController = shellScreens().partyGuest();
    presentModalViewController(sendNavController, true);
}

void StartupView::onStartWiFiPartyTapped() {
    if (!startPartyNavController) startPartyNavController = shellScreens().party();
    presentModalViewController(startPartyNavController, true);
}

// The network is checked again at the tap, because the row may have been listed while online and
// losing the connection does not rebuild the list.
void StartupView::tutorialTouched() {
    if (!NetworkStatus::sharedNetworkStatus().canConnectToInternet()) {
        offlineAlert("Please connect to the Internet and try again.");
        return;
    }
    if (!tutorialVC) tutorialVC = std::make_shared<TutorialVC>();
    push(tutorialVC);
}

void StartupView::showOtherSoftwareInfo() {
    if (!NetworkStatus::sharedNetworkStatus().canConnectToInternet()) {
        offlineAlert("Please connect to the Internet and try again.");
        return;
    }
    if (!harnwickInfo) harnwickInfo = std::make_shared<HarnwickInfo>();
    push(harnwickInfo);
}

// The delegate is set once, on creation; through it the about screen reaches showMusicCredits and
// displayWebPage.
void StartupView::showAbout() {
    if (!aboutViewController) {
        aboutViewController = std::make_shared<AboutView>();
        aboutViewController->setDelegate(this);
    }
    push(aboutViewController);
}

// Must run before webViewController is used, since it creates it. The push is skipped when the web
// view is already on top, so a second page reuses it instead of stacking it twice.
void StartupView::prepareWebview() {
    if (!webViewController) webViewController = std::make_shared<WebViewController>();
    auto* nav = navigationController();
    if (nav && nav->topViewController() != webViewController.get()) push(webViewController);
}

void StartupView::showMusicCredits() {
    prepareWebview();
    webViewController->showMusicCredits();
}

void StartupView::displayWebPage(const std::string& url) {
    // Tested before prepareWebview, so that offline the user gets the alert and no web screen is
    // pushed.
    if (!NetworkStatus::sharedNetworkStatus().canConnectToInternet()) {
        offlineAlert("You need an Internet connection to use this feature");
        return;
    }
    prepareWebview();
    webViewController->navigate(url);
}
