// iPadNavigationController: the one navigation controller of the iPad interface. Its root is the
// main menu; at most one other screen (a mixer screen or a web page) is on the stack above it. The
// big screens are made on first use and kept for the rest of the process; the music and video
// libraries show over its view instead of being pushed.
//
// Main thread only.
#pragma once

#include <memory>

#include "platform/ui/ViewController.h"

class MainMenuViewController;

class iPadNavigationController : public platform::NavigationController {
public:
    iPadNavigationController();
    std::string className() const override { return "iPadNavigationController"; }

    std::shared_ptr<MainMenuViewController> mainMenuViewController() const { return mainMenuViewController_; }
    void setMainMenuViewController(std::shared_ptr<MainMenuViewController> menu);
    platform::ViewControllerPtr proDJViewController() const { return proDJViewController_; }
    platform::ViewControllerPtr autoDJViewController() const { return autoDJViewController_; }

    void showProDJScreen(bool animated);
    void showAutoDJScreen(bool animated);
    // deck: 0 or 1, or 1000 for no deck.
    void showMusicLibrary(int deck);
    void showVideoLibrary();
    platform::ViewControllerPtr getDownloadsViewController();
    platform::ViewControllerPtr getSettingsViewController();
    platform::ViewControllerPtr getSamplesViewController();
    platform::ViewControllerPtr getVlibViewController();
    platform::ViewControllerPtr getLibrayViewController();
    // The screen shown over the navigation controller's view (a library), or null.
    platform::ViewControllerPtr overlay() const { return overlay_; }
    void hideOverlay();

    void viewDidLoad() override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int o) const override;

private:
    void showMixerScreen(const platform::ViewControllerPtr& screen, bool animated);
    void showOverlay(const platform::ViewControllerPtr& screen);
    std::shared_ptr<MainMenuViewController> mainMenuViewController_;
    platform::ViewControllerPtr autoDJViewController_, proDJViewController_, downloadsViewController_,
        mediaLibraryViewController_, settingsViewController_, samplesViewController_, vlibViewController_;
    platform::ViewControllerPtr overlay_;
};
