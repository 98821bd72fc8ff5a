/*
 * Builds and runs the two-deck mixer screen: the layout supplies placeholder views found by tag,
 * and viewDidLoad swaps them for live controls bound to deck 0, deck 1 or the mixer itself. While
 * the screen is visible, mixer ticks call updateUICallback, which carries the mixer's state into
 * the controls; track loads and time-stretch changes arrive as notifications, also while it is
 * hidden. Panels share one popover, so opening one closes the one before. A control whose
 * placeholder is absent stays null and is skipped. viewDidUnload undoes the build so that
 * viewDidLoad can repeat it.
 */
#include "App/ProDJViewController.h"

#include <cmath>
#include <numbers>

#include "App/QuorvaneAppDelegate.h"
#include "App/iPadNavigationController.h"
#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "EarphoneCueing/RemoteHeadphones.h"
#include "Library/MediaItem.h"
#include "Library/MediaItemImporter.h"
#include "Mixer/ButtonAdditions.h"
#include "Mixer/DeckToolbarButtonItem.h"
#include "Mixer/EQConsole.h"
#include "Mixer/MixRecordingInfo.h"
#include "Mixer/TempoControlTranslator.h"
#include "Support/TimelineView.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layout.h"

using namespace platform;

namespace {

// The record button is laid out with this size as well.
constexpr double kHeadphonesButtonWidth = 42, kHeadphonesButtonHeight = 31;  // points
// Counted from zero, so this is the third item of the bottom toolbar.
constexpr size_t kRecordItemIndex = 2;
constexpr double kImportPulsePeriodSec = 1.0;
const Size kBPMPopoverSize{359, 234}, kPitchPopoverSize{60, 180},
    kRecordingInfoSize{320, 180}, kImporterSize{320, 460};

// Takes the placeholder with a tag out of the view: its frame, or nothing when absent.
std::optional<Rect> takePlaceholder(View& root, int tag) {
    View* p = root.viewWithTag(tag);
    if (!p) return std::nullopt;
    // The frame is copied before the removal, because the parent may hold the last reference and p
    // may not exist afterwards.
    Rect f = p->frame();
    p->removeFromSuperview();
    return f;
}

}  // namespace

// Ties the names used in the layout to members and methods, so a name changed here must change in
// the layout too. The handlers capture this object and are kept by it. Names ending in a colon
// pass the sender on, which the popovers need to know where to point.
ProDJViewController::ProDJViewController(std::string nibName) : MixerVCBase(std::move(nibName)) {
    addOutlet("backgroundImgView", backgroundImgView);
    addOutlet("surfaceModeBarButtonItem", surfaceModeBarButtonItem);
    addOutlet("settingsButton", settingsButton);
    addOutlet("samplesButtonItem", samplesButtonItem);
    addOutlet("deckAEjectButton", deckAEjectButton);
    addOutlet("deckBEjectButton", deckBEjectButton);
    addOutlet("deckAiPodImportButton", deckAiPodImportButton);
    addOutlet("deckBiPodImportButton", deckBiPodImportButton);
    addOutlet("deckASyncButton", deckASyncButton);
    addOutlet("deckAEQButton", deckAEQButton);
    addOutlet("deckBSyncButton", deckBSyncButton);
    addOutlet("deckAToolbar", deckAToolbarView);
    addOutlet("deckBToolbar", deckBToolbarView);
    addOutlet("bottomToolbar", bottomToolbar);
    addOutlet("connectToHeadphones", connectToHeadphones);
    addOutlet("recordButton", _recordButton);
    addOutlet("lblRecordingTime", _lblRecordingTime);
    // Despite the outlet's name this binds a placeholder view. The real turntable is made in
    // setupTurntables, which then clears the placeholder pointer.
    addOutlet("deckATurntableController", turntablePlaceholderA);
    addOutlet("deckBTurntableController", turntablePlaceholderB);
    addAction("onAutoMixButtonTapped", [this] { onAutoMixButtonTapped(); });
    addAction("onSyncDeckATapped", [this] { onSyncDeckATapped(); });
    addAction("onSyncDeckBTapped", [this] { onSyncDeckBTapped(); });
    addAction("onLibraryButtonTapped", [this] { onLibraryButtonTapped(); });
    addAction("onEjectDeckATapped", [this] { onEjectDeckATapped(); });
    addAction("onEjectDeckBTapped", [this] { onEjectDeckBTapped(); });
    addAction("oniPodImportDeckATapped:", [this](Object* s, Event*) { oniPodImportDeckATapped(s); });
    addAction("oniPodImportDeckBTapped:", [this](Object* s, Event*) { oniPodImportDeckBTapped(s); });
    addAction("onAutoDJTapped", [this] { onAutoDJTapped(); });
    addAction("onMainMenuTapped", [this] { onMainMenuTapped(); });
    addAction("onSurfaceModeButtonTapped", [this] { onSurfaceModeButtonTapped(); });
    addAction("onSettingsButtonTapped", [this] { onSettingsButtonTapped(); });
    addAction("onSamplesButtonTapped", [this] { onSamplesButtonTapped(); });
    addAction("onHeadphonesButtonTapped", [this] { onHeadphonesButtonTapped(); });
    addAction("onMixRecordStop:", [this](Object* s, Event*) { onMixRecordStop(s); });
    addAction("onEQDeckATapped", [this] { onEQDeckATapped(); });
    addAction("onEQPanelDeckATapped:", [this](Object* s, Event*) { onEQPanelDeckATapped(s); });
    addAction("onEQPanelDeckBTapped:", [this](Object* s, Event*) { onEQPanelDeckBTapped(s); });
    // Cue points are set through the deck toolbar and the transport blocks.
    for (const char* none : {"onCueDeckATapped", "onCueDeckBTapped", "onEQDeckBTapped", "onMixerRecordingStarted:"})
        addAction(none, [] {});
}

