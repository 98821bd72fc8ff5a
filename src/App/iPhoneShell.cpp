/*
 * Drives the iPhone shell from the loading screen to the mixers and the tab bar. LoadMixer waits
 * briefly after it appears, then has the application delegate start the mixer and swap
 * iPhoneMixerNavController into the tab. That controller creates the mixer screens lazily, gives
 * them a way back to the main menu, and rearranges its stack so that the portrait mixer stays
 * underneath. Its delegate callback hides or shows the tab bar and status bar to suit the screen
 * coming up. The splash screen and the age gate are small screens that work on their own.
 */
#include "App/iPhoneShell.h"

#include "App/QuorvaneAppDelegate.h"
#include "App/ShellScreens.h"
#include "Support/UserData.h"
#include "platform/foundation/Bundle.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"

using namespace platform;

// The home menu and the loading screen can differ for one brand: 15 gives "Default" on the home
// menu but "bcg" on the loading screen, and 16 gives "Default" only on the home menu, falling
// through to the last name otherwise.
std::string backgroundImageNameForBrand(int brand, bool homeMenu) {
    if (brand == 5) return "bcgart";
    if (brand == 10 || brand == 11) return "bcg";
    if (brand == 15) return homeMenu ? "Default" : "bcg";
    if (brand == 16 && homeMenu) return "Default";
    return "bcg_iphone_no_logo.jpg";
}

// --- Tab bar ------------------------------------------------------------------------------------------

bool RotateableTabViewController::setLayoutProperty(std::string_view key, const Value& value, LayoutContext& ctx) {
    // The list is built completely before it is applied, so one bad reference reports an error and
    // leaves the current tabs alone. True is answered even then, because the key was recognised. A
    // value that is not an array sets an empty list.
    if (key == "tabs") {
        std::vector<ViewControllerPtr> tabs;
        if (const auto* list = value.asArray()) {
            for (const Value& ref : *list) {
                auto vc = std::dynamic_pointer_cast<ViewController>(ctx.resolve(ref));
                if (!vc) {
                    ctx.error("a tab is not a view controller");
                    return true;
                }
                tabs.push_back(vc);
            }
        }
        setViewControllers(tabs);
        return true;
    }
    if (key == "selectedIndex") {
        setSelectedIndex(size_t(value.intOr(0)));
        return true;
    }
    return TabBarController::setLayoutProperty(key, value, ctx);
}

ShellNavigationController::ShellNavigationController() {
    // Null empties the stack, while an object that is not a view controller is refused and changes
    // nothing.
    addOutletSetter("rootViewController", [this](const ObjectPtr& o) {
        auto vc = std::dynamic_pointer_cast<ViewController>(o);
        if (o && !vc) return false;
        setViewControllers(vc ? std::vector<ViewControllerPtr>{vc} : std::vector<ViewControllerPtr>{});
        return true;
    });
}

// --- Mixer tab ----------------------------------------------------------------------------------------

iPhoneMixerNavController::iPhoneMixerNavController() {
    setNavigationBarHidden(true);
    setDelegate(this);
}

void iPhoneMixerNavController::prepare(const ViewControllerPtr& screen) {
    if (auto* mixer = dynamic_cast<MixerVCBase*>(screen.get())) {
        // This controller owns the screen and the screen owns the callback, so a strong reference
        // here would form a cycle and neither would be freed.
        std::weak_ptr<Object> weak = weak_from_this();
        mixer->showMainMenu = [weak] {
            if (auto self = std::static_pointer_cast<iPhoneMixerNavController>(weak.lock())) self->showMainMenu();
        };
    }
}

std::shared_ptr<PortraitMixerVC> iPhoneMixerNavController::portraitMixer() {
    if (!portrait_) {
        portrait_ = std::make_shared<PortraitMixerVC>();
        prepare(portrait_);
    }
    return portrait_;
}

ViewControllerPtr iPhoneMixerNavController::surfaceMixer() {
    if (!surface_) {
        surface_ = shellScreens().surfaceMixer();
        prepare(surface_);
    }
    return surface_;
}

ViewControllerPtr iPhoneMixerNavController::landscapeMixer() {
    if (!landscape_) {
        landscape_ = shellScreens().landscapeMixer();
        prepare(landscape_);
    }
    return landscape_;
}

// Brings the stack to the portrait mixer plus at most the requested screen. From [portrait,
// surface], asking for landscape pops to [portrait] and pushes to [portrait, landscape]. Asking
// for portrait ends after the pop, since it is then already on top.
void iPhoneMixerNavController::showMixer(const ViewControllerPtr& screen, bool animated) {
    if (!screen) return;
    setNavigationBarHidden(true);
    // The portrait mixer is the root in normal use; a stack not yet shown gets it first.
    if (viewControllers().empty() && screen != portraitMixer()) setViewControllers({portraitMixer()});
    if (viewControllers().size() > 1) popToRootViewControllerAnimated(animated);
    if (topViewController() != screen.get()) pushViewController(screen, animated);
}

void iPhoneMixerNavController::showPortraitMixerAnimated(bool animated) { setViewControllers({portraitMixer()}, animated); }

void iPhoneMixerNavController::showSurfaceMixerAnimated(bool animated) {
    // From [portrait, surface, landscape] one pop uncovers the surface mixer that is already
    // there. The size check keeps a landscape mixer that is the only screen from being popped;
    // that case goes through showMixer.
    if (landscape_ && topViewController() == landscape_.get() && viewControllers().size() > 1)
        popViewControllerAnimated(animated);
    else
        showMixer(surfaceMixer(), animated);
}

