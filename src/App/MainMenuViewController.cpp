/*
 * Runs the iPad's start menu: it binds layout outlets and actions, adapts the screen to the
 * product edition, and opens the tools behind the buttons. viewDidLoad() reads the edition and
 * does the one-time setup; viewWillAppear() refreshes what depends on the user's music and
 * installed effects, and listens for mixer updates until viewWillDisappear(). After a change of
 * button visibility, restackMenuButtons() closes the gaps in the column. Popover actions obtain a
 * screen, compute an anchor in this view's coordinates and go through presentIn(), which reuses a
 * single popover. Full-screen actions go to the navigation controller instead.
 */
#include "App/MainMenuViewController.h"

#include "App/AboutView.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "App/WebPages.h"
#include "App/iPadNavigationController.h"
#include "App/iPodImporterViewController.h"
#include "EarphoneCueing/RemoteHeadphones.h"
#include "Library/DummyTurntableChannel.h"
#include "Library/MediaItemImporter.h"
#include "Library/ShareMusicServerInfo.h"
#include "Mixer/TurntableController.h"
#include "Networking/EffectsPackDownloader.h"
#include "Support/AppUtils.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Layout.h"

using namespace platform;

namespace {
// Length of the dummy channel behind the demonstration turntable, which plays only while the user
// has no music.
constexpr double kDemoTurntableDurationSec = 30.0;
// The two headline labels of edition 15, where the other editions show the demonstration turntable.
constexpr int kHeadlineTagTop = 541;
constexpr int kHeadlineTagBottom = 542;
// This tag and the three below must match the layout. anchorInPanel() looks for the anchors inside
// the view with this tag when it exists.
constexpr int kButtonPanelTag = 10;
constexpr int kDownloadsAnchorTag = 9;
constexpr int kShareMusicAnchorTag = 43;
constexpr int kHostPartyAnchorTag = 44;

}  // namespace

MainMenuViewController::MainMenuViewController() : ViewController("MainMenuViewController") {
    // The strings are the names the layout connects to, so renaming a field does not require
    // changing its string, but changing a string breaks the connection.
    addOutlet("musicPlayerButton", musicPlayerButton);
    addOutlet("kelvoraButton", kelvoraButton);
    addOutlet("videosButton", videosButton);
    addOutlet("downloadSongsButton", downloadSongsButton);
    addOutlet("musicLibraryButton", musicLibraryButton);
    addOutlet("addSongsFromDesktopButton", addSongsFromDesktopButton);
    addOutlet("useAsHeadphonesButton", useAsHeadphonesButton);
    addOutlet("websiteButton", websiteButton);
    addOutlet("aboutButton", aboutButton);
    addOutlet("tutorialButton", tutorialButton);
    addOutlet("startWifiPartyButton", startWifiPartyButton);
    addOutlet("joinWifiPartyButton", joinWifiPartyButton);
    addOutlet("clipwaveLoungeButton", clipwaveLoungeButton);
    addOutlet("addYourOwnSongsButton", addYourOwnSongsButton);
    addOutlet("getEffectsButton", getEffectsButton);
    addOutlet("featuresLabel", featuresLabel);
    // Bound to the placeholder, not to turntable_, which later holds the controller loaded into
    // its place.
    addOutlet("turntable", turntablePlaceholder);
    addAction("onKelvoraButtonTapped", [this] { onKelvoraButtonTapped(); });
    addAction("onSimpleDJButtonTapped", [this] { onSimpleDJButtonTapped(); });
    addAction("onShowMusicLibraryButtonTapped", [this] { onShowMusicLibraryButtonTapped(); });
    addAction("onShowVideoLibraryButtonTapped", [this] { onShowVideoLibraryButtonTapped(); });
    addAction("onDownloadSongsButtonTapped", [this] { onDownloadSongsButtonTapped(); });
    addAction("onAddSongsFromDesktopButtonTapped", [this] { onAddSongsFromDesktopButtonTapped(); });
    addAction("onHeadphonesModeButtonTapped", [this] { onHeadphonesModeButtonTapped(); });
    addAction("onShareMusicTapped", [this] { onShareMusicTapped(); });
    addAction("onHostWiFiPartyTapped", [this] { onHostWiFiPartyTapped(); });
    addAction("onAboutTapped", [this] { onAboutTapped(); });
    addAction("onTutorialTapped", [this] { onTutorialTapped(); });
    addAction("onVideosTapped", [this] { onVideosTapped(); });
    addAction("browseKelvoraWebsite", [this] { browseKelvoraWebsite(); });
    addAction("displayEffectsDownloaderScreen", [this] { displayEffectsDownloaderScreen(); });
}