// The popover and the importer hold this screen as their delegate, so both are detached or closed
// before it goes. The popover closes without animation, leaving no transition running past the
// destructor.
ProDJViewController::~ProDJViewController() {
    NotificationCenter::defaultCenter().removeObserver(this);
    if (iPodImporterVC && iPodImporterVC->delegate() == this) iPodImporterVC->setDelegate(nullptr);
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
}

// Falls back to the app's iPad navigation controller when this screen sits on another kind or on
// none. The result can be null, and the callers test it.
iPadNavigationController* ProDJViewController::iPadNav() const {
    if (auto* nav = dynamic_cast<iPadNavigationController*>(navigationController())) return nav;
    auto* d = QuorvaneAppDelegate::appDelegate();
    return d ? d->iPadNavController() : nullptr;
}

// --- Building ----------------------------------------------------------------------------------

void ProDJViewController::viewDidLoad() {
    // The build consumes the placeholders, so it must run once per loaded view; viewDidUnload
    // resets the flag.
    if (initialized_) return;
    AppServices::appDelegate().initializeMusicMixerAsync(false);
    MusicMixer* m = mixer();
    // Without a mixer nothing can be bound. initialized_ stays false here, so a later call can
    // still do the build.
    if (!m) return;
    ViewPtr root = view();
    ChannelPtr channel1 = m->channelPtr(0), channel2 = m->channelPtr(1);

    setupVolumeBars();
    setupCrossFader();
    setupTempoFaders();

    for (auto [tag, deck, bar] : {std::tuple{3, channel1, &deckALoudnessBar}, std::tuple{4, channel2, &deckBLoudnessBar}}) {
        View* p = root->viewWithTag(tag);
        if (!p) continue;
        *bar = std::make_shared<LoudnessBar>(p->frame(), deck, true);
        // Inserted just below the placeholder, which is then removed, so the new bar takes over
        // its place in the drawing order as well as its frame.
        root->insertSubviewBelow(*bar, p);
        p->removeFromSuperview();
    }
    if (auto* t = deckAToolbar()) t->attachChannel(channel1.get(), this);
    if (auto* t = deckBToolbar()) t->attachChannel(channel2.get(), this);
    for (auto [tag, deck, controls] : {std::tuple{26, channel1, &deckAControls}, std::tuple{27, channel2, &deckBControls}}) {
        View* p = root->viewWithTag(tag);
        if (!p) continue;
        *controls = std::make_shared<ProDJDeckControls>("ProDJDeckControls", p->frame(), deck);
        // The controls object owns the view placed here, so the member must be kept for as long as
        // the view is in use.
        root->insertSubviewBelow((*controls)->view(), p);
        p->removeFromSuperview();
    }
    setupDeckHeader(1, 0, deckATrackInfo);
    setupDeckHeader(2, 1, deckBTrackInfo);

    setupBeatsView();
    setupTurntables();
    // This placeholder has no replacement; it is simply taken out.
    takePlaceholder(*root, 103);

    setupHeadphonesButton();
    setupRecordButton();

    // Set once the controls stand, before the headphone observer is added. That observer is
    // registered here rather than at each appearance, so it lasts until the view is unloaded.
    initialized_ = true;
    NotificationCenter::defaultCenter().addObserver(this, "headphoneStatusUpdated", nullptr,
                                                    [this](const Notification&) { configConnectToHeadphonesButton(); });
    if (UserData::getProductBrandID() == kEditionWithout419) takePlaceholder(*root, 419);
}

void ProDJViewController::setupVolumeBars() {
    MusicMixer* m = mixer();
    View& root = *view();
    // Returns null when the layout has no such placeholder. The bar gets its frame before its
    // images and layers are set up, and its channel last.
    auto make = [&](int tag, AudioChannelInfo* channel) -> std::shared_ptr<VolumeBar> {
        View* p = root.viewWithTag(tag);
        if (!p) return nullptr;
        // The bar's class is looked up by name, so a subclass of this screen can supply another
        // one. An unknown name, or one that is not a VolumeBar, falls back to the plain bar.
        auto made = ClassRegistry::shared().create(volumeBarClass());
        auto bar = std::dynamic_pointer_cast<VolumeBar>(made);
        if (!bar) bar = std::make_shared<VolumeBar>();
        bar->setFrame(p->frame());
        bar->setupImagesAndLayers();
        bar->attachChannel(channel);
        root.addSubview(bar);
        return bar;
    };
    deckAVolumeBar = make(5, m->getChannel(0));
    deckBVolumeBar = make(7, m->getChannel(1));
    // The master bar is attached to the mixer itself, which serves as a channel here just as the
    // decks do.
    masterVolumeBar = make(6, m);
    // The placeholders go after all three bars are made, because make() reads their frames but
    // leaves them in the view.
    for (int tag : {5, 7, 6}) takePlaceholder(root, tag);
}

void ProDJViewController::setupCrossFader() {
    View& root = *view();
    View* p = root.viewWithTag(102);
    if (!p) return;
    crossFader = CrossFader::create<ProDJCrossFader>(p->frame());
    // A view can be placed above another only if both have the same parent. When the toolbar is
    // absent or sits elsewhere, the fader goes on top of everything.
    if (bottomToolbar && bottomToolbar->superview() == &root)
        root.insertSubviewAbove(crossFader, bottomToolbar.get());
    else
        root.addSubview(crossFader);
    p->removeFromSuperview();
}

