/*
 * Ties a deck to its strip of controls in the mixer. The constructors register outlets and actions
 * by name, initSubviews hands the deck to the child views, and entering a superview starts the
 * observing. Track and play state then arrive by notification, while times and positions are read
 * from the deck on each updateUI. The portrait and landscape views extend these steps by calling
 * the base version first and then filling in their own labels and controls. The deck has to be set
 * before initSubviews and before the view is added to a superview, since both skip their deck work
 * without one.
 */
#include "Mixer/ChannelView.h"

#include "AudioUtils/MixerChannelContainer.h"
#include "Library/MediaItem.h"
#include "Library/Playlists.h"
#include "Mixer/BeatsView.h"
#include "Support/TimelineView.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

using namespace platform;

// --- ChannelView ---------------------------------------------------------------------------------

ChannelView::ChannelView() {
    // An outlet may stay null when a layout doesn't have that control, which is why the methods
    // below test each one before use.
    addOutlet("_loudnessBar", _loudnessBar);
    addOutlet("_trackNameLabel", _trackNameLabel);
    addOutlet("_trackTime", _trackTime);
    addOutlet("_timeRemaining", _timeRemaining);
    addOutlet("_btnPlayPause", _btnPlayPause);
    addAction("playButtonPressed:", [this](Object* sender, Event*) { playButtonPressed(sender); });
}

// Needed because the trackLoaded observer holds a plain pointer to this view and must not outlive
// it.
ChannelView::~ChannelView() { stopObserving(); }

void ChannelView::initSubviews() {
    if (_loudnessBar && _channel) {
        _loudnessBar->initWithChannel(_channel, false);
        _loudnessBar->setThumbImage(Image::imageNamed("new_loudness_thumb"));
    }
    // shared_from_this needs the view to be owned by a shared_ptr already, so this can't be done
    // in the constructor.
    if (_trackNameLabel) _trackNameLabel->setDelegate(std::dynamic_pointer_cast<UILabel2Delegate>(shared_from_this()));
}

// A null superview means the view is being taken out, so a view outside the hierarchy gets no deck
// notifications.
void ChannelView::willMoveToSuperview(View* newSuperview) {
    if (newSuperview)
        startObserving();
    else
        stopObserving();
}

void ChannelView::startObserving() {
    if (!_channel) return;
    auto& center = NotificationCenter::defaultCenter();
    // The play-state update may wait in the main run loop after the view has gone. Stopping the
    // observer doesn't withdraw such a queued update, so it holds a weak pointer and does nothing
    // once the view is dead.
    std::weak_ptr<Object> weak = weak_from_this();
    center.addObserver(this, "trackLoaded", _channel.get(), [this](const Notification&) { onChannelTrackLoaded(); });
    center.addObserver(this, "trackPlaybackStateChanged", _channel.get(), [weak](const Notification&) {
        auto update = [weak] {
            if (auto self = std::static_pointer_cast<ChannelView>(weak.lock())) self->onPlaybackStateChanged();
        };
        // On the main thread the button changes at once; from another thread the update is queued,
        // since views belong to the main thread.
        if (RunLoop::isMainThread())
            update();
        else
            RunLoop::main().perform(update);
    });
    observing_ = true;
}

void ChannelView::stopObserving() {
    NotificationCenter::defaultCenter().removeObserver(this);
    observing_ = false;
}

// Also called by resetView, so it has to work from the deck's present state alone. Without a deck
// or a track the whole view stops taking touches.
void ChannelView::onChannelTrackLoaded() {
    onPlaybackStateChanged();
    setUserInteractionEnabled(_channel && _channel->mediaItem());
}

void ChannelView::onPlaybackStateChanged() {
    if (_btnPlayPause) _btnPlayPause->setSelected(_channel && _channel->isPlaying());
}

void ChannelView::playButtonPressed(Object* sender) {
    if (!_channel || !_btnPlayPause || sender != _btnPlayPause.get()) return;
    // play() rather than the bare play state, so that the change is announced like every other
    // play button's.
    _channel->play(!_channel->isPlaying());
    // Read back from the deck rather than assumed: if play(true) leaves the deck stopped, the
    // button stays unselected.
    _btnPlayPause->setSelected(_channel->isPlaying());
}