// The handlers capture a bare this, so the registrations must end with the object.
MainMenuViewController::~MainMenuViewController() { NotificationCenter::defaultCenter().removeObserver(this); }

// Finds a button by its outlet name. The table holds the addresses of the fields, so it reads
// their current values; an unknown name and an unconnected outlet both give null.
Button* MainMenuViewController::button(const std::string& outlet) const {
    const std::pair<const char*, const std::shared_ptr<Button>*> all[] = {
        {"musicPlayerButton", &musicPlayerButton}, {"kelvoraButton", &kelvoraButton}, {"videosButton", &videosButton},
        {"downloadSongsButton", &downloadSongsButton}, {"musicLibraryButton", &musicLibraryButton},
        {"addSongsFromDesktopButton", &addSongsFromDesktopButton}, {"useAsHeadphonesButton", &useAsHeadphonesButton},
        {"websiteButton", &websiteButton}, {"aboutButton", &aboutButton}, {"tutorialButton", &tutorialButton},
        {"startWifiPartyButton", &startWifiPartyButton}, {"joinWifiPartyButton", &joinWifiPartyButton},
        {"clipwaveLoungeButton", &clipwaveLoungeButton}, {"addYourOwnSongsButton", &addYourOwnSongsButton},
        {"getEffectsButton", &getEffectsButton}};
    for (auto& [name, field] : all)
        if (outlet == name) return field->get();
    return nullptr;
}

bool MainMenuViewController::shouldAutorotateToInterfaceOrientation(int o) const { return orientation::isLandscape(o); }

void MainMenuViewController::viewDidLoad() {
    view()->setAutoresizesSubviews(true);
    view()->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
    // The view can load again after viewDidUnload(). The flag prevents a second registration, and
    // stopObserving() clears it so that a reload registers anew.
    if (!registeredNotifications_) {
        NotificationCenter::defaultCenter().addObserver(this, "effectsPackDownloadComplete", nullptr,
                                                        [this](const Notification&) { onEffectsDownloadDone(); });
        registeredNotifications_ = true;
    }
    setTitle("Main Menu");
    // Kept in a field because viewWillAppear() and viewWillDisappear() branch on it too.
    idBrand_ = UserData::getProductBrandID();
    // Skips null buttons and buttons without a title label, so the lists below may name outlets
    // that a layout lacks. The new font changes the title's size, hence the request for layout.
    auto setTitleFont = [](const Font& font, std::initializer_list<Button*> buttons) {
        for (Button* b : buttons)
            if (b && b->titleLabel()) {
                b->titleLabel()->setFont(font);
                b->setNeedsLayout();
            }
    };
    if (idBrand_ != 15 && idBrand_ != 16) {
        Font large = Font::fontWithName("HelveticaInseratCyr-Upright", 30);
        Font small = Font::fontWithName("HelveticaInseratCyr-Upright", 18);
        setTitleFont(large, {downloadSongsButton.get(), kelvoraButton.get(), musicPlayerButton.get(),
                             musicLibraryButton.get(), addYourOwnSongsButton.get(), getEffectsButton.get(),
                             clipwaveLoungeButton.get(), startWifiPartyButton.get(), joinWifiPartyButton.get()});
        if (featuresLabel) featuresLabel->setFont(large);
        setTitleFont(small, {aboutButton.get(), websiteButton.get(), videosButton.get(), useAsHeadphonesButton.get(),
                             tutorialButton.get()});
        dummyChannel_ = DummyTurntableChannel::initWithTotalDuration(kDemoTurntableDurationSec);
        // The loader receives the address of this local copy and can put the turntable in it. On
        // success the copy is cast back to the controller type, which gives null if it holds
        // something else.
        std::shared_ptr<View> slot = turntablePlaceholder;
        if (slot && TurntableController::getTurntableFromNib("Turntable~iPad", dummyChannel_, &slot)) {
            turntable_ = std::dynamic_pointer_cast<TurntableController>(slot);
            if (turntable_) turntable_->setDrawShadow(true);
        }
        // Let go whether or not the turntable loaded, so this object no longer holds on to the
        // placeholder.
        turntablePlaceholder.reset();
    } else if (idBrand_ == 15) {
        // This edition shows a headline of its own where the turntable would be, and sets the
        // large buttons in a condensed black face.
        Font headline = Font::fontWithName("HelveticaLT-Condensed-Black", 39);
        Font large = Font::fontWithName("Helvetica LT CondensedBlack", 25);
        // The cast covers both a missing tag and a view of another class; either is skipped.
        for (int tag : {kHeadlineTagTop, kHeadlineTagBottom})
            if (auto* label = dynamic_cast<Label*>(view()->viewWithTag(tag))) {
                label->setFont(headline);
                label->setHidden(false);
            }
        setTitleFont(large, {downloadSongsButton.get(), kelvoraButton.get(), musicPlayerButton.get(),
                             musicLibraryButton.get(), addYourOwnSongsButton.get(), getEffectsButton.get(),
                             clipwaveLoungeButton.get(), startWifiPartyButton.get(), joinWifiPartyButton.get()});
        if (turntablePlaceholder) turntablePlaceholder->setHidden(true);
    } else if (turntablePlaceholder) {
        // Edition 16: the layout's own faces and no turntable; its place stays empty.
        turntablePlaceholder->setHidden(true);
    }
    if (startWifiPartyButton) startWifiPartyButton->setHidden(!ShareMusicServerInfo::featureEnabled());
    if (joinWifiPartyButton) joinWifiPartyButton->setHidden(!MediaItemImporter::canImportiPodTracks());
    // Has to follow the two visibility changes above, since the stacking reads the hidden flags.
    restackMenuButtons();
    // Lets the next viewDidAppear() offer downloads once more after a reload.
    downloadsPopoverDisplayed_ = false;
}

