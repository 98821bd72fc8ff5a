/*
 * Connects the layout's outlets and actions to this screen and keeps its controls in step with the
 * mixer. viewDidLoad puts the deck strips in place of their placeholders, and viewWillAppear turns
 * the view and registers the observers. From then on mixer ticks run updateUICallback, which reads
 * the mixer's state into the controls until viewWillDisappear removes the observers. The panel
 * buttons go through toggle to showHidePanel, which remembers the lit button in
 * _selectedPanelButton; the tick and hideAllPanels clear it again.
 */
#include "Mixer/LandscapeMixerVC.h"

#include <cmath>

#include "Mixer/iPhoneMixerNavigation.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

using namespace platform;

void LandscapeRootView::setFrame(const Rect& r) {
    // Width and height are swapped if needed while the centre stays put. A 320 x 480 frame at 0, 0
    // becomes 480 x 320 at -80, 80; turned a quarter about its centre, that covers the original
    // area exactly.
    double w = r.width(), h = r.height();
    View::setFrame({r.midX() - std::max(w, h) / 2, r.midY() - std::min(w, h) / 2, std::max(w, h), std::min(w, h)});
}

LandscapeMixerVC::LandscapeMixerVC() : MixerVCBase("LandscapeMixerVC") {
    addOutlet("_channel1View", _channel1Placeholder);
    addOutlet("_channel2View", _channel2Placeholder);
    addOutlet("_channel1VolumeBar", _channel1VolumeBar);
    addOutlet("_channel2VolumeBar", _channel2VolumeBar);
    addOutlet("_crossFader", _crossFader);
    addOutlet("_btnRecord", _btnRecord);
    addOutlet("_lblRecordingTime", _lblRecordingTime);
    addAction("showHideTransportPanel:", [this](Object* s, Event*) { showHideTransportPanel(s); });
    addAction("showHideLoopPanel:", [this](Object* s, Event*) { showHideLoopPanel(s); });
    addAction("showHideTempoPanel:", [this](Object* s, Event*) { showHideTempoPanel(s); });
    addAction("showHideEQPanel:", [this](Object* s, Event*) { showHideEQPanel(s); });
    addAction("showHideSamples:", [this](Object* s, Event*) { showHideSamples(s); });
    addAction("showHidePlaylists:", [this](Object* s, Event*) { showHidePlaylists(s); });
    addAction("syncTracks:", [this](Object* s, Event*) { syncTracks(s); });
    addAction("showAnalogView:", [this](Object* s, Event*) { showAnalogView(s); });
    addAction("rotateToPortrait:", [this](Object* s, Event*) { rotateToPortrait(s); });
    addAction("onRecTapped", [this](Object* s, Event*) { onRecTapped(s); });
    addAction("onMainMenuTapped", [this] { onMainMenuTapped(); });
    setHidesBottomBarWhenPushed(true);
}

// The observer blocks capture this, so they have to be removed before the object goes, even if the
// screen never got viewWillDisappear.
LandscapeMixerVC::~LandscapeMixerVC() { stopObserving(); }

bool LandscapeMixerVC::getViewForChannel(const ChannelPtr& channel, std::shared_ptr<LandscapeChannelView>* into,
                                         View* placeholder, bool flip) {
    if (!into) return false;
    auto strip = loadChannelView<LandscapeChannelView>("LandscapeChannelView", channel, placeholder);
    // Returning before into is written leaves the caller's pointer as it was, so a failed load
    // does not replace an earlier strip.
    if (!strip) return false;
    strip->flip(flip);
    *into = strip;
    return true;
}

void LandscapeMixerVC::viewDidLoad() {
    _selectedPanelButton = nullptr;
    MusicMixer* m = mixer();
    if (m) {
        // A placeholder is released only once its strip has loaded; after a failure the outlet
        // still holds it. The second deck passes true for flip, which makes it the mirror image of
        // the first.
        if (getViewForChannel(m->channelPtr(0), &_channel1View, _channel1Placeholder.get(), false)) _channel1Placeholder.reset();
        if (getViewForChannel(m->channelPtr(1), &_channel2View, _channel2Placeholder.get(), true)) _channel2Placeholder.reset();
        if (_channel1VolumeBar) _channel1VolumeBar->attachChannel(m->getChannel(0));
        if (_channel2VolumeBar) _channel2VolumeBar->attachChannel(m->getChannel(1));
    }
    // Panels are made on first use and outlive an unload, so on the first load these pointers are
    // normally null, and on a reload the kept panels get this screen as host again. The casts give
    // the list one element type.
    for (PanelViewController* p : {(PanelViewController*)_playbackPanel.get(), (PanelViewController*)_loopsPanel.get(),
                                   (PanelViewController*)_bpmPanel.get(), (PanelViewController*)_eqPanel.get()})
        if (p) p->setHost(this);
    if (_lblRecordingTime) _lblRecordingTime->setHidden(true);
}

