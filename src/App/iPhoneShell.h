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

class iPhoneMixerNavController : public platform::NavigationController {
public:
    iPhoneMixerNavController();
    std::string className() const override { return "iPhoneMixerNavController"; }
    // The two-turntable surface mixer; from the landscape mixer it pops back to it.
    void showSurfaceMixerAnimated(bool animated);
    // The landscape mixer, pushed over the surface mixer when that one is shown.
    void showLandscapeMixerAnimated(bool animated);
    platform::ViewControllerPtr surfaceMixer() const { return surface_; }
    platform::ViewControllerPtr landscapeMixer() const { return landscape_; }

private:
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
