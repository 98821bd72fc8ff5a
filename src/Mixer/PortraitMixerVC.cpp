/*
 * Runs the portrait mixer screen: two deck views, the crossfader, the auto-mix button, the
 * equaliser panel and the import screens. Observation is tied to visibility: viewWillAppear starts
 * it and viewWillDisappear stops it, and in between each mixer tick calls updateUICallback() to
 * copy the mixer's state into the views. An import screen passes from the factory to
 * _pendingImportUI, then to _iPodImporter when it is presented, and is released when it reports
 * closing. Closing an import or turning to landscape leads to the surface mixer.
 */
#include "Mixer/PortraitMixerVC.h"

#include "Mixer/iPhoneMixerNavigation.h"
#include "Support/UserData.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"

using namespace platform;

namespace {
PortraitMixerVC::ImportScreenFactory& importFactory() {
    // Created on first use, so a factory can be installed during start-up whatever the order of
    // static initialisation. It is empty until then, which prepareToShowImportUI checks.
    static PortraitMixerVC::ImportScreenFactory factory;
    return factory;
}
}  // namespace

void PortraitMixerVC::setImportScreenFactory(ImportScreenFactory factory) { importFactory() = std::move(factory); }

PortraitMixerVC::PortraitMixerVC() : MixerVCBase("PortraitMixerVC") {
    addOutlet("_channel1View", _channel1Placeholder);
    addOutlet("_channel2View", _channel2Placeholder);
    addOutlet("_btnAutoMix", _btnAutoMix);
    addOutlet("_crossFader", _crossFader);
    addAction("onAutoMixPressed", [this] { onAutoMixPressed(); });
    addAction("onAdvancedPressed", [this] { onAdvancedPressed(); });
    addAction("showHideEQPanel:", [this](Object* sender, Event*) { showHideEQPanel(sender); });
    addAction("onMainMenuTapped", [this] { onMainMenuTapped(); });
    addAction("onRecTapped", [this](Object* sender, Event*) { onRecTapped(sender); });
}

// The observer callbacks capture a plain this and must not outlive the screen.
PortraitMixerVC::~PortraitMixerVC() { stopObserving(); }

void PortraitMixerVC::viewDidLoad() {
    MusicMixer* m = mixer();
    if (!m) return;
    _channel1View = loadChannelView<PortraitChannelView>("PortraitChannelView", m->channelPtr(0), _channel1Placeholder.get());
    _channel2View = loadChannelView<PortraitChannelView>("PortraitChannelView", m->channelPtr(1), _channel2Placeholder.get());
    // A placeholder is let go only once its deck view exists; if loading failed it is kept.
    if (_channel1View) _channel1Placeholder.reset();
    if (_channel2View) _channel2Placeholder.reset();
}

void PortraitMixerVC::viewDidUnload() {
    stopObserving();
    // A panel left open on the unloaded view goes with it.
    if (_eqPanel) _eqPanel->hidePanel(false);
    // The pointer does not own the button, so it is cleared before the view goes; a later tick
    // would otherwise reach a destroyed button.
    eqButton_ = nullptr;
    _channel1View.reset();
    _channel2View.reset();
    _channel1Placeholder.reset();
    _channel2Placeholder.reset();
    _btnAutoMix.reset();
    _crossFader.reset();
}

void PortraitMixerVC::viewWillAppear(bool) {
    auto& app = Application::shared();
    app.setStatusBarHidden(false);
    app.setStatusBarOrientation(orientation::Portrait);
    startObserving();
    // Presents a screen prepared while this mixer was hidden. pushImporter empties the slot, so
    // the next appearance does not present it again.
    if (_pendingImportUI) pushImporter(_pendingImportUI);
}

void PortraitMixerVC::viewWillDisappear(bool) {
    stopObserving();
    if (_eqPanel) _eqPanel->hidePanel(false);
    // Ticks have stopped by now, so updateUICallback() will not unlight the button.
    if (eqButton_) eqButton_->setSelected(false);
}

void PortraitMixerVC::showHideEQPanel(Object* sender) {
    if (!_eqPanel) _eqPanel = std::make_shared<EQPanel>(EQPanel::kLayoutName, PanelViewController::kSlideFromRight, mixerControls(), this);
    // Read before showHidePanel() flips the state, so the button gets the state being entered: a
    // hidden panel gives true and lights it.
    const bool showing = !_eqPanel->isShown();
    _eqPanel->showHidePanel();
    // The button is remembered for later ticks; a sender that is not a button leaves the earlier
    // one in place.
    if (auto* b = dynamic_cast<Button*>(sender)) eqButton_ = b;
    if (eqButton_) eqButton_->setSelected(showing);
}