// Moves the visible rows of the column together. Each row is placed at the running y, which
// advances only past a row that is shown. With three rows and the second hidden, they get y = 0,
// 62 and 62, and a fourth would get 124.
void MainMenuViewController::restackMenuButtons() {
    View* column = musicLibraryButton ? musicLibraryButton->superview() : nullptr;
    if (!column) return;
    // The layout positions are recorded once, before any frame moves. Current frames would not do:
    // after a pass, a hidden row has the same y as the shown row after it, and the two would be
    // merged into one.
    if (menuRowY_.empty())
        for (const auto& v : column->subviews()) menuRowY_[v.get()] = v->frame().y();
    // The rows by their place in the layout; a row is a button and the views beside it.
    std::map<double, std::vector<View*>> rows;
    // Views that were not in the column at the first pass have no recorded row and are left alone.
    // Views form one row only if their recorded y is exactly equal, and the map's ordering yields
    // the rows from top to bottom.
    for (const auto& v : column->subviews())
        if (auto it = menuRowY_.find(v.get()); it != menuRowY_.end()) rows[it->second].push_back(v.get());
    const double step = 62;
    double y = 0;
    for (auto& [layoutY, views] : rows) {
        bool shown = false;
        // One visible button is enough to keep a row.
        for (View* v : views)
            if (dynamic_cast<Button*>(v) && !v->isHidden()) shown = true;
        for (View* v : views) {
            Rect f = v->frame();
            v->setFrame(Rect(f.x(), y, f.width(), f.height()));
            // Labels and pictures follow their row. Buttons are left out because their hidden
            // flags are the input here; hiding them would change the result of the next pass.
            if (!dynamic_cast<Button*>(v)) v->setHidden(!shown);
        }
        if (shown) y += step;
    }
}

// Removes the registrations and clears both flags together. A flag left set would keep
// viewDidLoad() or viewWillAppear() from registering again.
void MainMenuViewController::stopObserving() {
    NotificationCenter::defaultCenter().removeObserver(this);
    registeredNotifications_ = false;
    observingUpdates_ = false;
}

