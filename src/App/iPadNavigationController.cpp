/*
 * Switches the iPad interface between its big screens, each fetched from shellScreens() on first
 * use and held in a field. Mixer screens go on the navigation stack through showMixerScreen, which
 * keeps the main menu at the bottom. Libraries are laid over this controller's own view instead,
 * either by the media library's own slide animation or through showOverlay and hideOverlay, which
 * share overlay_. Showing a mixer screen also records in UserData whether the music player mode is
 * on.
 */
#include "App/iPadNavigationController.h"

#include "App/MainMenuViewController.h"
#include "App/MediaLibraryViewController.h"
#include "App/ShellScreens.h"
#include "Support/UserData.h"
#include "platform/ui/Application.h"

using namespace platform;

iPadNavigationController::iPadNavigationController() {
    // An object of another type is refused by answering false. A null object is accepted: it
    // clears the stored menu but leaves the view controllers on the stack as they are.
    addOutletSetter("mainMenuViewController", [this](const ObjectPtr& o) {
        auto menu = std::dynamic_pointer_cast<MainMenuViewController>(o);
        if (o && !menu) return false;
        setMainMenuViewController(menu);
        return true;
    });
}

void iPadNavigationController::setMainMenuViewController(std::shared_ptr<MainMenuViewController> menu) {
    mainMenuViewController_ = menu;
    if (menu) setViewControllers({menu});
}

void iPadNavigationController::viewDidLoad() {
    view()->setAutoresizesSubviews(true);
    view()->setAutoresizingMask(FlexibleWidth | FlexibleHeight);
    setNavigationBarHidden(true);
}

void iPadNavigationController::viewDidUnload() { autoDJViewController_.reset(); }

bool iPadNavigationController::shouldAutorotateToInterfaceOrientation(int o) const { return orientation::isLandscape(o); }

// Replaces the screen above the menu rather than stacking another one. From [menu, Pro DJ], asking
// for Auto DJ pops to [menu] without animation and then pushes to [menu, Auto DJ], so only the
// push can animate.
void iPadNavigationController::showMixerScreen(const ViewControllerPtr& screen, bool animated) {
    if (!screen) return;
    setNavigationBarHidden(true);
    if (viewControllers().size() > 1) popViewControllerAnimated(false);
    pushViewController(screen, animated);
}

void iPadNavigationController::showProDJScreen(bool animated) {
    if (!proDJViewController_) proDJViewController_ = shellScreens().proDJ();
    showMixerScreen(proDJViewController_, animated);
    UserData::userData()->setMusicPlayerOn(false);
}

void iPadNavigationController::showAutoDJScreen(bool animated) {
    if (!autoDJViewController_) autoDJViewController_ = shellScreens().autoDJ();
    showMixerScreen(autoDJViewController_, animated);
    UserData::userData()->setMusicPlayerOn(true);
}

void iPadNavigationController::showOverlay(const ViewControllerPtr& screen) {
    if (!screen) return;
    // The previous overlay must leave first, because overlay_ holds one screen and its view would
    // otherwise stay in the hierarchy with nothing left to remove it.
    hideOverlay();
    overlay_ = screen;
    auto v = screen->view();
    v->setFrame(view()->bounds());
    screen->beginAppearanceTransition(true);
    view()->addSubview(v);
    screen->endAppearanceTransition();
}

void iPadNavigationController::hideOverlay() {
    if (!overlay_) return;
    // The local reference keeps the screen alive until its disappearance has ended. Clearing
    // overlay_ beforehand makes a nested call to hideOverlay return at once.
    auto gone = overlay_;
    overlay_.reset();
    gone->beginAppearanceTransition(false);
    if (gone->isViewLoaded()) gone->view()->removeFromSuperview();
    gone->endAppearanceTransition();
}

void iPadNavigationController::showMusicLibrary(int deck) {
    auto library = getLibrayViewController();
    if (auto* media = dynamic_cast<MediaLibraryViewController*>(library.get())) {
        // The library slides up over whatever is shown and stays in this view when closed.
        media->beginAppearanceTransition(true);
        media->animateLibraryInParentView(view().get(), deck);
        media->endAppearanceTransition();
        return;
    }
    // A library of another class cannot animate itself in, so it gets the deck number as a layout
    // flag before it is shown as an ordinary overlay.
    if (auto* standIn = dynamic_cast<Connectable*>(library.get())) standIn->setLayoutFlag("loadTrackToChannel", Value(int64_t(deck)));
    showOverlay(library);
}

void iPadNavigationController::showVideoLibrary() { showOverlay(getVlibViewController()); }

ViewControllerPtr iPadNavigationController::getDownloadsViewController() {
    if (!downloadsViewController_) downloadsViewController_ = shellScreens().downloads();
    return downloadsViewController_;
}
ViewControllerPtr iPadNavigationController::getSettingsViewController() {
    if (!settingsViewController_) settingsViewController_ = shellScreens().settings();
    return settingsViewController_;
}
ViewControllerPtr iPadNavigationController::getSamplesViewController() {
    if (!samplesViewController_) samplesViewController_ = shellScreens().samples();
    return samplesViewController_;
}
ViewControllerPtr iPadNavigationController::getVlibViewController() {
    if (!vlibViewController_) vlibViewController_ = shellScreens().videoLibrary();
    return vlibViewController_;
}
ViewControllerPtr iPadNavigationController::getLibrayViewController() {
    if (!mediaLibraryViewController_) mediaLibraryViewController_ = shellScreens().musicLibrary();
    return mediaLibraryViewController_;
}