void PortraitMixerVC::startObserving() {
    auto& center = NotificationCenter::defaultCenter();
    Application::shared().beginGeneratingDeviceOrientationNotifications();
    // Registering again replaces the earlier registration: one delivery per post.
    center.addObserver(this, kDeviceOrientationDidChangeNotification, nullptr, [this](const Notification&) {
        didRotateToInterfaceOrientation(Application::shared().deviceOrientation());
    });
    observeMixerTicks([this] { updateUICallback(); });
    // No ticks arrived while the screen was hidden, so the deck views and the auto-mix button are
    // brought up to date here.
    if (_channel1View) _channel1View->resetView();
    if (_channel2View) _channel2View->resetView();
    updateAutoMixButton();
}

void PortraitMixerVC::stopObserving() {
    auto& center = NotificationCenter::defaultCenter();
    center.removeObserver(this, kDeviceOrientationDidChangeNotification);
    center.removeObserver(this, "updateMixerUI");
}

void PortraitMixerVC::updateUICallback() {
    // The panel covers its button while it shows, and closes itself with its own.
    if (eqButton_) eqButton_->setSelected(_eqPanel && _eqPanel->isShown());
    if (_channel1View) _channel1View->updateUI();
    if (_channel2View) _channel2View->updateUI();
    // The position is read from the mixer at each tick, so crossfades made elsewhere move this
    // fader too.
    if (_crossFader)
        if (MusicMixer* m = mixer()) _crossFader->setPosition(m->crossFaderPosition());
}

void PortraitMixerVC::didRotateToInterfaceOrientation(int o) {
    // Receives the device's orientation; anything but the two landscape values, such as portrait,
    // is ignored.
    if (o == orientation::LandscapeLeft || o == orientation::LandscapeRight) displayAdvancedMixer();
}

void PortraitMixerVC::displayAdvancedMixer() {
    if (auto* nav = iPhoneMixerNavigation::of(*this)) nav->showSurfaceMixerAnimated(false);
}

void PortraitMixerVC::onAutoMixPressed() {
    UserDataPtr settings = UserData::userData();
    // The setting is the only record of auto-mix: it is flipped here, and the button is then
    // redrawn from it.
    if (settings) settings->setAutoMixOn(!settings->getAutoMixOn());
    updateAutoMixButton();
}

void PortraitMixerVC::updateAutoMixButton() {
    UserDataPtr settings = UserData::userData();
    // The state is inverted: the button is selected while auto-mix is off.
    if (_btnAutoMix && settings) _btnAutoMix->setSelected(!settings->getAutoMixOn());
}

// Only stores the screen; viewWillAppear presents it. If the factory returns null, a screen
// already waiting stays in place.
void PortraitMixerVC::prepareToShowImportUI(int kind, int deck) {
    if (!importFactory()) return;
    if (ViewControllerPtr screen = importFactory()(kind, deck, *this)) _pendingImportUI = screen;
}

void PortraitMixerVC::pushImporter(ViewControllerPtr importer) {
    _pendingImportUI.reset();  // the argument is a copy: it may be this very reference
    if (!importer) return;
    _iPodImporter = importer;
    importer->setHidesBottomBarWhenPushed(true);
    presentModalViewController(importer, true);
}

bool PortraitMixerVC::iPodImporterClosedWithReason(ViewController* importer, int reason) {
    // The screen is still in the call that told us: it is let go on the next turn of the run loop.
    ViewControllerPtr closing = importer ? std::dynamic_pointer_cast<ViewController>(importer->weak_from_this().lock()) : nullptr;
    // The dismissal is animated unless the track went straight onto a deck.
    if (modalViewController()) dismissModalViewControllerAnimated(reason != kClosedWithTrackOnDeck);
    // Another screen may have replaced this one, so the reference is dropped only if it is the
    // screen that closed.
    if (importer == _iPodImporter.get()) _iPodImporter.reset();
    // The empty lambda matters for its capture: it owns the screen until the queued call has run,
    // so the reset above cannot destroy it in the middle of its own call.
    if (closing) performOnMainThread([closing] {}, false);
    displayAdvancedMixer();
    return true;
}
