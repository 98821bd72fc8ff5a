/*
 * Runs the two-deck screen by swapping nib placeholders for live deck views, whose own
 * placeholders are swapped for a header and a turntable. Mixer ticks flow down from the screen to
 * refresh both decks, the crossfader and the recording label; requests flow up from a deck through
 * its delegate, which opens the playlist panel or the import. A deck view listens for its own
 * channel's trackLoaded while it has a superview, and the screen listens for both decks between
 * appearing and disappearing. The panel, the dimming control behind it and the remembered opener
 * button change together in showHidePanel.
 */
#include "Mixer/SurfaceModeVC.h"

#include <cmath>

#include "AudioUtils/MixerChannelContainer.h"
#include "Mixer/ButtonAdditions.h"
#include "Mixer/DeckTrackInfo.h"
#include "Mixer/PortraitMixerVC.h"
#include "Mixer/iPhoneMixerNavigation.h"
#include "Support/UserData.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

using namespace platform;

namespace {
constexpr int kCapLeft = 7, kCapTop = 21;  // points of "sm_bottom_btn_bg" that do not stretch

// A missing image gives null, which the callers pass on as the background instead of failing here.
ImagePtr bottomBarImage(const char* name) {
    ImagePtr image = Image::imageNamed(name);
    return image ? image->stretchableImage(kCapLeft, kCapTop) : nullptr;
}
}  // namespace

void StretchableButton::awakeFromNib() {
    Button::awakeFromNib();
    setBackgroundImage(bottomBarImage("sm_bottom_btn_bg"), StateNormal);
}

void StretchableRecordButton::prepareButtonBackground() {
    setBackgroundImage(bottomBarImage("sm_bottom_btn_bg"), StateNormal);
    setBackgroundImage(bottomBarImage("sm_bottom_btn_bg_red"), StateSelected);
}

// --- Deck view ---------------------------------------------------------------------------------------

SurfaceChannelView::SurfaceChannelView() {
    addOutlet("_channelTrackInfo", _channelTrackInfo);
    addOutlet("_turntable", _turntable);
    addOutlet("_tempoFader", _tempoFader);
    addOutlet("_bpmLabel", _bpmLabel);
    addOutlet("_playPauseBtn", _playPauseBtn);
    addOutlet("_syncBtn", _syncBtn);
    addOutlet("_importBtn", _importBtn);
    addAction("onPlayPausePressed:", [this](Object* s, Event*) { onPlayPausePressed(s); });
    addAction("onSyncPressed:", [this](Object* s, Event*) { onSyncPressed(s); });
    addAction("onEjectPressed:", [this](Object* s, Event*) { onEjectPressed(s); });
    addAction("onImportPressed:", [this](Object* s, Event*) { onImportPressed(s); });
}

// The observer callback captures a raw this, so it must be gone before the view is.
SurfaceChannelView::~SurfaceChannelView() { NotificationCenter::defaultCenter().removeObserver(this); }

bool SurfaceChannelView::loadFromNibInPlaceOf(std::shared_ptr<View>* placeholder, const ChannelPtr& channel,
                                              SurfaceChannelDelegate* delegate) {
    if (!placeholder || !*placeholder || !channel) return false;
    LayoutResult r = layout::load("SurfaceChannelView", nullptr);
    auto view = r.ok ? r.first<SurfaceChannelView>() : nullptr;
    if (!view) return false;
    view->_channel = channel;  // before it enters the screen, so that it observes its deck
    // Inserting the view triggers willMoveToSuperview, which registers for trackLoaded. On failure
    // the function returns before *placeholder is written, so the caller still holds its original
    // view.
    if (!layout::replacePlaceholder(placeholder->get(), view)) return false;
    view->initSubviewsForChannel(channel, delegate);
    *placeholder = view;
    return true;
}