void ChannelView::updateUI() {
    // Comes before the deck test, so the bar is updated even when this view has no deck.
    if (_loudnessBar) _loudnessBar->updatePlaybackPosition();
    if (!_channel) return;
    if (_trackTime) _trackTime->setText(processString(_channel->currentTimeWithPrecision(0)));
    if (_timeRemaining) _timeRemaining->setText(processString(_channel->timeLeftWithPrecision(0)));
}

void ChannelView::resetView() {
    if (_loudnessBar) _loudnessBar->resetView();
    // The call is virtual, so a derived view's title, artist or cover is refreshed here too,
    // without a notification.
    onChannelTrackLoaded();
}

// A double tap on the track name moves the deck one item forward in the library.
void ChannelView::onLabelDoubleTap(UILabel2*) { skipChannelTrack(1); }

void ChannelView::skipChannelTrack(int delta) {
    if (!_channel) return;
    if (PlaylistsPtr library = Playlists::appPlaylists()) library->skipMediaItem(_channel->number(), delta);
}

// --- PortraitChannelView -----------------------------------------------------------------------------

PortraitChannelView::PortraitChannelView() {
    addOutlet("_bgAlbumImage", _bgAlbumImage);
    addOutlet("_artistName", _artistName);
    addOutlet("_btnCopy", _btnCopy);
    addAction("onCopyPressed", [this] { onCopyPressed(); });
    addAction("onNextTrackPressed", [this] { onNextTrackPressed(); });
    addAction("onPrevTrackPressed", [this] { onPrevTrackPressed(); });
    addAction("onFwdPressed", [this] { onFwdPressed(); });
    addAction("onBackPressed", [this] { onBackPressed(); });
    addAction("onRewindPressed", [this] { onRewindPressed(); });
}

void PortraitChannelView::initSubviews() {
    ChannelView::initSubviews();
    configureCopyButton();
    setClipsToBounds(true);
}

void PortraitChannelView::configureCopyButton() {
    // Only deck number 1 gets these pictures; another deck's button keeps what its layout gave it.
    if (!_btnCopy || !_channel || _channel->number() != 1) return;
    _btnCopy->setBackgroundImage(Image::imageNamed("pm_1.png"), StateNormal);
    _btnCopy->setBackgroundImage(Image::imageNamed("pmh_1.png"), StateHighlighted);
}

// With no track loaded, the title and cover fall back to the placeholders for an empty item and
// the artist is blank, so nothing of the previous track stays on show.
void PortraitChannelView::onChannelTrackLoaded() {
    ChannelView::onChannelTrackLoaded();
    MediaItemPtr item = _channel ? _channel->mediaItem() : nullptr;
    if (_trackNameLabel) _trackNameLabel->setText(processString(item ? item->title() : MediaItem::emptyItemTitle));
    if (_artistName) _artistName->setText(processString(item ? item->artist() : ""));
    if (_bgAlbumImage) _bgAlbumImage->setImage(item ? item->getSquareCoverImage() : MediaItem::emptyItemCoverForNoTrack());
}

// Copies from this deck to the other one: the other deck does the loading and this one is the
// source. Nothing happens when the deck has no container or no partner.
void PortraitChannelView::onCopyPressed() {
    if (!_channel) return;
    MixerChannelContainer* container = _channel->mixerInfo();
    Channel* other = container ? container->getOtherChannel(_channel.get()) : nullptr;
    if (other) other->loadTrackFromChannel(*_channel);
}

void PortraitChannelView::onFwdPressed() {
    if (_channel) _channel->changePlaybackPositionBySeconds(1.0);
}

void PortraitChannelView::onBackPressed() {
    if (_channel) _channel->changePlaybackPositionBySeconds(-1.0);
}

void PortraitChannelView::onRewindPressed() {
    // Moves to the start of the track; whether the deck is playing isn't touched here.
    if (_channel) _channel->setPlaybackPositionPercent(0.0);
}

// --- LandscapeChannelView ----------------------------------------------------------------------------

LandscapeChannelView::LandscapeChannelView() {
    addOutlet("_beatsView", _beatsView);
    addOutlet("_btnTempoUp", _btnTempoUp);
    addOutlet("_btnTempoDown", _btnTempoDown);
    addAction("tempoButtonPressed:", [this](Object* sender, Event*) { tempoButtonPressed(sender); });
}