void iPhoneMixerNavController::showLandscapeMixerAnimated(bool animated) {
    if (surface_ && topViewController() == surface_.get())
        pushViewController(landscapeMixer(), animated);
    else
        showMixer(landscapeMixer(), animated);
}

// The stack returns to the portrait mixer before the tab changes, so the mixer tab is not left on
// a landscape screen. Without a tab bar controller the call still resets the status bar and the
// stack.
void iPhoneMixerNavController::showAppTabBarViewAtIndex(int index) {
    auto& app = Application::shared();
    app.setStatusBarOrientation(orientation::Portrait);
    app.setStatusBarHidden(false);
    showPortraitMixerAnimated(false);
    if (TabBarController* tabs = tabBarController()) tabs->setSelectedIndex(size_t(index));
}

bool iPhoneMixerNavController::isSelected() const {
    TabBarController* tabs = tabBarController();
    return tabs && tabs->selectedViewController() == this;
}

void iPhoneMixerNavController::willShowViewController(NavigationController&, ViewController& vc, bool) {
    bool portrait = dynamic_cast<PortraitMixerVC*>(&vc) != nullptr;
    if (TabBarController* tabs = tabBarController()) tabs->setTabBarHidden(!portrait);
    Application::shared().setStatusBarHidden(!portrait);
}

void iPhoneMixerNavController::viewWillAppear(bool animated) {
    NavigationController::viewWillAppear(animated);
    // A loaded but hidden view means a screen is waiting to be uncovered: the first one found is
    // shown and the stack is kept. If there is none, the stack starts again with the portrait
    // mixer alone.
    for (const ViewControllerPtr& vc : viewControllers())
        if (vc->isViewLoaded() && vc->view()->isHidden()) {
            vc->view()->setHidden(false);
            return;
        }
    setViewControllers({portraitMixer()}, false);
}

void iPhoneMixerNavController::viewDidUnload() {
    setViewControllers({}, false);
    portrait_.reset();
    surface_.reset();
    landscape_.reset();
    NavigationController::viewDidUnload();
}

void iPhoneMixerNavController::didReceiveMemoryWarning() {
    NavigationController::didReceiveMemoryWarning();
    // The selected tab keeps its references so that its screens are not made a second time while
    // in use.
    if (isSelected()) return;
    portrait_.reset();
    surface_.reset();
    landscape_.reset();
}

LoadMixer::LoadMixer() : ViewController("LoadMixer") {}

void LoadMixer::viewDidLoad() {
    if (View* v = view()->viewWithTag(124))
        if (auto* iv = dynamic_cast<ImageView*>(v))
            iv->setImage(Image::imageNamed(backgroundImageNameForBrand(UserData::getProductBrandID(), false)));
}

void LoadMixer::viewDidAppear(bool) {
    // Every appearance before the start arms another timer, so several may fire; the check at the
    // top of initMixer lets only the first one do the work. The weak reference lets the screen go
    // away during the delay.
    if (mixerReady_) return;
    std::weak_ptr<Object> weak = weak_from_this();
    RunLoop::main().addTimer(kStartDelaySec, false, [weak](Timer&) {
        if (auto self = std::static_pointer_cast<LoadMixer>(weak.lock())) self->initMixer();
    });
}

void LoadMixer::initMixer() {
    if (mixerReady_) return;
    // Set before the work begins, so a nested or later call returns at once, also when there was
    // no delegate to start the mixer.
    mixerReady_ = true;
    auto* d = QuorvaneAppDelegate::appDelegate();
    if (!d) return;
    d->initializeMusicMixerAsync(false);
    if (auto* nav = d->iPhoneNavController()) {
        // The mixer navigation controller takes its place in the tab first, so that showing the
        // surface mixer can reach the tab bar.
        d->swapLoadMixerForMixerInTabView();
        nav->showSurfaceMixerAnimated(false);
    }
}

// --- Splash and age gate ------------------------------------------------------------------------------

SplashScreen::SplashScreen() : ViewController("SplashScreen") {
    // The outlets stay null until a layout connects them, which is why updateStatus and progress
    // check before they write.
    addOutlet("statusLabel", statusLabel);
    addOutlet("progressView", progressView);
    addOutlet("activityIndicator", activityIndicator);
}

void SplashScreen::updateStatus(const std::string& text) {
    if (statusLabel) statusLabel->setText(text);
}

void SplashScreen::progress(double value) {
    if (progressView) progressView->setProgress(float(value));
}

void SplashScreen::viewDidLoad() {
    updateStatus("");
    progress(0);
    if (View* v = view()->viewWithTag(2))
        if (auto* l = dynamic_cast<Label*>(v)) l->setText(bundle::infoValue("WelcomeMessage").stringOr(""));
    if (UserData::getProductBrandID() == 4)
        if (View* v = view()->viewWithTag(1))
            if (auto* iv = dynamic_cast<ImageView*>(v)) {
                iv->setImage(Image::imageNamed("splash.png"));
                iv->setContentMode(ContentMode::Bottom);
            }
}

AgeVerificationController::AgeVerificationController() : ViewController("AgeVerificationController") {
    addAction("onConfirm", [this] { onConfirm(); });
}

void AgeVerificationController::onConfirm() {
    // shared_from_this requires that this controller is owned by a shared_ptr when the button is
    // tapped.
    NotificationCenter::defaultCenter().post(kAgeVerifiedNotification, shared_from_this());
}