void SurfaceChannelView::initSubviewsForChannel(const ChannelPtr& channel, SurfaceChannelDelegate* delegate) {
    _channel = channel;
    _delegate = delegate;
    // The loaders get the address of the outlet so that the real view can take the placeholder's
    // position in it; from then on the casts in channelTrackInfo() and turntable() succeed.
    if (_channelTrackInfo) DeckTrackInfo::getDeckTrackInfoFromNib(DeckTrackInfoNIBName(), channel, &_channelTrackInfo);
    if (_turntable && TurntableController::getTurntableFromNib("Turntable~iPhone", channel, &_turntable))
        if (auto t = turntable()) {
            t->rotateAt45RPM();
            // Only a starting look: resetView applies the stored analog setting when the settings
            // are available.
            t->setAnalogView(true);
        }
    if (auto header = channelTrackInfo()) {
        header->setEnabled(true);
        // The header is held by this view and holds the handler, so a strong capture would form a
        // cycle and neither would be freed.
        std::weak_ptr<Object> weak = weak_from_this();
        header->addHandler(
            [weak](Control* sender, Event*) {
                if (auto self = std::static_pointer_cast<SurfaceChannelView>(weak.lock())) self->onEjectPressed(sender);
            },
            TouchUpInside);
    }
    if (_tempoFader) _tempoFader->attachToChannel(channel.get());
}

// Null while the outlet is empty or still holds the plain placeholder, so callers test the result
// before use. The same goes for turntable().
std::shared_ptr<DeckTrackInfo> SurfaceChannelView::channelTrackInfo() const {
    return std::dynamic_pointer_cast<DeckTrackInfo>(_channelTrackInfo);
}

std::shared_ptr<TurntableController> SurfaceChannelView::turntable() const {
    return std::dynamic_pointer_cast<TurntableController>(_turntable);
}

// Ties the observation to having a superview: moving into one registers for this deck's channel
// alone, and moving out (null) removes it. A view that enters without a channel registers nothing,
// hence the early _channel assignment in loadFromNibInPlaceOf.
void SurfaceChannelView::willMoveToSuperview(View* newSuperview) {
    auto& center = NotificationCenter::defaultCenter();
    if (newSuperview && _channel)
        center.addObserver(this, "trackLoaded", _channel.get(), [this](const Notification&) { onTrackLoaded(); });
    else
        center.removeObserver(this);
}

std::string SurfaceChannelView::processString(const std::string& text) const {
    auto header = channelTrackInfo();
    return header ? header->processString(text) : text;
}

// Sets the deck's controls by whether the channel holds a media item. It also runs without any
// load, from resetView, so it handles an empty deck too: play, sync, tempo and turntable are
// disabled and the import button pulses. With an item all four are enabled and the pulse stops.
void SurfaceChannelView::onTrackLoaded() {
    // Closes the playlist once a track has arrived; it does nothing when the panel is not open.
    if (_delegate) _delegate->hidePlaylistPanel(this);
    bool loaded = _channel && _channel->mediaItem();
    for (ButtonPtr* b : {&_playPauseBtn, &_syncBtn})
        if (*b) (*b)->setEnabled(loaded);
    // Dimmed as well as still: a fader that takes no touch must not look as if it did.
    if (_tempoFader) _tempoFader->setEnabled(loaded);
    if (_turntable) _turntable->setUserInteractionEnabled(loaded);
    if (_importBtn) {
        if (loaded)
            stopAnimatingHighlightPulse(*_importBtn);
        else
            animateHighlightPulse(*_importBtn, kImportPulseSec);
    }
}

// Runs on each mixer tick and from resetView. The header and turntable refresh themselves; the
// label and play button need the channel, so they come after the null check.
void SurfaceChannelView::updateUI() {
    if (auto header = channelTrackInfo()) header->onUpdateTimeBasedInfo();
    if (auto t = turntable()) t->update();
    if (!_channel) return;
    if (_bpmLabel) _bpmLabel->setText(processString(_channel->getBPMandPitch()));
    // Read from the channel each time, so the button also follows starts and stops it did not
    // cause.
    if (_playPauseBtn) _playPauseBtn->setSelected(_channel->isPlaying());
}

// Brings the view up to date after a time without ticks: first which controls are enabled, then
// the values, then the stored vinyl or CD look, which overrides whatever the turntable showed.
void SurfaceChannelView::resetView() {
    onTrackLoaded();
    updateUI();
    UserDataPtr settings = UserData::userData();
    if (auto t = turntable(); t && settings) t->setAnalogView(settings->getAnalogMixerMode());
}