void ProDJViewController::setupTempoFaders() {
    MusicMixer* m = mixer();
    View& root = *view();
    // One translator for both faders; each fader keeps its own reference.
    auto translator = std::make_shared<TempoControlTranslator>();
    // A missing placeholder gives a null fader. The frame is read before the placeholder is
    // removed, and p is not used after that.
    auto make = [&](int tag, MixerChannelInfo* deck) -> std::shared_ptr<VerticalFader> {
        View* p = root.viewWithTag(tag);
        if (!p) return nullptr;
        auto fader = VerticalFader::create(p->frame(), translator, deck, 0.5);
        root.addSubview(fader);
        p->removeFromSuperview();
        return fader;
    };
    deckATempoFader = make(11, m->getChannel(0));
    deckBTempoFader = make(12, m->getChannel(1));
}

void ProDJViewController::setupDeckHeader(int tag, int deck, std::shared_ptr<DeckTrackInfo>& into) {
    View* placeholder = view()->viewWithTag(tag);
    if (!placeholder) return;
    // slot goes in as the placeholder and comes back as the loaded header. Holding it as a shared
    // pointer keeps the placeholder alive while it is being exchanged. If loading fails, the
    // member keeps its old value.
    ViewPtr slot = placeholder->self();
    if (DeckTrackInfo::getDeckTrackInfoFromNib(DeckTrackInfoNIBName(), mixer()->channelPtr(deck), &slot))
        into = std::dynamic_pointer_cast<DeckTrackInfo>(slot);
}

void ProDJViewController::setupBeatsView() {
    View& root = *view();
    View* p = root.viewWithTag(8);
    if (!p) return;
    Rect f = p->frame();
    // The background picture is optional. It is inserted before the beat views, so they end up
    // between it and the placeholder, in front of the picture.
    if (ImagePtr bcg = Image::imageNamed("beats_bcg.png")) {
        auto iv = std::make_shared<ImageView>(f);
        iv->setImage(bcg);
        root.insertSubviewBelow(iv, p);
    }
    Size inset = beatsViewFrameInsets();
    // The inset is taken off on both sides. A 100 by 50 frame with an inset of 4 by 3 leaves 92 by
    // 44, starting 4 points in and 3 down.
    Rect r{f.x() + inset.width, f.y() + inset.height, f.width() - 2 * inset.width, f.height() - 2 * inset.height};
    double half = r.width() / 2;
    MusicMixer* m = mixer();
    for (int deck : {0, 1}) {
        // The decks lie side by side. With r starting at x 10 and 200 wide, half is 100: deck 0
        // covers 10 to 110 and deck 1 covers 110 to 210.
        Rect h{r.x() + deck * half, r.y(), half, r.height()};
        // The half turned a quarter turn about its centre: the view scrolls along the half's height.
        Rect turned{h.midX() - h.height() / 2, h.midY() - h.width() / 2, h.height(), h.width()};
        auto beats = std::make_shared<BeatsView>(turned, m->channelPtr(deck));
        if (deck == 0) beats->flipImage(true);
        root.insertSubviewBelow(beats, p);
        // Turns the view back into its half. For a half at (10, 0) of size 100 by 60 the centre is
        // (60, 30), so the unturned frame is (30, -20) with size 60 by 100; a quarter turn about
        // that centre covers the half exactly. The rotation must follow the construction, since
        // the frame given there is the unturned one.
        beats->setTransform(AffineTransform::makeRotation(-std::numbers::pi / 2));
        beats->setBackgroundColor(Color::black());
        (deck == 0 ? deckABeatsView : deckBBeatsView) = beats;
    }
    // Placed after both beat views and still below the placeholder, so the line is drawn over
    // them. The placeholder can go only once this last use of it is done.
    setupBeatsViewCurrentTimelineBelowPlaceholder(p, r);
    p->removeFromSuperview();
}

void ProDJViewController::setupBeatsViewCurrentTimelineBelowPlaceholder(View* placeholder, const Rect& r) {
    // Leaves a line one point high across the middle. For a height of 100, dy is 49.5 and the
    // remaining height is 100 - 99 = 1, so the line runs from 49.5 to 50.5.
    double dy = r.height() / 2 - 0.5;
    auto line = std::make_shared<TimelineView>(Rect{r.x(), r.y() + dy, r.width(), r.height() - 2 * dy});
    line->setBackgroundColor(Color::green());
    line->setAlpha(1.0);
    line->setOpaque(true);
    view()->insertSubviewBelow(line, placeholder);
}

void ProDJViewController::setupTurntables() {
    MusicMixer* m = mixer();
    for (auto [slot, deck, into] : {std::tuple{&turntablePlaceholderA, 0, &deckATurntableController},
                                    std::tuple{&turntablePlaceholderB, 1, &deckBTurntableController}}) {
        // A local reference keeps the placeholder alive while getTurntableFromNib exchanges it.
        // The tuple holds pointers to the members, so the writes below reach them.
        ViewPtr v = *slot;
        // A placeholder that is in no view has no place to be replaced in.
        if (!v || !v->superview()) continue;
        if (TurntableController::getTurntableFromNib("Turntable~iPad", m->channelPtr(deck), &v)) {
            *into = std::dynamic_pointer_cast<TurntableController>(v);
            if (*into) (*into)->setDrawShadow(true);
        }
        // Dropped whether or not the turntable could be loaded, because the placeholder has served
        // its purpose.
        slot->reset();
    }
}