void MainMenuViewController::viewDidUnload() {
    stopObserving();
    turntable_.reset();
    dummyChannel_.reset();
}

void MainMenuViewController::viewWillAppear(bool) {
    // The pack may have been installed since the last appearance, so the button is checked again
    // and the column stacked after it.
    if (getEffectsButton) getEffectsButton->setHidden(UserData::userData()->isEffectsPackInstalled());
    restackMenuButtons();
    if (auto* nav = navigationController()) nav->setNavigationBarHidden(true);
    if (auto* d = QuorvaneAppDelegate::appDelegate()) d->initializeMusicMixerAsync(true);
    bool anyMusic = UserData::userData()->gotAnyMusic();
    if (startupMode_) {
        // Cleared first, so only the first appearance can jump to the Pro DJ screen. Without music
        // the user stays on the menu, and viewDidAppear() offers downloads.
        startupMode_ = false;
        if (anyMusic)
            if (auto* nav = dynamic_cast<iPadNavigationController*>(navigationController())) nav->showProDJScreen(false);
    }
    // Edition 15 shows no turntable and needs no mixer updates. Edition 16 does register, but its
    // turntable_ stays null and the callback then does nothing.
    if (idBrand_ != 15) {
        // Guards against a second registration if the view appears twice without disappearing in
        // between.
        if (!observingUpdates_) {
            NotificationCenter::defaultCenter().addObserver(this, "updateMixerUI", nullptr,
                                                            [this](const Notification&) { updateUICallback(); });
            observingUpdates_ = true;
        }
        // The demonstration runs only for a user without music: the channel plays and the
        // turntable spins. Once there is music, both stop at the next appearance.
        if (dummyChannel_) dummyChannel_->play(!anyMusic);
        if (turntable_) {
            if (anyMusic) turntable_->stopRotation();
            else turntable_->rotateAt45RPM();
            turntable_->update();
        }
    }
}

void MainMenuViewController::viewDidAppear(bool) {
    // The offer is made at most once per load of the view. The flag is set even when there is
    // music, so coming back to the menu later does not open the popover.
    if (downloadsPopoverDisplayed_) return;
    downloadsPopoverDisplayed_ = true;
    if (!UserData::userData()->gotAnyMusic()) onDownloadSongsButtonTapped();
}

void MainMenuViewController::viewWillDisappear(bool) {
    // Mirrors the condition for registering in viewWillAppear(). Only the mixer observer is
    // removed; the one for the effects download stays, so a download that finishes while another
    // screen is in front is still handled.
    if (idBrand_ != 15 && observingUpdates_) {
        NotificationCenter::defaultCenter().removeObserver(this, "updateMixerUI");
        observingUpdates_ = false;
    }
}

void MainMenuViewController::onEffectsDownloadDone() {
    // Only the menu's own download is answered here (the notification's object is not read).
    auto downloader = std::dynamic_pointer_cast<EffectsPackDownloader>(effectsPackDownloader_);
    if (!downloader) return;
    bool completed = downloader->downloadCompleted();
    if (!completed) appUtils().showAlert("Problem Downloading Effects", "Failed to download the effects pack, please try again later.");
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
    // A successful installation hides the button, which leaves a gap for the restacking below to
    // close.
    if (getEffectsButton) getEffectsButton->setHidden(UserData::userData()->isEffectsPackInstalled());
    restackMenuButtons();
    if (completed)
        appUtils().showAlert("Effects Installed",
                          "To access your new sound effects, tap the Samples button in the Mixer screen or in the Pro DJ screen");
}

void MainMenuViewController::updateUICallback() {
    if (turntable_) turntable_->update();
}

// --- Popovers ---------------------------------------------------------------------------------------