// Flips only this deck's turntable; the screen's toggleTurntableMode stores the setting.
void SurfaceChannelView::toggleTurntableMode() {
    if (auto t = turntable()) t->toggleAnalogView();
}

void SurfaceChannelView::onPlayPausePressed(Object* sender) {
    if (!_channel) return;
    if (MixerControls* m = MixerVCBase::mixerControls()) m->transportControl(kPlayPause, _channel->number());
    // Shows the state the channel reports after the command, without waiting for the next tick.
    // For another sender the button is left to updateUI.
    if (_playPauseBtn && sender == _playPauseBtn.get()) _playPauseBtn->setSelected(_channel->isPlaying());
}

void SurfaceChannelView::onSyncPressed(Object*) {
    if (!_channel) return;
    if (MixerControls* m = MixerVCBase::mixerControls()) m->syncBPM(_channel->number());
}

// Unloads nothing: it opens the music-library import when the settings are missing or report no
// music, and the playlist otherwise. A tap on the deck header ends up here too.
void SurfaceChannelView::onEjectPressed(Object* sender) {
    UserDataPtr settings = UserData::userData();
    if (!settings || !settings->gotAnyMusic())
        onImportPressed(sender);
    else if (_delegate)
        _delegate->showPlaylistPanelForChannel(_channel.get(), sender);
}

void SurfaceChannelView::onImportPressed(Object* sender) {
    if (_delegate) _delegate->showiPodImportViewForChannel(_channel.get(), sender);
}

// --- Screen ------------------------------------------------------------------------------------------

SurfaceModeVC::SurfaceModeVC() : MixerVCBase("SurfaceModeVC") {
    addOutlet("_channel1View", _channel1Placeholder);
    addOutlet("_channel2View", _channel2Placeholder);
    addOutlet("_crossfader", _crossfader);
    addOutlet("_mixBtn", _mixBtn);
    addOutlet("_btnRecord", _btnRecord);
    addOutlet("_lblRecordingTime", _lblRecordingTime);
    addAction("onMixPressed:", [this](Object* s, Event*) { onMixPressed(s); });
    addAction("onDigitalPressed:", [this](Object* s, Event*) { onDigitalPressed(s); });
    addAction("hidePanel:", [this](Object* s, Event*) { hidePanel(s); });
    addAction("showHidePlaylists:", [this](Object* s, Event*) { showHidePlaylists(s); });
    addAction("onRecTapped", [this](Object* s, Event*) { onRecTapped(s); });
    addAction("onMainMenuTapped", [this] { onMainMenuTapped(); });
    setHidesBottomBarWhenPushed(true);
}

// The notification callbacks capture a raw this, so they are removed before the object goes.
SurfaceModeVC::~SurfaceModeVC() { stopObserving(); }

void SurfaceModeVC::viewDidLoad() {
    lastOrientation_ = orientation::LandscapeLeft;
    if (MusicMixer* m = mixer()) {
        // Local copies, because a successful load overwrites the pointer it is given with the deck
        // view. On failure the outlet keeps its placeholder and _channel1View or _channel2View
        // stays null, which later code tests for.
        ViewPtr a = _channel1Placeholder, b = _channel2Placeholder;
        if (SurfaceChannelView::loadFromNibInPlaceOf(&a, m->channelPtr(0), this)) {
            _channel1View = std::dynamic_pointer_cast<SurfaceChannelView>(a);
            _channel1Placeholder.reset();
        }
        if (SurfaceChannelView::loadFromNibInPlaceOf(&b, m->channelPtr(1), this)) {
            _channel2View = std::dynamic_pointer_cast<SurfaceChannelView>(b);
            _channel2Placeholder.reset();
        }
    }
    if (_lblRecordingTime) _lblRecordingTime->setHidden(true);
}

// Observation stops first so that no callback meets half-released views. The panel is hidden while
// it still exists, and the raw opener pointer is cleared because its button may go with the views.
void SurfaceModeVC::viewDidUnload() {
    stopObserving();
    if (_playlistPanel) _playlistPanel->hidePanel(false);
    _playlistPanel.reset();
    _panelDismissCtrl.reset();
    _panelOpenerBtn = nullptr;
    _channel1View.reset();
    _channel2View.reset();
    _channel1Placeholder.reset();
    _channel2Placeholder.reset();
    _crossfader.reset();
    _mixBtn.reset();
    _btnRecord.reset();
    _lblRecordingTime.reset();
}

