// MainMenuViewController: the iPad main menu, the root of iPadNavigationController. Large buttons
// open the two mixer screens, the music and video libraries, and popovers for downloads, song
// import, the party, the remote headphones, the effects pack and the About screen. While the
// library is empty a demonstration turntable spins on a fake deck (DummyTurntableChannel).
//
// Every appearance starts the mixer start-up thread (it skips what is done). The first appearance
// after a view load opens the pro DJ screen at once when the library holds a track, else, once the
// menu has appeared, the downloads popover.
//
// Main thread only.
#pragma once

#include <map>
#include <memory>

#include "App/AboutView.h"
#include "App/iPodImporterViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Control.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ViewController.h"

class DummyTurntableChannel;
class TurntableController;
class iPadWebViewController;

class MainMenuViewController : public platform::ViewController, public platform::AlertViewDelegate, public iPodImporterDelegate,
                               public AboutDelegate {
public:
    MainMenuViewController();
    ~MainMenuViewController() override;
    std::string className() const override { return "MainMenuViewController"; }

    // The menu's one popover, given the content (the previous content is dismissed first).
    std::shared_ptr<platform::PopoverController> getPopoverController(const platform::ViewControllerPtr& content);
    std::shared_ptr<platform::PopoverController> popover() const { return popover_; }

    void onKelvoraButtonTapped();
    void onSimpleDJButtonTapped();
    void onShowMusicLibraryButtonTapped();
    void onShowVideoLibraryButtonTapped();
    void onDownloadSongsButtonTapped();
    void onAddSongsFromDesktopButtonTapped();
    void onHeadphonesModeButtonTapped();
    void onShareMusicTapped();
    void onHostWiFiPartyTapped();
    void onAboutTapped();
    void onTutorialTapped();
    void onVideosTapped();
    void browseKelvoraWebsite();
    void displayEffectsDownloaderScreen();
    void presentImporter();
    void importIpodLibFiles();
    void importSharedFiles();
    // The importer reports that it closed (1 done, 2 cancelled, 3 a track went onto a deck).
    bool iPodImporterClosedWithReason(int reason);
    bool iPodImporter(iPodImporterViewController&, int reason) override { return iPodImporterClosedWithReason(reason); }
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;
    void updateUICallback();
    // "effectsPackDownloadComplete": the outcome of the menu's own download.
    void onEffectsDownloadDone();

    std::shared_ptr<DummyTurntableChannel> dummyChannel() const { return dummyChannel_; }
    std::shared_ptr<TurntableController> turntable() const { return turntable_; }
    bool startupMode() const { return startupMode_; }
    bool downloadsPopoverDisplayed() const { return downloadsPopoverDisplayed_; }
    platform::Button* button(const std::string& outlet) const;

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int o) const override;

    // The bundled credits page, in place of the About popover.
    void showMusicCredits() override;

private:
    // The web page screen on the address, or on the bundled page `htmlResourceName` when the address is empty.
    void pushWebScreen(const std::string& url, const std::string& title, const std::string& htmlResourceName);
    void presentIn(const platform::ViewControllerPtr& content, platform::Size size, const platform::Rect& anchor, unsigned arrows);
    platform::Rect anchorInPanel(int tag);
    // A control's rectangle in the screen's points, for a popover to point at (a 1 x 1 corner when
    // the control is missing).
    platform::Rect anchorOf(platform::View* control);
    // The room for a popover pointing at `anchor` (the screen's points): one pointing into the
    // button column stays above the row of small buttons at the bottom, so that it covers none
    // of their titles.
    platform::EdgeInsets popoverMarginsFor(const platform::Rect& anchor);
    // The web page screen on the address; linkName is its title until the page tells its own.
    void pushWebPage(const std::string& url, const std::string& linkName);
    void stopObserving();
    // The column of menu buttons keeps no hole where one is hidden: the shown ones stand one under
    // the other, in the layout's order.
    void restackMenuButtons();

    std::map<const platform::View*, double> menuRowY_;  // each column view's y in the layout
    std::shared_ptr<platform::PopoverController> popover_;
    std::shared_ptr<platform::Button> musicPlayerButton, kelvoraButton, videosButton, downloadSongsButton,
        musicLibraryButton, addSongsFromDesktopButton, useAsHeadphonesButton, websiteButton, aboutButton,
        tutorialButton, startWifiPartyButton, joinWifiPartyButton, clipwaveLoungeButton, addYourOwnSongsButton,
        getEffectsButton;
    std::shared_ptr<platform::Label> featuresLabel;
    std::shared_ptr<platform::View> turntablePlaceholder;
    std::shared_ptr<iPadWebViewController> webViewController_;
    platform::ViewControllerPtr iPodImporter_, effectsPackDownloader_, sendNavController_, startPartyNavController_;
    std::shared_ptr<AboutView> aboutView_;
    std::shared_ptr<platform::AlertView> chooseImportMethod_;
    std::shared_ptr<TurntableController> turntable_;
    std::shared_ptr<DummyTurntableChannel> dummyChannel_;
    // The first appearance shows the pro DJ screen when there is music; a view made again after a
    // memory warning does not.
    bool startupMode_ = true;
    bool registeredNotifications_ = false;
    bool downloadsPopoverDisplayed_ = false;
    bool observingUpdates_ = false;
    int idBrand_ = 0;
};