std::shared_ptr<PopoverController> MainMenuViewController::getPopoverController(const ViewControllerPtr& content) {
    // The single popover is dismissed before its content is swapped, so two tools are not shown in
    // it at once.
    if (popover_) {
        if (popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
        popover_->setContentViewController(content);
    } else {
        popover_ = std::make_shared<PopoverController>(content);
    }
    return popover_;
}

// Gives a control's rectangle in this view's coordinates, however deeply the control is nested. A
// missing control yields a one-point square at the origin, so the popover still has something to
// point at.
Rect MainMenuViewController::anchorOf(View* control) {
    if (!control) return Rect(0, 0, 1, 1);
    return control->convertRectToView(control->bounds(), view().get());
}

Rect MainMenuViewController::anchorInPanel(int tag) {
    View* panel = view()->viewWithTag(kButtonPanelTag);
    // When the panel exists, only the panel is searched; the whole view is searched only in its
    // absence.
    View* anchor = panel ? panel->viewWithTag(tag) : view()->viewWithTag(tag);
    if (!anchor) return Rect(0, 0, 1, 1);
    Rect r = anchor->frame();
    // A frame is relative to its superview, so an anchor directly in the panel is shifted by the
    // panel's origin. With the panel at (100, 200), an anchor at (10, 20) becomes (110, 220).
    if (panel && anchor->superview() == panel) {
        r.origin.x += panel->frame().origin.x;
        r.origin.y += panel->frame().origin.y;
    }
    return r;
}

// Returns a bottom margin that keeps a popover above the row of the About button. No margin
// applies when that button is missing or hidden, or when the view is not in a window.
EdgeInsets MainMenuViewController::popoverMarginsFor(const Rect& anchor) {
    View* row = aboutButton.get();
    Window* window = view()->window();
    if (!row || row->isHidden() || !window) return {};
    // The gap the popovers keep from the screen's edge, kept from the row too.
    constexpr double kGap = 8;
    const Rect inView = row->convertRectToView(row->bounds(), view().get());
    // An anchor that reaches into the row or lies below it would conflict with the margin, so it
    // gets none.
    if (anchor.maxY() > inView.minY()) return {};
    const Rect inWindow = row->convertRectToView(row->bounds(), window);
    // Measured in window coordinates, from the window's bottom edge to the row's top plus the gap.
    // In a window 768 points high with the row at 700, the margin is 768 - 700 + 8 = 76. The lower
    // limit of zero covers a row that lies beyond the window's edge.
    return EdgeInsets(0, 0, std::max(0.0, window->bounds().maxY() - inWindow.minY() + kGap), 0);
}

// The common path for the menu's popovers. Size and margins are set before presenting so that the
// first placement already respects them. Null content is ignored and leaves an open popover alone.
void MainMenuViewController::presentIn(const ViewControllerPtr& content, Size size, const Rect& anchor, unsigned arrows) {
    if (!content) return;
    auto p = getPopoverController(content);
    p->setPopoverContentSize(size);
    p->setPopoverLayoutMargins(popoverMarginsFor(anchor));
    p->presentFromRect(anchor, view().get(), arrows, true);
}

void MainMenuViewController::onDownloadSongsButtonTapped() {
    if (!appUtils().canConnectToInternetVerbose()) return;
    auto* nav = dynamic_cast<iPadNavigationController*>(navigationController());
    ViewControllerPtr downloads = nav ? nav->getDownloadsViewController() : shellScreens().downloads();
    // The downloads screen is shared and may still sit in the library browser or in an earlier
    // popover's container. It has to leave that parent before the new navigation controller takes
    // it.
    if (downloads->parentViewController()) downloads->removeFromParentViewController();
    auto holder = std::make_shared<NavigationController>(downloads);
    holder->setNavigationBarHidden(false);
    presentIn(holder, Size(320, 470), anchorInPanel(kDownloadsAnchorTag), ArrowAny);
}

void MainMenuViewController::presentImporter() {
    if (!iPodImporter_) return;
    // Set again at each showing, so the screen reports its closing to this menu even if it was
    // made earlier.
    if (auto* importer = dynamic_cast<iPodImporterViewController*>(iPodImporter_.get())) importer->setDelegate(this);
    Rect anchor = addYourOwnSongsButton ? anchorOf(addYourOwnSongsButton.get()) : anchorInPanel(kDownloadsAnchorTag);
    // Comes before the importer is handed the popover, because popover_ may be created only in
    // this call.
    presentIn(iPodImporter_, Size(320, 460), anchor, ArrowAny);
    // The picker takes the popover's place while it is shown.
    if (auto* importer = dynamic_cast<iPodImporterViewController*>(iPodImporter_.get())) importer->setPopover(popover_);
}

// A new import screen for each choice: the music library's picker ("Your iPad"), or the audio
// files the user copied into the documents folder ("Your Desktop"). Imports still running are
// shown by the screen that holds them, or a new one made for them.
void MainMenuViewController::importIpodLibFiles() {
    iPodImporter_ = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", this);
    presentImporter();
}

void MainMenuViewController::importSharedFiles() {
    // The list of copied files is read at this moment, so files added since the last import are
    // included.
    iPodImporter_ = iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", this,
                                                                              appUtils().getUserAddedMusicFiles());
    presentImporter();
}