void ProDJViewController::setupHeadphonesButton() {
    if (!connectToHeadphones) return;
    // The size is given before the inner button is styled; the item may have no button, in which
    // case the styling is skipped.
    connectToHeadphones->setSize(kHeadphonesButtonWidth, kHeadphonesButtonHeight);
    if (auto& b = connectToHeadphones->button()) appearAsToolbarButton(*b);
}

void ProDJViewController::setupRecordButton() {
    if (_recordButton && bottomToolbar) {
        // The button takes the position of its toolbar item but a fixed size, so the width the
        // toolbar worked out for the item is not used.
        Rect f = getFrameForBarItem(*bottomToolbar, kRecordItemIndex);
        _recordButton->configureButtonInFrame({f.x(), f.y(), kHeadphonesButtonWidth, kHeadphonesButtonHeight});
    }
    if (_lblRecordingTime) _lblRecordingTime->setHidden(true);
}

// --- Appearing and disappearing ----------------------------------------------------------------

void ProDJViewController::observeWhileLoaded() {
    // These two stay while the screen is hidden; a second registration replaces the first.
    auto& nc = NotificationCenter::defaultCenter();
    // Loads can happen while another screen covers this one, for instance the music library, and
    // the toolbar, fader and import button must be right on return.
    nc.addObserver(this, "trackLoaded", nullptr, [this](const Notification& n) { onTrackLoaded(n); });
    nc.addObserver(this, "timeStretchModeChanged", nullptr, [this](const Notification&) {
        // Posted on the mixer's work thread.
        std::weak_ptr<Object> weak = weak_from_this();
        // Does not wait for the main thread, so the work thread is not held up. The weak reference
        // turns the call into nothing if the screen has gone in the meantime.
        performOnMainThread([weak] {
            if (auto me = std::static_pointer_cast<ProDJViewController>(weak.lock())) me->onChannelTimeStretchModeChanged();
        }, false);
    });
}

// Brings every control in line with the mixer before the ticks start, since none arrived while the
// screen was hidden. The tick and recording observers are added here and end in viewWillDisappear,
// whereas those of observeWhileLoaded go on.
void ProDJViewController::viewWillAppear(bool) {
    bool canImport = MediaItemImporter::canImportiPodTracks();
    for (auto* b : {deckAiPodImportButton.get(), deckBiPodImportButton.get()})
        if (b) b->setHidden(!canImport);
    for (auto* h : {deckATrackInfo.get(), deckBTrackInfo.get()})
        if (h) h->resetView();
    for (auto* l : {deckALoudnessBar.get(), deckBLoudnessBar.get()})
        if (l) l->resetView();
    for (auto* b : {deckABeatsView.get(), deckBBeatsView.get()})
        if (b) b->resetView();
    // Paired with stopRotation in viewWillDisappear, so the turntables do not turn behind another
    // screen.
    for (auto* t : {deckATurntableController.get(), deckBTurntableController.get()})
        if (t) t->rotateAt45RPM();
    for (auto* c : {deckAControls.get(), deckBControls.get()})
        if (c) c->updateUI();
    updateSurfaceModeBarButton();
    updateDeckSyncButtons();
    updateUIForChennelTimeStretchMode();
    // A tempo fader is made enabled; one on an empty deck is dimmed and still from the start, as
    // it would be after that deck lost its track.
    if (MusicMixer* m = mixer())
        for (int deck : {0, 1})
            if (auto& f = deck == 0 ? deckATempoFader : deckBTempoFader) f->setEnabled(m->getChannel(deck)->mediaItem() != nullptr);
    auto& nc = NotificationCenter::defaultCenter();
    observeMixerTicks([this] { updateUICallback(); });
    observeWhileLoaded();
    nc.addObserver(this, "mixerRecordEnded", mixer(), [this](const Notification&) { onMixerRecordingEnded(); });
    // Reaches the observer from viewDidLoad, so the headphones button is brought up to date by the
    // same code as a real change of status.
    Utils::sendNotification("headphoneStatusUpdated", self());
}

void ProDJViewController::viewWillDisappear(bool) {
    // Closed without animation, because the view it points into is leaving.
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
    auto& nc = NotificationCenter::defaultCenter();
    nc.removeObserver(this, "mixerRecordEnded");
    nc.removeObserver(this, "updateMixerUI");
    for (auto* t : {deckATurntableController.get(), deckBTurntableController.get()})
        if (t) t->stopRotation();
}