void SurfaceModeVC::viewWillAppear(bool) {
    int device = Application::shared().deviceOrientation();
    // Only LandscapeRight is taken from the device; any other reading, such as upright or flat,
    // falls back to the last side used, which is LandscapeLeft after viewDidLoad.
    rotateViewToCurrentOrientation(device == orientation::LandscapeRight ? device : lastOrientation_);
    startObserving();
    if (_btnRecord) _btnRecord->updateState();
}

void SurfaceModeVC::viewWillDisappear(bool) { stopObserving(); }

// The argument is the orientation being left, so the new one is read from the controller; anything
// but the two landscape sides is ignored.
void SurfaceModeVC::didRotateFromInterfaceOrientation(int) {
    int o = interfaceOrientation();
    if (o == orientation::LandscapeLeft || o == orientation::LandscapeRight) rotateViewToCurrentOrientation(o);
}

void SurfaceModeVC::rotateViewToCurrentOrientation(int o) {
    // The side is remembered only when the turn reports success, so a rejected orientation cannot
    // become the fallback for the next appearance.
    if (turnToLandscapeSide(*view(), o)) lastOrientation_ = o;
}

void SurfaceModeVC::startObserving() {
    // Clears earlier registrations so that a repeated call does not make a callback run twice.
    stopObserving();
    auto& center = NotificationCenter::defaultCenter();
    Application::shared().beginGeneratingDeviceOrientationNotifications();
    center.addObserver(this, kDeviceOrientationDidChangeNotification, nullptr,
                       [this](const Notification&) { onDeviceOrientationChanged(); });
    observeMixerTicks([this] { updateUICallback(); });
    // The null object accepts trackLoaded from any sender, since the Mix button depends on both
    // decks.
    center.addObserver(this, "trackLoaded", nullptr, [this](const Notification&) { onTrackLoaded(); });
    const Object* recorder = recordingNotificationObject();
    center.addObserver(this, "mixerRecordStarted", recorder, [this](const Notification&) { onMixerRecordingStarted(); });
    center.addObserver(this, "mixerRecordEnded", recorder, [this](const Notification&) { onMixerRecordingEnded(); });
    // The screen received nothing while it was away, so the decks and the Mix button are refreshed
    // by hand. resetView also closes a playlist panel left open.
    if (_channel1View) _channel1View->resetView();
    if (_channel2View) _channel2View->resetView();
    onTrackLoaded();
}

void SurfaceModeVC::stopObserving() { NotificationCenter::defaultCenter().removeObserver(this); }

void SurfaceModeVC::onDeviceOrientationChanged() {
    int o = Application::shared().deviceOrientation();
    // Each change to face down flips the look once; turning the phone back up does not flip it
    // again, it only goes through the rotation path.
    if (o == orientation::FaceDown)
        toggleTurntableMode();
    else
        rotateViewToCurrentOrientation(o);
}

// Flips three separate states, the two turntables and the stored setting, so they agree afterwards
// only if they agreed before. resetView brings the decks back to the stored value on the next
// appearance.
void SurfaceModeVC::toggleTurntableMode() {
    if (_channel1View) _channel1View->toggleTurntableMode();
    if (_channel2View) _channel2View->toggleTurntableMode();
    if (UserDataPtr settings = UserData::userData()) settings->toggleAnalogMixerMode();
}

void SurfaceModeVC::updateUICallback() {
    if (_channel1View) _channel1View->updateUI();
    if (_channel2View) _channel2View->updateUI();
    if (_crossfader)
        if (MusicMixer* m = mixer()) _crossfader->setPosition(m->crossFaderPosition());
    if (_lblRecordingTime) _lblRecordingTime->updateIndicator();
}

// Mix needs at least one loaded deck: with a track on deck 0 and none on deck 1 it is enabled,
// with both empty or no mixer it is disabled.
void SurfaceModeVC::onTrackLoaded() {
    MusicMixer* m = mixer();
    bool any = false;
    for (int i : {0, 1})
        if (Channel* deck = m ? m->getChannel(i) : nullptr; deck && deck->mediaItem()) any = true;
    if (_mixBtn) _mixBtn->setEnabled(any);
}

