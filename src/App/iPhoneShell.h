// The iPhone shell's containers and small screens: the portrait-only root tab bar
// (RotateableTabViewController), a navigation controller that a layout file gives its root
// (ShellNavigationController), the mixer tab's navigation controller (iPhoneMixerNavController,
// showing the surface and landscape mixers of ShellScreens), the mixer tab's loading screen
// (LoadMixer), the splash screen and the edition-10 age gate (AgeVerificationController).
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Mixer/PortraitMixerVC.h"
#include "Mixer/iPhoneMixerNavigation.h"
#include "platform/ui/Control.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

// The root tab bar of the iPhone: portrait only. A layout gives its tabs in order ("tabs": ["#id",
// ...]) and the selected one ("selectedIndex").
class RotateableTabViewController : public platform::TabBarController {
public:
    RotateableTabViewController() = default;
    std::string className() const override { return "RotateableTabViewController"; }
    bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 1; }
    bool setLayoutProperty(std::string_view key, const platform::Value& value, platform::LayoutContext& context) override;
};

// A navigation controller whose root comes from a layout outlet "rootViewController".
class ShellNavigationController : public platform::NavigationController {
public:
    ShellNavigationController();
    std::string className() const override { return "UINavigationController"; }
};

// The mixer tab's navigation: the portrait mixer is the root and the only screen shown with the tab
// bar and status bar; the surface and landscape mixers are pushed over it (the landscape mixer also
// over the surface mixer, and going back to the surface mixer then pops one screen). Each screen
// is made on first use; a memory warning while the tab is not selected lets go of them (the stack
// keeps what it shows).
class iPhoneMixerNavController : public platform::NavigationController,
                                 public platform::NavigationControllerDelegate,
                                 public iPhoneMixerNavigation {
public:
    iPhoneMixerNavController();
    std::string className() const override { return "iPhoneMixerNavController"; }
    std::shared_ptr<PortraitMixerVC> portraitMixer() override;
    platform::ViewControllerPtr surfaceMixer();
    platform::ViewControllerPtr landscapeMixer();
    void showMixer(const platform::ViewControllerPtr& screen, bool animated);
    void showPortraitMixerAnimated(bool animated) override;
    // The two-turntable surface mixer; from the landscape mixer it pops back to what is under it.
    void showSurfaceMixerAnimated(bool animated) override;
    // The landscape mixer, pushed over the surface mixer when that one is shown.
    void showLandscapeMixerAnimated(bool animated) override;
    void showAppTabBarViewAtIndex(int index);
    void showMainMenu() override { showAppTabBarViewAtIndex(0); }
    void showPlaylists() { showAppTabBarViewAtIndex(1); }
    bool isSelected() const;
    // Whether the screens are held (tests of the memory-warning rule).
    bool holdsScreens() const { return portrait_ || surface_ || landscape_; }

    void willShowViewController(platform::NavigationController& nav, platform::ViewController& vc, bool animated) override;
    void viewWillAppear(bool animated) override;
    void viewDidUnload() override;
    void didReceiveMemoryWarning() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }

private:
    void prepare(const platform::ViewControllerPtr& screen);
    std::shared_ptr<PortraitMixerVC> portrait_;
    platform::ViewControllerPtr surface_, landscape_;
};

class LoadMixer : public platform::ViewController {
public:
    static constexpr double kStartDelaySec = 0.2;
    LoadMixer();
    std::string className() const override { return "LoadMixer"; }
    bool mixerReady() const { return mixerReady_; }
    // Starts the mixer, swaps the mixer navigation controller into the tab and shows the surface
    // mixer; once only.
    void initMixer();
    void viewDidLoad() override;
    void viewDidAppear(bool animated) override;

private:
    bool mixerReady_ = false;
};

class SplashScreen : public platform::ViewController {
public:
    SplashScreen();
    std::string className() const override { return "SplashScreen"; }
    void processingStep(const std::string& text) { updateStatus(text); }
    void progress(double value);
    void updateStatus(const std::string& text);
    void viewDidLoad() override;

private:
    std::shared_ptr<platform::Label> statusLabel;
    std::shared_ptr<platform::ProgressView> progressView;
    std::shared_ptr<platform::ActivityIndicatorView> activityIndicator;
};

// Asks the user to confirm their age; posts "ageVerifed" with itself as object on confirmation.
class AgeVerificationController : public platform::ViewController {
public:
    static constexpr const char* kAgeVerifiedNotification = "ageVerifed";
    AgeVerificationController();
    std::string className() const override { return "AgeVerificationController"; }
    void onConfirm();
};

// The background image of the home menu and the loading screen, by edition.
std::string backgroundImageNameForBrand(int brand, bool homeMenu);