void MainMenuViewController::onAddSongsFromDesktopButtonTapped() {
    // A second tap on the button while its popover is open closes it.
    if (iPodImporter_ && popover_ && popover_->isPopoverVisible() && popover_->contentViewController() == iPodImporter_) {
        popover_->dismissPopoverAnimated(true);
        return;
    }
    if (iPodImporterViewController::anyImportsInProgress()) {
        // Running imports come before any new choice. The importer already held is shown again,
        // and a new one is made for the sessions only when none is held.
        if (!iPodImporter_) iPodImporter_ = iPodImporterViewController::importerForSessionsInProgressWithDelegate(this);
        presentImporter();
        return;
    }
    // Where tracks cannot be taken from the device's library, only the copied files remain, so the
    // question is skipped.
    if (!iPodImporterViewController::canImportiPodTracks()) {
        importSharedFiles();
        return;
    }
    // Made once and shown again later. The order of the two titles matters:
    // alertViewClickedButtonAtIndex() reads index 0 as the iPad and 1 as the desktop.
    if (!chooseImportMethod_)
        chooseImportMethod_ = std::make_shared<AlertView>("Mix your own music", "Add songs from:", this, "",
                                                          std::vector<std::string>{"Your iPad", "Your Desktop"});
    chooseImportMethod_->show();
}

void MainMenuViewController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
    // Answers only the import question; other alerts and other indexes have no effect.
    if (&alert != chooseImportMethod_.get()) return;
    if (index == 0) importIpodLibFiles();
    else if (index == 1) importSharedFiles();
}

// The reason is not used: every way of closing takes the popover down.
bool MainMenuViewController::iPodImporterClosedWithReason(int) {
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
    return true;
}

void MainMenuViewController::onShareMusicTapped() {
    // Made at the first tap and kept, so a later tap shows the same screen again.
    if (!sendNavController_) sendNavController_ = shellScreens().partyGuest();
    presentIn(sendNavController_, Size(320, 480), anchorInPanel(kShareMusicAnchorTag), ArrowRight);
}

void MainMenuViewController::onHostWiFiPartyTapped() {
    if (!startPartyNavController_) startPartyNavController_ = shellScreens().party();
    presentIn(startPartyNavController_, Size(320, 480), anchorInPanel(kHostPartyAnchorTag), ArrowRight);
}

void MainMenuViewController::onAboutTapped() {
    // The background and the delegate are set up once, and the same view is shown at each later
    // tap.
    if (!aboutView_) {
        aboutView_ = std::make_shared<AboutView>();
        aboutView_->hideBackgroundImage();
        aboutView_->setDelegate(this);
    }
    presentIn(aboutView_, Size(320, 320), anchorOf(aboutButton.get()), ArrowAny);
}

void MainMenuViewController::displayEffectsDownloaderScreen() {
    auto& net = NetworkStatus::sharedNetworkStatus();
    // Two separate checks with their own messages: first the connection as such, then whether the
    // service's host can be reached.
    if (!net.canConnectToInternet()) {
        appUtils().showAlert("No Internet Connection", "Please connect your iPad to the Internet and try again");
        return;
    }
    if (!net.canConnectToHost()) {
        appUtils().showServiceUnreachableAlert();
        return;
    }
    // The stored screen is also what onEffectsDownloadDone() looks at to see whether the menu has
    // a download of its own to report.
    if (!effectsPackDownloader_) effectsPackDownloader_ = shellScreens().effectsPack();
    // The button lies in the menu's column: its frame is moved into the screen's points.
    presentIn(effectsPackDownloader_, Size(320, 440), anchorOf(getEffectsButton.get()), ArrowAny);
}