// Drops what belongs to the view but keeps the panel objects, so that toggle finds them again
// after a reload. Panels are closed without animation because their view is going away.
void LandscapeMixerVC::viewDidUnload() {
    stopObserving();
    // A panel left open on the unloaded view goes with it.
    for (PanelViewController* p : {(PanelViewController*)_playbackPanel.get(), (PanelViewController*)_loopsPanel.get(),
                                   (PanelViewController*)_bpmPanel.get(), (PanelViewController*)_samplesPanel.get(),
                                   (PanelViewController*)_playlistPanel.get(), (PanelViewController*)_eqPanel.get()})
        if (p) p->hidePanel(false);
    // This raw pointer does not keep its button alive; left set, it would dangle once the view's
    // buttons are freed, and the next tick would use it.
    _selectedPanelButton = nullptr;
    _btnRecord.reset();
    _lblRecordingTime.reset();
    _channel1View.reset();
    _channel2View.reset();
    _channel1Placeholder.reset();
    _channel2Placeholder.reset();
    _channel1VolumeBar.reset();
    _channel2VolumeBar.reset();
    _crossFader.reset();
}

void LandscapeMixerVC::viewWillAppear(bool) {
    // Portrait, flat or unknown device positions fall back to LandscapeLeft. Passed on as they
    // are, they would be refused by turnToLandscapeSide and the view would appear unturned.
    rotateViewToCurrentOrientation(Application::shared().deviceOrientation() == orientation::LandscapeRight
                                       ? orientation::LandscapeRight
                                       : orientation::LandscapeLeft);
    startObserving();
    if (_btnRecord) _btnRecord->updateState();
}

void LandscapeMixerVC::viewWillDisappear(bool) { stopObserving(); }

void LandscapeMixerVC::startObserving() {
    // Clearing first makes repeated calls harmless; otherwise each appearance could add a second
    // set of handlers.
    stopObserving();
    auto& center = NotificationCenter::defaultCenter();
    Application::shared().beginGeneratingDeviceOrientationNotifications();
    center.addObserver(this, kDeviceOrientationDidChangeNotification, nullptr, [this](const Notification&) {
        // The raw device orientation may be portrait or face up. turnToLandscapeSide ignores
        // those, so the view keeps the side it last had.
        rotateViewToCurrentOrientation(Application::shared().deviceOrientation());
    });
    observeMixerTicks([this] { updateUICallback(); });
    const Object* recorder = recordingNotificationObject();
    center.addObserver(this, "mixerRecordStarted", recorder, [this](const Notification&) { onMixerRecordingStarted(); });
    center.addObserver(this, "mixerRecordEnded", recorder, [this](const Notification&) { onMixerRecordingEnded(); });
    if (_channel1View) _channel1View->resetView();
    if (_channel2View) _channel2View->resetView();
}

void LandscapeMixerVC::stopObserving() { NotificationCenter::defaultCenter().removeObserver(this); }

void LandscapeMixerVC::updateUICallback() {
    // A panel that closed itself leaves no button lit.
    if (_selectedPanelButton) {
        PanelViewController* shown = PanelViewController::getVisiblePanel();
        // Both tests are needed: there may be no visible panel, or one still on record that is no
        // longer shown. While some panel is shown, the button stays lit.
        if (!shown || !shown->isShown()) {
            _selectedPanelButton->setSelected(false);
            _selectedPanelButton = nullptr;
        }
    }
    if (_channel1View) _channel1View->updateUI();
    if (_channel2View) _channel2View->updateUI();
    // The control follows the mixer here, so a position changed elsewhere shows at the next tick.
    if (_crossFader)
        if (MusicMixer* m = mixer()) _crossFader->setPosition(m->crossFaderPosition());
    if (_channel1VolumeBar) _channel1VolumeBar->update();
    if (_channel2VolumeBar) _channel2VolumeBar->update();
    if (_lblRecordingTime) _lblRecordingTime->updateIndicator();
}

