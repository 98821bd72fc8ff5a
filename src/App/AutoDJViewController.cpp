/*
 * Builds the live controls from the layout's placeholders once a mixer exists, then keeps them
 * current from mixer ticks while the screen is showing. Unloading drops the controls and clears
 * initialized_, which lets the next viewDidLoad build again. Samples and Settings share one
 * popover slot: togglesOff closes it when the same content is tapped again, and
 * getPopoverController replaces it otherwise.
 */
#include "App/AutoDJViewController.h"

#include "App/LibraryViewController.h"
#include "App/QuorvaneAppDelegate.h"
#include "App/iPadNavigationController.h"
#include "AudioUtils/AppServices.h"
#include "Library/Playlists.h"
#include "Mixer/VolumeBar.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"
#include "platform/ui/Layout.h"

using namespace platform;

AutoDJViewController::AutoDJViewController(std::string nibName) : MixerVCBase(std::move(nibName)) {
    addOutlet("toolbar", toolbar);
    addOutlet("settingsButton", settingsButton);
    addOutlet("samplesButton", samplesButton);
    addAction("onMixButtonTapped", [this] { onMixButtonTapped(); });
    addAction("onSamplesButtonTapped", [this] { onSamplesButtonTapped(); });
    addAction("onSettingsButtonTapped", [this] { onSettingsButtonTapped(); });
    addAction("onProDJTapped", [this] { onProDJTapped(); });
    addAction("onMainMenuTapped", [this] { onMainMenuTapped(); });
    setHidesBottomBarWhenPushed(true);
}

// The popover has this screen as its delegate, so a visible one is closed, without animation,
// before the screen goes.
AutoDJViewController::~AutoDJViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
}

bool AutoDJViewController::shouldAutorotateToInterfaceOrientation(int o) const { return orientation::isLandscape(o); }

// Prefers the navigation controller the screen sits in and falls back to the delegate's; null when
// neither is there, which the callers check.
iPadNavigationController* AutoDJViewController::iPadNav() const {
    if (auto* nav = dynamic_cast<iPadNavigationController*>(navigationController())) return nav;
    auto* d = QuorvaneAppDelegate::appDelegate();
    return d ? d->iPadNavController() : nullptr;
}

void AutoDJViewController::setupDeckHeader(int tag, int deck, std::shared_ptr<DeckTrackInfo>& into) {
    View* placeholder = view()->viewWithTag(tag);
    MusicMixer* m = mixer();
    if (!placeholder || !m) return;
    // The slot goes in holding the placeholder and is read back as the header. `into` is assigned
    // only when the nib loads, and becomes null if the view is of another type.
    ViewPtr slot = placeholder->self();
    if (DeckTrackInfo::getDeckTrackInfoFromNib(DeckTrackInfoNIBName(), m->channelPtr(deck), &slot))
        into = std::dynamic_pointer_cast<DeckTrackInfo>(slot);
}

void AutoDJViewController::viewDidLoad() {
    // Guards against building the controls twice; only viewDidUnload clears the flag.
    if (initialized_) return;
    // The children get their frames from the placeholders, so automatic resizing of them is turned
    // off before the first is placed.
    view()->setAutoresizesSubviews(false);
    AppServices::appDelegate().initializeMusicMixerAsync(false);
    MusicMixer* m = mixer();
    // Leaving here keeps initialized_ false, so a later viewDidLoad can still build the screen
    // once there is a mixer.
    if (!m) return;
    ViewPtr root = view();

    deck_A_Controls = std::make_shared<DeckControls>("DeckControls", m->channelPtr(0));
    deck_B_Controls = std::make_shared<DeckControls>("DeckControls", m->channelPtr(1));

    setupDeckHeader(kDeckAHeaderTag, 0, deck_A_TrackInfo);
    setupDeckHeader(kDeckBHeaderTag, 1, deck_B_TrackInfo);

    if (View* p = root->viewWithTag(kMasterVolumeTag)) {
        if (masterVolume) {
            masterVolume->attachChannel(m);
        } else {
            masterVolume = VolumeBarBase::create<VolumeBar>(p->frame(), m);
            root->addSubview(masterVolume);
        }
        p->removeFromSuperview();
    }
    if (View* p = root->viewWithTag(kCrossFaderTag)) {
        // The frame is taken from the placeholder before it is removed; the new control then
        // stands exactly where the layout put it.
        crossFader = CrossFader::create<AutoDJCrossFader>(p->frame());
        root->addSubview(crossFader);
        p->removeFromSuperview();
    }
    for (auto [tag, controls] : {std::pair{int(kDeckAControlsTag), deck_A_Controls}, std::pair{int(kDeckBControlsTag), deck_B_Controls}}) {
        View* p = root->viewWithTag(tag);
        if (!p) continue;
        ViewPtr v = controls->view();
        // Bounds start at the origin with the placeholder's size, and the frame then moves the
        // view to the placeholder's position.
        v->setBounds({0, 0, p->frame().width(), p->frame().height()});
        v->setFrame(p->frame());
        root->addSubview(v);
    }
    setupLibraryViews();
    // The loop above only reads the transport placeholders' frames; they are taken out here, after
    // the library views are in.
    for (int tag : {int(kDeckAControlsTag), int(kDeckBControlsTag)})
        if (View* p = root->viewWithTag(tag)) p->removeFromSuperview();
    initialized_ = true;
}