// --- Other actions -------------------------------------------------------------------------------------

void MainMenuViewController::onKelvoraButtonTapped() {
    // The cast gives null when the menu sits in another kind of navigation controller, and the tap
    // then does nothing. The methods below follow the same pattern.
    if (auto* nav = dynamic_cast<iPadNavigationController*>(navigationController())) nav->showProDJScreen(true);
}

void MainMenuViewController::onSimpleDJButtonTapped() {
    if (auto* nav = dynamic_cast<iPadNavigationController*>(navigationController())) nav->showAutoDJScreen(true);
}

void MainMenuViewController::onShowMusicLibraryButtonTapped() {
    if (auto* nav = dynamic_cast<iPadNavigationController*>(navigationController())) nav->showMusicLibrary(1000);
}

void MainMenuViewController::onShowVideoLibraryButtonTapped() {
    // The demonstration is stopped before the video library opens. viewWillAppear() starts it
    // again when the menu returns and there is still no music.
    if (dummyChannel_) dummyChannel_->play(false);
    if (turntable_) turntable_->stopRotation();
    if (auto* nav = dynamic_cast<iPadNavigationController*>(navigationController())) nav->showVideoLibrary();
}

void MainMenuViewController::onHeadphonesModeButtonTapped() {
    // Only status 2 lets headphones mode start; any other value ends in the alert.
    if (NetworkStatus::sharedNetworkStatus().localWiFiConnectionStatus() != 2) {
        appUtils().showHeadphonesWiFiAlert();
        return;
    }
    Rect anchor = anchorOf(useAsHeadphonesButton.get());
    // The link stops the mixer around headphones mode. Every run has one; a process without it
    // has no headphones mode to start. The button lies in the bottom row, under the button
    // column: a popover above it would cover the column's middle, one on its left covers only
    // the small buttons beside it, whose titles it hides whole, and the column's margin.
    if (auto* link = dynamic_cast<RemoteHeadphones*>(&QuorvaneAppDelegate::appDelegate()->headphones()))
        link->startHeadphonesModeUnder(this, anchor, ArrowRight);
}

// The empty resource name clears the one left in the reused web screen, for example by the credits
// page.
void MainMenuViewController::pushWebPage(const std::string& url, const std::string& linkName) { pushWebScreen(url, linkName, ""); }

void MainMenuViewController::pushWebScreen(const std::string& url, const std::string& title, const std::string& htmlResourceName) {
    // One web screen serves all pages, so address, title and resource name are all set at each
    // use; a value left out would carry over from the page before.
    if (!webViewController_) webViewController_ = std::make_shared<iPadWebViewController>();
    webViewController_->setUrl(url);
    webViewController_->setNewTitle(title);
    webViewController_->setHtmlResourceName(htmlResourceName);
    if (auto* nav = navigationController()) {
        // The web screen may already be on the stack, and pushing it twice must be avoided. The
        // pop is not animated, so only the push is seen to move.
        if (nav->viewControllers().size() > 1) nav->popToRootViewControllerAnimated(false);
        nav->pushViewController(webViewController_, true);
    }
}

void MainMenuViewController::showMusicCredits() {
    // An open popover is closed first, so that it does not stay above the page being pushed.
    if (popover_ && popover_->isPopoverVisible()) popover_->dismissPopoverAnimated(true);
    // The credits have no address: the page is named by its resource instead.
    pushWebScreen("", "Music and software credits", "credits");
}

void MainMenuViewController::onTutorialTapped() {
    // Checked before the page is opened, so a user without a connection gets a message in place of
    // the web screen.
    if (!NetworkStatus::sharedNetworkStatus().canConnectToInternet()) {
        appUtils().showAlert("No Internet Connection", "Please connect to the Internet and try again.");
        return;
    }
    pushWebPage(webpages::tutorialUrl(), "Tutorial");
}

void MainMenuViewController::onVideosTapped() {
    if (appUtils().canConnectToInternetVerbose()) pushWebPage(webpages::demoVideosUrl(), "Demo Videos");
}

// Handed to the system through the application object, so the app's own web screen and navigation
// stack are not touched.
void MainMenuViewController::browseKelvoraWebsite() { Application::shared().openURL(webpages::productWebsiteUrl()); }