void LandscapeChannelView::initSubviews() {
    ChannelView::initSubviews();
    if (_beatsView && _channel) {
        _beatsView->initWithChannel(_channel);
        _beatsView->flipImage(true);
    }
    // The line is placed in the strip's own coordinates and inserted as its sibling, so the strip
    // must be a direct child. The test for an existing line keeps a second initSubviews from
    // adding another.
    if (_beatsView && _beatsView->superview() == this && !playheadLine) {
        // As on the pro DJ screen: the strip scrolls past a fixed time line at its middle.
        const Rect f = _beatsView->frame();
        // One point wide and centred on the strip: a frame with x 100 and width 400 has its middle
        // at 300, so the line runs from 299.5 to 300.5.
        playheadLine = std::make_shared<TimelineView>(Rect{f.midX() - 0.5, f.y(), 1.0, f.height()});
        playheadLine->setBackgroundColor(Color::green());
        playheadLine->setOpaque(true);
        playheadLine->setUserInteractionEnabled(false);  // drags on the strip stay the strip's
        insertSubviewAbove(playheadLine, _beatsView.get());
    }
}

void LandscapeChannelView::onChannelTrackLoaded() {
    ChannelView::onChannelTrackLoaded();
    // Replaces the name label's text with the deck's own display text; without a deck the label is
    // left alone.
    if (_trackNameLabel && _channel) _trackNameLabel->setText(processString(_channel->trackDisplay()));
}

void LandscapeChannelView::updateUI() {
    ChannelView::updateUI();
    if (_beatsView) _beatsView->animate();
}

void LandscapeChannelView::resetView() {
    ChannelView::resetView();
    if (_beatsView) _beatsView->resetView();
}

void LandscapeChannelView::tempoButtonPressed(Object* sender) {
    if (!_channel || !sender) return;
    // Compared with the outlets at the time of the press, since flip may have exchanged which
    // button each one points to.
    if (sender == _btnTempoUp.get())
        _channel->changeBPM(kTempoStepBPM);
    else if (sender == _btnTempoDown.get())
        _channel->changeBPM(-kTempoStepBPM);
}

// Mirrors the strip top to bottom. Label children get the same transform, and as -1 times -1 is 1
// their text reads upright again. Only direct children are visited.
void LandscapeChannelView::flip(bool mirrored) {
    AffineTransform t = mirrored ? AffineTransform::makeScale(1, -1) : AffineTransform::identity();
    setTransform(t);
    for (const ViewPtr& v : subviews())
        if (dynamic_cast<Label*>(v.get())) v->setTransform(t);
    if (!mirrored || !_btnTempoUp || !_btnTempoDown) return;
    // Mirrored, the button drawn on top must raise the tempo: each button stays where it is and
    // the upper one takes the tempo-up role, image and size.
    ImagePtr upImage = _btnTempoUp->imageForState(StateNormal), downImage = _btnTempoDown->imageForState(StateNormal);
    // The titles ("Tempo +", "Tempo -") follow the roles as the images do.
    std::optional<std::string> upTitle = _btnTempoUp->titleForState(StateNormal), downTitle = _btnTempoDown->titleForState(StateNormal);
    // Images, titles and sizes of both buttons are read before anything is written, because each
    // button may be about to take over the other's.
    Rect upBounds = _btnTempoUp->bounds(), downBounds = _btnTempoDown->bounds();
    // After the mirror, a smaller y in the strip lies lower on screen.
    ButtonPtr upper = _btnTempoUp->frame().y() > _btnTempoDown->frame().y() ? _btnTempoUp : _btnTempoDown;
    // With the up button at y 10 and the down button at y 60, the down button shows higher after
    // the mirror, so it becomes the upper one and takes the up role. Had the up button been at 60,
    // each would keep its role and get its own values back.
    ButtonPtr lower = upper == _btnTempoUp ? _btnTempoDown : _btnTempoUp;
    // Exchanging the pointers is what changes the buttons' effect, since tempoButtonPressed picks
    // the direction by them.
    _btnTempoUp = upper;
    _btnTempoDown = lower;
    _btnTempoUp->setImage(upImage, StateNormal);
    _btnTempoUp->setBounds(upBounds);
    _btnTempoDown->setImage(downImage, StateNormal);
    _btnTempoDown->setBounds(downBounds);
    // A button that had no title passes none on, so the other one's title is left as it was.
    if (upTitle) _btnTempoUp->setTitle(*upTitle, StateNormal);
    if (downTitle) _btnTempoDown->setTitle(*downTitle, StateNormal);
    // Their titles would read upside down in the mirrored strip: each button is mirrored back in
    // place, as the labels are.
    _btnTempoUp->setTransform(t);
    _btnTempoDown->setTransform(t);
}