// Lets go of what was built or bound for the loaded view. The popover is closed first, while the
// panel it shows and the item it points at still exist.
void ProDJViewController::releaseObjects() {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
    popover.reset();
    deckAVolumeBar.reset(), deckBVolumeBar.reset(), masterVolumeBar.reset();
    crossFader.reset();
    deckATempoFader.reset(), deckBTempoFader.reset();
    deckALoudnessBar.reset(), deckBLoudnessBar.reset();
    deckAControls.reset(), deckBControls.reset();
    deckATrackInfo.reset(), deckBTrackInfo.reset();
    deckATurntableController.reset(), deckBTurntableController.reset();
    deckABeatsView.reset(), deckBBeatsView.reset();
    bpmPanel.reset();
    loopsPanel1.reset();
    eqPanel.reset();
    deckAPitchViewController.reset(), deckBPitchViewController.reset();
    // Someone else may still hold the importer, so it must not keep this screen as its delegate
    // after being dropped here.
    if (iPodImporterVC && iPodImporterVC->delegate() == this) iPodImporterVC->setDelegate(nullptr);
    iPodImporterVC.reset();
    eqConsoleController.reset();
    backgroundImgView.reset();
    surfaceModeBarButtonItem.reset(), settingsButton.reset(), samplesButtonItem.reset();
    deckAEjectButton.reset(), deckBEjectButton.reset(), deckAiPodImportButton.reset(), deckBiPodImportButton.reset();
    deckASyncButton.reset(), deckBSyncButton.reset(), deckAEQButton.reset();
    deckAToolbarView.reset(), deckBToolbarView.reset();
    bottomToolbar.reset();
    connectToHeadphones.reset();
    _recordButton.reset();
    _lblRecordingTime.reset();
    _deckAEQConsole.reset();
    turntablePlaceholderA.reset(), turntablePlaceholderB.reset();
    // No position is known any more; -1 differs from an ordinary position, so the first tick after
    // a rebuild draws both decks.
    channel1PlaybackPosition = channel2PlaybackPosition = -1.0;
}

// Removes all observers, including the two that outlast a disappearance, before the controls they
// update are released. Clearing initialized_ lets the next viewDidLoad build again.
void ProDJViewController::viewDidUnload() {
    NotificationCenter::defaultCenter().removeObserver(this);
    releaseObjects();
    initialized_ = false;
}

// --- Live updates ------------------------------------------------------------------------------

void ProDJViewController::refreshDeck(int deck, double position) {
    (deck == 0 ? channel1PlaybackPosition : channel2PlaybackPosition) = position;
    // Counts how often each deck has been redrawn.
    ++deckRefreshCount[deck];
    if (auto& t = deck == 0 ? deckATurntableController : deckBTurntableController) t->update();
    if (auto& l = deck == 0 ? deckALoudnessBar : deckBLoudnessBar) l->updatePlaybackPosition();
    if (auto& b = deck == 0 ? deckABeatsView : deckBBeatsView) b->animate();
}

void ProDJViewController::updateUICallback() {
    MusicMixer* m = mixer();
    if (!m) return;
    Channel* decks[2] = {m->getChannel(0), m->getChannel(1)};
    // Both positions are read up front, and the comparison and the redraw use the same value, so a
    // deck that moves in between is caught on the next tick.
    double positions[2] = {decks[0]->playbackDisplayPosition(), decks[1]->playbackDisplayPosition()};
    double last[2] = {channel1PlaybackPosition, channel2PlaybackPosition};
    for (int d : {0, 1}) {
        // A deck held still under a finger (scratch speed not zero) keeps its picture.
        if (positions[d] != last[d] || decks[d]->scratching().scratchStopped()) refreshDeck(d, positions[d]);
    }
    // Unlike the deck pictures, these parts are refreshed on every tick, whether or not a deck has
    // moved.
    for (auto* h : {deckATrackInfo.get(), deckBTrackInfo.get()})
        if (h) h->onUpdateTimeBasedInfo();
    // Done on each tick because a popover can also close by a tap beside it; the button then loses
    // its selected look without a separate signal.
    updateEQButton();
    for (auto* v : {masterVolumeBar.get(), deckAVolumeBar.get(), deckBVolumeBar.get()})
        if (v) v->update();
    // Follows the mixer, so the fader also moves when something other than a finger changes the
    // position.
    if (crossFader) crossFader->setPosition(m->crossFaderPosition());
    if (_lblRecordingTime) _lblRecordingTime->updateIndicator();
}

void ProDJViewController::onTrackLoaded(const Notification& n) {
    MusicMixer* m = mixer();
    if (!m) return;
    const Value* item = n.info("item");
    // A notification without an item object means that the deck is now empty.
    bool hasItem = item && item->asObject();
    for (int deck : {0, 1}) {
        Channel* channel = m->getChannel(deck);
        // The sender tells which deck was loaded; the other deck is left alone, and a sender that
        // is neither deck changes nothing but the sync check below.
        if (n.object.get() != static_cast<Object*>(channel)) continue;
        (deck == 0 ? channel1PlaybackPosition : channel2PlaybackPosition) = -1.0;
        // Forgetting the last position makes the next tick redraw the deck even if the new track
        // stands where the old one did. Say both were at 0: compared with -1, that counts as a
        // move.
        if (auto* t = deck == 0 ? deckAToolbar() : deckBToolbar()) {
            t->setEnabled(hasItem);
            // Set after the toolbar as a whole, so the deck's time-stretch state has the last word
            // on the pitch button.
            t->setFunctionEnabled(DeckFunctionButton::kPitch, channel->timeStretchEnabled());
        }
        if (auto& f = deck == 0 ? deckATempoFader : deckBTempoFader) f->setEnabled(hasItem);
        // The import button pulses while its deck is empty, to invite a load, and stops once there
        // is a track.
        if (auto& b = deck == 0 ? deckAiPodImportButton : deckBiPodImportButton) {
            if (hasItem)
                stopAnimatingHighlightPulse(*b);
            else
                animateHighlightPulse(*b, kImportPulsePeriodSec);
        }
    }
    // Sync depends on both decks, so it is worked out again whichever one changed.
    updateDeckSyncButtons();
}

void ProDJViewController::onChannelTimeStretchModeChanged() { updateUIForChennelTimeStretchMode(); }