// The view is turned a quarter towards the side the device lies on: +90 degrees for orientation 3,
// -90 for 4. The window itself takes the landscape shape with the landscape status bar, which is
// the quarter turn of side 3 already; what is left to turn is the difference.
bool turnToLandscapeSide(View& view, int o) {
    if (o != orientation::LandscapeLeft && o != orientation::LandscapeRight) return false;
    // This must come before the area is measured, because the window's shape follows the status
    // bar and decides the remaining turn below.
    Application::shared().setStatusBarOrientation(o);
    double turn = o == orientation::LandscapeLeft ? M_PI / 2 : -M_PI / 2;  // radians
    View* container = view.superview();
    // A view that has no superview yet is measured against the screen instead.
    Rect area = container ? container->bounds() : Application::shared().screenBounds();
    // In a 320 x 480 area the turn stays +90 degrees for LandscapeLeft and -90 for LandscapeRight.
    // In a 480 x 320 area the quarter already made is taken off, leaving 0 and -180.
    if (area.width() > area.height()) turn -= M_PI / 2;
    view.setTransform(AffineTransform::makeRotation(turn));
    view.setFrame(area);
    return true;
}

void LandscapeMixerVC::rotateViewToCurrentOrientation(int o) { turnToLandscapeSide(*view(), o); }

void LandscapeMixerVC::didRotateFromInterfaceOrientation(int) {
    // The parameter, unused here, is the orientation being left; the new one has to be asked for.
    int o = interfaceOrientation();
    if (o == orientation::LandscapeLeft || o == orientation::LandscapeRight) rotateViewToCurrentOrientation(o);
}

void LandscapeMixerVC::showHidePanel(PanelViewController* panel, Button* fromButton) {
    if (!panel) return;
    // Read before showHidePanel, which flips the state. With the equaliser open, a tap on the loop
    // button turns the equaliser's button off and lights the loop button. A second tap finds
    // wasVisible true, so the button goes dark and is forgotten. Without a button the panel still
    // toggles, but nothing is lit or remembered.
    bool wasVisible = panel->isShown();
    if (_selectedPanelButton) _selectedPanelButton->setSelected(false);
    panel->showHidePanel();
    bool showing = !wasVisible;
    if (fromButton) fromButton->setSelected(showing);
    _selectedPanelButton = showing ? fromButton : nullptr;
}

void LandscapeMixerVC::hideAllPanels() {
    PanelViewController::hideAnyPanel(true);
    // Every button directly on the root view is deselected, not just the remembered one. Buttons
    // nested deeper are not reached.
    for (const ViewPtr& v : view()->subviews())
        if (auto* b = dynamic_cast<Button*>(v.get())) b->setSelected(false);
    _selectedPanelButton = nullptr;
}

template <class P>
void LandscapeMixerVC::toggle(std::shared_ptr<P>& panel, const char* layout, int direction, Object* sender) {
    // Layout and direction count only when the panel is first made; later calls reuse it. A sender
    // that is null or not a button casts to null, and the panel then toggles with no button lit.
    if (!panel) panel = std::make_shared<P>(layout, direction, mixerControls(), this);
    showHidePanel(panel.get(), dynamic_cast<Button*>(sender));
}

void LandscapeMixerVC::showHideTransportPanel(Object* sender) {
    toggle(_playbackPanel, "PlaybackPanel", PanelViewController::kSlideFromRight, sender);
}

void LandscapeMixerVC::showHideLoopPanel(Object* sender) {
    toggle(_loopsPanel, "LoopsPanel", PanelViewController::kSlideFromRight, sender);
}

void LandscapeMixerVC::showHideTempoPanel(Object* sender) {
    toggle(_bpmPanel, "BPMPanel", PanelViewController::kSlideFromRight, sender);
}

void LandscapeMixerVC::showHideEQPanel(Object* sender) {
    toggle(_eqPanel, EQPanel::kLayoutName, PanelViewController::kSlideFromRight, sender);
}

void LandscapeMixerVC::showHideSamples(Object* sender) {
    toggle(_samplesPanel, "SamplesPanel", PanelViewController::kSlideFromLeft, sender);
}

void LandscapeMixerVC::showHidePlaylists(Object* sender) {
    // The list is reloaded only when an existing panel is about to open. The first opening skips
    // this because toggle has yet to make the panel, and closing skips it because the panel is
    // shown.
    if (_playlistPanel && !_playlistPanel->isShown()) _playlistPanel->reloadTable();
    toggle(_playlistPanel, "PlaylistPanel", PanelViewController::kSlideFromLeft, sender);
}

void LandscapeMixerVC::syncTracks(Object*) {
    // Panels close even when there is no mixer to sync.
    hideAllPanels();
    if (MusicMixer* m = mixer()) m->syncChannelsByXFaderPosition();
}

void LandscapeMixerVC::showAnalogView(Object*) {
    hideAllPanels();
    if (auto* nav = iPhoneMixerNavigation::of(*this)) nav->showSurfaceMixerAnimated(true);
}

void LandscapeMixerVC::rotateToPortrait(Object*) {
    if (auto* nav = iPhoneMixerNavigation::of(*this)) nav->showPortraitMixerAnimated(false);
}