void AutoDJViewController::setupLibraryViews() {
    ViewPtr root = view();
    auto& registry = ClassRegistry::shared();
    if (View* p = root->viewWithTag(kLibraryTag)) {
        // Kept beyond this call: viewDidAppear compares the browser's frame with it and puts it
        // back if it has changed.
        libViewRect = p->frame();
        // The library browser: its root table inside its own navigation controller.
        if (!libViewController) libViewController = LibraryViewController::initWithRootViewController(std::make_shared<LibView>());
        if (libViewController) {
            libViewController->view()->setFrame(libViewRect);
            root->addSubview(libViewController->view());
        }
        p->removeFromSuperview();
    }
    if (View* p = root->viewWithTag(kPlaylistTag)) {
        // The registry is asked first, so an unregistered class leaves the pointer null and the
        // block below is skipped.
        if (!playlistViewController && registry.hasClass("PlaylistViewController3"))
            playlistViewController = std::dynamic_pointer_cast<ViewController>(registry.create("PlaylistViewController3"));
        if (playlistViewController) {
            // The layout name has to be set before view() is called, since that call is what loads
            // the layout.
            if (playlistViewController->nibName().empty()) playlistViewController->setNibName("PlaylistViewController3");
            ViewPtr v = playlistViewController->view();
            v->setFrame(p->frame());
            v->setHidden(false);
            root->addSubview(v);
            auto pl = Playlists::appPlaylists();
            auto current = pl ? pl->currentPlaylist() : nullptr;
            // The action is called by name, so this code needs no knowledge of the class. It may
            // receive null when there is no current playlist; `current` keeps the playlist alive
            // during the call.
            if (auto* c = dynamic_cast<Connectable*>(playlistViewController.get())) c->performAction("setPlaylist:", current.get());
        }
        p->removeFromSuperview();
    }
}

// The popover is dismissed before the bar buttons it was presented from are let go.
void AutoDJViewController::releaseObjects() {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
    popover.reset();
    toolbar.reset();
    settingsButton.reset(), samplesButton.reset();
    libViewController.reset();
    deck_A_TrackInfo.reset(), deck_B_TrackInfo.reset();
    crossFader.reset();
    deck_A_Controls.reset(), deck_B_Controls.reset();
    masterVolume.reset();
    playlistViewController.reset();
}

void AutoDJViewController::viewDidUnload() {
    // Observers go before the controls, so no callback is registered while they are being
    // released.
    NotificationCenter::defaultCenter().removeObserver(this);
    releaseObjects();
    initialized_ = false;
}

// Headers and transport buttons are refreshed here because ticks are not followed while the screen
// is hidden and playback may have changed meanwhile.
void AutoDJViewController::viewWillAppear(bool) {
    for (auto* h : {deck_A_TrackInfo.get(), deck_B_TrackInfo.get()})
        if (h) h->resetView();
    for (auto* c : {deck_A_Controls.get(), deck_B_Controls.get()})
        if (c) c->onPlaybackStateChanged();
    observeMixerTicks([this] { updateUICallback(); });
}

void AutoDJViewController::viewDidAppear(bool) {
    if (!libViewController || !libViewController->isViewLoaded()) return;
    ViewPtr v = libViewController->view();
    if (v->frame() != libViewRect) {
        v->setFrame(libViewRect);
        v->setNeedsLayout();
    }
}

void AutoDJViewController::viewWillDisappear(bool) {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(true);
    // Removes this one notification by name, so other registrations of the screen stay until
    // unload.
    NotificationCenter::defaultCenter().removeObserver(this, "updateMixerUI");
}

void AutoDJViewController::updateUICallback() {
    if (masterVolume) masterVolume->update();
    for (auto* h : {deck_A_TrackInfo.get(), deck_B_TrackInfo.get()})
        if (h) h->onUpdateTimeBasedInfo();
    // The position is pulled from the mixer at each tick, so the slider follows moves that did not
    // come from a finger, such as an automatic mix.
    if (crossFader)
        if (MusicMixer* m = mixer()) crossFader->setPosition(m->crossFaderPosition());
}

std::shared_ptr<PopoverController> AutoDJViewController::getPopoverController(const ViewControllerPtr& content) {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(true);
    popover.reset();
    popover = std::make_shared<PopoverController>(content);
    popover->setDelegate(this);
    return popover;
}

// True means the tap is used up. With Settings open, tapping Samples returns false and the popover
// is replaced; tapping Samples again finds the same content, closes it and returns true.
bool AutoDJViewController::togglesOff(const ViewControllerPtr& content) {
    if (!popover || !popover->isPopoverVisible() || popover->contentViewController() != content) return false;
    popover->dismissPopoverAnimated(true);
    return true;
}

void AutoDJViewController::onMixButtonTapped() {
    if (MusicMixer* m = mixer()) m->initAutoMixByFaderPosition();
}

void AutoDJViewController::onSamplesButtonTapped() {
    auto* nav = iPadNav();
    ViewControllerPtr samples = nav ? nav->getSamplesViewController() : nullptr;
    if (!samples || togglesOff(samples)) return;
    auto p = getPopoverController(samples);
    p->setPopoverContentSize({kSamplesPopoverWidth, kSamplesPopoverHeight});
    p->presentFromBarButtonItem(samplesButton.get(), ArrowAny, true);
}

void AutoDJViewController::onSettingsButtonTapped() {
    auto* nav = iPadNav();
    ViewControllerPtr settings = nav ? nav->getSettingsViewController() : nullptr;
    if (!settings || togglesOff(settings)) return;
    // Reloads only when about to open, and before the content size is read for the popover.
    if (auto* c = dynamic_cast<Connectable*>(settings.get())) c->performAction("reloadData");
    auto p = getPopoverController(settings);
    p->setPopoverContentSize(settings->contentSizeForViewInPopover());
    p->presentFromBarButtonItem(settingsButton.get(), ArrowUp, true);
}

void AutoDJViewController::onProDJTapped() {
    if (auto* nav = iPadNav()) nav->showProDJScreen(true);
}