void ProDJViewController::updateUIForChennelTimeStretchMode() {
    MusicMixer* m = mixer();
    if (!m) return;
    if (auto* t = deckAToolbar()) t->setFunctionEnabled(DeckFunctionButton::kPitch, m->getChannel(0)->timeStretchEnabled());
    if (auto* t = deckBToolbar()) t->setFunctionEnabled(DeckFunctionButton::kPitch, m->getChannel(1)->timeStretchEnabled());
}

// The title names the mode a tap would switch to, not the present one: an analog surface shows
// "Digital". Deck A stands for both turntables, because they are switched together.
void ProDJViewController::updateSurfaceModeBarButton() {
    if (!surfaceModeBarButtonItem || !deckATurntableController) return;
    surfaceModeBarButtonItem->setTitle(deckATurntableController->getAnalogView() ? "Digital" : "Analog");
}

void ProDJViewController::updateEQButton() {
    MusicMixer* m = mixer();
    if (!m || !deckAEQButton) return;
    deckAEQButton->setSelected(eqConsoleController && popoverShows(eqConsoleController));
}

// Matching tempos needs a known tempo on both sides. With 128 on one deck and 0, or no track, on
// the other, both buttons are disabled.
void ProDJViewController::updateDeckSyncButtons() {
    MusicMixer* m = mixer();
    if (!m) return;
    auto hasBPM = [](Channel* c) {
        MediaItemPtr item = c ? c->mediaItem() : nullptr;
        return item && item->bpm() > 0;
    };
    bool enable = hasBPM(m->getChannel(0)) && hasBPM(m->getChannel(1));
    for (auto* b : {deckASyncButton.get(), deckBSyncButton.get()})
        if (b) b->setEnabled(enable);
}

// --- Popovers ----------------------------------------------------------------------------------

std::shared_ptr<PopoverController> ProDJViewController::getPopoverController(const ViewControllerPtr& content) {
    if (popover) {
        if (popover->isPopoverVisible()) popover->dismissPopoverAnimated(true);
        popover.reset();
    }
    popover = std::make_shared<PopoverController>(content);
    popover->setDelegate(this);
    return popover;
}

// Compares by identity, so a panel must be kept and reused for a second tap to recognise it. Null
// content is never shown.
bool ProDJViewController::popoverShows(const ViewControllerPtr& content) const {
    return popover && popover->isPopoverVisible() && content && popover->contentViewController() == content;
}

// A toolbar item and a plain control are anchored differently and may want different arrows: the
// pitch panel points down from an item but up from a control. A source that is neither leaves the
// popover unshown.
void ProDJViewController::presentFrom(Object* source, unsigned itemArrows, unsigned controlArrows) {
    if (auto* item = dynamic_cast<BarButtonItem*>(source)) {
        popover->presentFromBarButtonItem(item, itemArrows, true);
    } else if (auto* control = dynamic_cast<Control*>(source)) {
        popover->presentFromRect(control->bounds(), control, controlArrows, true);
    }
}

// Common path of the deck panels. showsThisDeck is worked out by the caller before prepare() moves
// the panel to the new deck. With the BPM panel open for deck 0, a tap on deck 1 therefore does
// not close it but reopens it for deck 1, while a second tap on deck 1 closes it.
void ProDJViewController::showDeckPanel(const ViewControllerPtr& panel, bool showsThisDeck, Size size, Object* source,
                                        unsigned itemArrows, unsigned controlArrows, const std::function<void()>& prepare) {
    // A second tap on what opened the panel for this deck closes it.
    if (popoverShows(panel) && showsThisDeck) {
        popover->dismissPopoverAnimated(true);
        return;
    }
    willDisplayDeckPanel(panel.get());
    auto p = getPopoverController(panel);
    p->setPopoverContentSize(size);
    // Binds the panel to its deck before it becomes visible, so the other deck's values are not
    // shown first.
    if (prepare) prepare();
    presentFrom(source, itemArrows, controlArrows);
}

void ProDJViewController::showLoopsPanel(int deck, Object* source) {
    Channel* channel = mixer() ? mixer()->getChannel(deck) : nullptr;
    if (!channel) return;
    if (!loopsPanel1) loopsPanel1 = std::make_shared<LoopsBeatsPanelEx>();
    // One panel serves both decks, so the channel it was last bound to decides whether this tap
    // closes it. Its size comes from its own view, which therefore has to be loaded at this point.
    showDeckPanel(loopsPanel1, loopsPanel1->channelNumber() == channel->number(), loopsPanel1->view()->bounds().size, source,
                  ArrowUp, ArrowUp, [&] { loopsPanel1->updateUiForChannel(channel); });
}

void ProDJViewController::showBPMPanel(int deck, Object* source) {
    Channel* channel = mixer() ? mixer()->getChannel(deck) : nullptr;
    if (!channel) return;
    if (!bpmPanel) bpmPanel = std::make_shared<BPMPanelEx>(mixer(), "BPMPanelEx");
    showDeckPanel(bpmPanel, bpmPanel->getChannelNumber() == channel->number(), kBPMPopoverSize, source, ArrowUp, ArrowUp,
                  [&] { bpmPanel->updateUiForChannel(channel); });
}

void ProDJViewController::showPitchPanel(int deck, Object* source) {
    auto& pitch = deck == 0 ? deckAPitchViewController : deckBPitchViewController;
    if (!pitch) pitch = std::make_shared<PitchController>(mixer()->getChannel(deck), "PitchController");
    // Each deck has its own pitch controller, so the identity check in popoverShows already tells
    // the decks apart and true can be passed. Nothing needs binding either, since the channel was
    // given at creation.
    showDeckPanel(pitch, true, kPitchPopoverSize, source, ArrowDown, ArrowUp);
}