void SurfaceModeVC::onMixPressed(Object*) {
    if (MusicMixer* m = mixer()) m->initAutoMixByFaderPosition();
}

void SurfaceModeVC::onDigitalPressed(Object*) {
    if (auto* nav = iPhoneMixerNavigation::of(*this)) nav->showLandscapeMixerAnimated(true);
}

// Builds the half-transparent black control once; showHidePanel puts it on screen and takes it
// off. Its handler holds the screen weakly, because the screen owns the control.
void SurfaceModeVC::setupPanelDismissControl() {
    if (_panelDismissCtrl) return;
    _panelDismissCtrl = std::make_shared<Control>(view()->bounds());
    _panelDismissCtrl->setBackgroundColor(Color(0, 0, 0, 1));
    _panelDismissCtrl->setAlpha(kDimmedAlpha);
    std::weak_ptr<Object> weak = weak_from_this();
    _panelDismissCtrl->addHandler(
        [weak](Control* sender, Event*) {
            if (auto self = std::static_pointer_cast<SurfaceModeVC>(weak.lock())) self->hidePanel(sender);
        },
        TouchDown);
}

void SurfaceModeVC::showHidePlaylists(Object* sender) {
    if (!_playlistPanel) {
        _playlistPanel = std::make_shared<PlaylistPanel>("PlaylistPanel", PanelViewController::kSlideFromLeft, mixerControls(), this);
        setupPanelDismissControl();
    } else if (!_playlistPanel->isShown()) {
        // An existing panel is reloaded only when it is about to open, so it shows the current
        // list; one that is about to close is left alone.
        _playlistPanel->reloadTable();
    }
    // A sender that is not a Button casts to null, and then no button is marked as the opener.
    showHidePanel(_playlistPanel.get(), dynamic_cast<Button*>(sender));
}

void SurfaceModeVC::showHidePanel(PanelViewController* panel, Button* fromButton) {
    if (!panel) return;
    // Read before the toggle, because the new state is derived from it.
    bool wasVisible = panel->isShown();
    // Clears the previous opener even when the close comes from elsewhere. If button A opened the
    // panel and a touch on the dimmed area closes it, fromButton is null and A is still deselected
    // here.
    if (_panelOpenerBtn) _panelOpenerBtn->setSelected(false);
    panel->showHidePanel();
    bool showing = !wasVisible;
    if (fromButton) fromButton->setSelected(showing);
    _panelOpenerBtn = showing ? fromButton : nullptr;
    if (!_panelDismissCtrl) return;
    if (showing) {
        // The bounds may have changed since the control was built, so the frame is set at each
        // opening.
        _panelDismissCtrl->setFrame(view()->bounds());
        // Placed below the panel so that the panel keeps its touches while the rest of the screen
        // is dimmed and closes it.
        view()->insertSubviewBelow(_panelDismissCtrl, panel->view().get());
    } else {
        _panelDismissCtrl->removeFromSuperview();
    }
}

void SurfaceModeVC::hidePanel(Object* sender) {
    // showHidePanel toggles, so without this check a request to hide would open a closed panel.
    if (playlistVisible()) showHidePanel(_playlistPanel.get(), nullptr);
}

// One panel serves both decks, so the channel is not used; the check keeps a second request from
// closing it.
void SurfaceModeVC::showPlaylistPanelForChannel(MixerChannelInfo*, Object* sender) {
    if (!playlistVisible()) showHidePlaylists(sender);
}

void SurfaceModeVC::hidePlaylistPanel(Object* sender) { hidePanel(sender); }

void SurfaceModeVC::showiPodImportViewForChannel(MixerChannelInfo* channel, Object*) {
    auto* nav = iPhoneMixerNavigation::of(*this);
    if (!nav || !channel) return;
    // The import belongs to the portrait mixer, so it is told the source and the deck number
    // before the switch to it.
    nav->portraitMixer()->prepareToShowImportUI(PortraitMixerVC::kImportMusicLibrary, channel->number());
    nav->showPortraitMixerAnimated(true);
}