void ProDJViewController::showEQPanel(int deck, Object* source) {
    if (!mixer() || !mixer()->getChannel(deck)) return;
    if (!eqPanel) {
        eqPanel = std::make_shared<EQPanel>(EQPanel::kLayoutName, PanelViewController::kNoSlide, mixerControls(), nullptr);
        // A popover closes with a tap beside it: the slide-in panel's own close button is not shown.
        if (eqPanel->view() && eqPanel->doneButton()) eqPanel->doneButton()->setHidden(true);
    }
    showDeckPanel(eqPanel, eqPanel->channelNumber() == deck, eqPanel->view()->bounds().size, source, ArrowAny, ArrowAny,
                  [&] { eqPanel->setChannelNumber(deck); });
}

// Sends a deck toolbar button to the action for its deck. The button's own channel names the deck,
// so one handler serves both toolbars.
void ProDJViewController::deckFunctionInvokedFrom(DeckFunctionButton* button) {
    if (!button || !button->channel()) return;
    int deck = button->channel()->number();
    // The button type is not used as an Object directly; the cast finds the object behind it,
    // which presentFrom needs to place the arrow.
    auto* source = dynamic_cast<Object*>(button);
    switch (button->function()) {
        case DeckFunctionButton::kSetCue: setCuePointForChannel(deck); break;
        case DeckFunctionButton::kLoop: showLoopsPanel(deck, source); break;
        case DeckFunctionButton::kBPM: showBPMPanel(deck, source); break;
        // Chooses between two controllers, so any number other than 0 is taken as the second deck.
        case DeckFunctionButton::kPitch: showPitchPanel(deck == 0 ? 0 : 1, source); break;
        default: break;
    }
}

void ProDJViewController::setCuePointForChannel(int deck) {
    // Without a mixer or a channel the tap has no effect.
    if (MusicMixer* m = mixer())
        if (Channel* c = m->getChannel(deck)) c->setUserCuePoint();
}

void ProDJViewController::onSamplesButtonTapped() {
    auto* nav = iPadNav();
    ViewControllerPtr samples = nav ? nav->getSamplesViewController() : nullptr;
    if (!samples) return;
    if (popoverShows(samples)) {
        popover->dismissPopoverAnimated(true);
        return;
    }
    // The samples' navigation controller sizes its popover itself (its top screen's size).
    auto p = getPopoverController(samples);
    p->presentFromBarButtonItem(samplesButtonItem.get(), ArrowDown, true);
}

void ProDJViewController::onSettingsButtonTapped() {
    auto* nav = iPadNav();
    ViewControllerPtr settings = nav ? nav->getSettingsViewController() : nullptr;
    if (!settings) return;
    // The list is refreshed before the size is read further down. It also happens on the tap that
    // closes the popover.
    if (auto* c = dynamic_cast<Connectable*>(settings.get())) c->performAction("reloadData");
    if (popoverShows(settings)) {
        popover->dismissPopoverAnimated(true);
        return;
    }
    auto p = getPopoverController(settings);
    p->setPopoverContentSize(settings->contentSizeForViewInPopover());
    p->presentFromBarButtonItem(settingsButton.get(), ArrowUp, true);
}

// The console is a bare view, so it is wrapped in a controller that a popover can show. Both are
// kept after closing: the console is not built again, and popoverShows can recognise the wrapper
// on the next tap.
void ProDJViewController::onEQDeckATapped() {
    MusicMixer* m = mixer();
    if (!m) return;
    if (eqConsoleController && popoverShows(eqConsoleController)) {
        popover->dismissPopoverAnimated(true);
        updateEQButton();
        return;
    }
    if (!_deckAEQConsole) _deckAEQConsole = EQConsole::consoleForChannel(m->channelPtr(0));
    if (!_deckAEQConsole) return;
    if (!eqConsoleController) {
        eqConsoleController = std::make_shared<ViewController>();
        eqConsoleController->setView(_deckAEQConsole);
    }
    auto p = getPopoverController(eqConsoleController);
    p->setPopoverContentSize(_deckAEQConsole->bounds().size);
    // From the EQ button itself, so that the arrow points at it.
    if (deckAEQButton) p->presentFromRect(deckAEQButton->bounds(), deckAEQButton.get(), ArrowAny, true);
    else if (deckAToolbarView) p->presentFromRect(deckAToolbarView->bounds(), deckAToolbarView.get(), ArrowAny, true);
    // Shows the selected look at once instead of waiting for the next tick.
    updateEQButton();
}

// --- Recording and headphones ------------------------------------------------------------------

void ProDJViewController::onMixRecordStop(Object* sender) {
    // Closes the popover only if it shows the info of a recording; a panel opened for something
    // else stays.
    if (popover && popover->isPopoverVisible() && std::dynamic_pointer_cast<MixRecordingInfo>(popover->contentViewController()))
        popover->dismissPopoverAnimated(true);
    onRecTapped(sender);
}

// Shows the info for the recording just ended, replacing any open popover. The last name in the
// recorder's list is used; with no recorder or an empty list the info opens without a file name.
void ProDJViewController::onMixerRecordingEnded() {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(true);
    auto info = std::make_shared<MixRecordingInfo>();
    if (MixRecorder* r = mixRecorder()) {
        auto names = r->recordedMixFileNames();
        if (!names.empty()) info->setRecordingFilename(names.back());
    }
    auto p = getPopoverController(info);
    p->setPopoverContentSize(kRecordingInfoSize);
    if (_recordButton) p->presentFromBarButtonItem(_recordButton.get(), ArrowDown, true);
}

void ProDJViewController::alertViewClickedButtonAtIndex(AlertView& alert, int index) {
    // Told apart by identity, because the base class has alerts of its own that come through the
    // same callback. "No" is the cancel button and leaves the connection as it is.
    if (headphonesAlert_ && &alert == headphonesAlert_.get()) {
        if (index != alert.cancelButtonIndex()) AppServices::appDelegate().headphones().disconnectFromRemoteHeadphones();
        return;
    }
    MixerVCBase::alertViewClickedButtonAtIndex(alert, index);
}

void ProDJViewController::onHeadphonesButtonTapped() {
    // With a popover open, the tap does no more than close it; a second tap is needed to reach the
    // headphones.
    if (popover && popover->isPopoverVisible()) {
        popover->dismissPopoverAnimated(true);
        return;
    }
    Headphones& link = AppServices::appDelegate().headphones();
    if (link.connectedToHeadphones()) {
        headphonesAlert_ = std::make_shared<AlertView>(kHeadphonesTitle, kHeadphonesQuestion, this, "No", std::vector<std::string>{"Yes"});
        // The alert is shown after the tap has been handled. The weak reference means that an
        // alert replaced or dropped before then does not appear.
        std::weak_ptr<AlertView> weak = headphonesAlert_;
        performOnMainThread([weak] {
            if (auto a = weak.lock()) a->show();
        }, false);
        return;
    }
    // The link opens its connect screen in a popover of its own from the headphones item.
    if (auto* remote = dynamic_cast<RemoteHeadphones*>(&link)) remote->connectToRemoteHeadphonesUnder(this, connectToHeadphones.get());
}

// The button is selected in both cases, so the look is decided by the state number alone: 2 when
// connected, 3 when not.
void ProDJViewController::configConnectToHeadphonesButton() {
    if (connectToHeadphones && connectToHeadphones->button()) {
        bool connected = AppServices::appDelegate().headphones().connectedToHeadphones();
        appearAsToolbarButtonWithSelectedState(*connectToHeadphones->button(), connected ? 2 : 3);
        connectToHeadphones->button()->setSelected(true);
    }
    // A change of status also closes whatever popover is open, related to the headphones or not.
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(true);
}

// --- Other actions -----------------------------------------------------------------------------

void ProDJViewController::onAutoMixButtonTapped() {
    if (MusicMixer* m = mixer()) m->initAutoMixByFaderPosition();
}

void ProDJViewController::syncDeck(int deck) {
    if (MusicMixer* m = mixer()) m->syncBPM(deck);
}

// Toolbar taps reach their items while a popover is open; an item that brings up another screen
// closes the popover first, so it is not left standing over that screen taking its taps.
void ProDJViewController::onLibraryButtonTapped() {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
    // Passes 1000 where EjectChannel passes a deck number.
    if (auto* nav = iPadNav()) nav->showMusicLibrary(1000);
}

// The deck's track is not unloaded here; the music library opens for that deck, and the track
// stays until something else replaces it.
void ProDJViewController::EjectChannel(int deck) {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
    if (auto* nav = iPadNav()) nav->showMusicLibrary(deck);
}

void ProDJViewController::onAutoDJTapped() {
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(false);
    if (auto* nav = iPadNav()) nav->showAutoDJScreen(true);
}

void ProDJViewController::onSurfaceModeButtonTapped() {
    if (!deckATurntableController) return;
    // Deck A decides and both decks are set to the opposite, so they end up alike even if they
    // differed before.
    bool wasAnalog = deckATurntableController->getAnalogView();
    for (auto* t : {deckATurntableController.get(), deckBTurntableController.get()})
        if (t) t->setAnalogView(!wasAnalog);
    // Keeps the rule of updateSurfaceModeBarButton: after leaving analog the surface is digital,
    // and the title offers "Analog" again.
    if (surfaceModeBarButtonItem) surfaceModeBarButtonItem->setTitle(wasAnalog ? "Analog" : "Digital");
    UserData::userData()->setAnalogMixerMode(!wasAnalog);
}

// The importer is made on the first tap and kept until it reports that it has closed. A tap for
// the other deck before then reuses it with a new target. It is also given the popover it sits in,
// a new one each time.
void ProDJViewController::iPodImportForChannel(int deck, Object* fromView) {
    if (!iPodImporterVC) iPodImporterVC = iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", this);
    iPodImporterVC->setTargetChannel(deck);
    auto p = getPopoverController(iPodImporterVC);
    iPodImporterVC->setPopover(p);
    p->setPopoverContentSize(kImporterSize);
    // The button's bounds are in its own coordinates, so they are converted to those of the root
    // view, from which the popover is shown.
    if (auto* v = dynamic_cast<View*>(fromView)) p->presentFromRect(v->convertRectToView(v->bounds(), view().get()), view().get(), ArrowAny, true);
}

bool ProDJViewController::iPodImporter(iPodImporterViewController& importer, int) {
    // A report from an importer no longer held here changes nothing.
    if (&importer != iPodImporterVC.get()) return true;
    if (popover && popover->isPopoverVisible()) popover->dismissPopoverAnimated(true);
    // Released after the call that told us returns: the screen is still running it.
    auto closing = std::move(iPodImporterVC);
    // Moving the pointer out has emptied the member, so the next import starts with a new screen.
    // The empty call queued below exists for its capture: it keeps the importer alive until the
    // main thread has left this callback.
    closing->setDelegate(nullptr);
    performOnMainThread([closing] {}, false);
    return true;
}
