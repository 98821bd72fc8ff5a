/*
 * Ties the layout's buttons to one deck and keeps their look and enabled state in step with it.
 * The constructor registers outlets and actions by name and starts observing the deck. Loading the
 * view, showing it or loading a track leads to updateUI, which ends in onPlaybackStateChanged.
 * Taps go to the deck or to the app's playlists and leave the buttons alone; the look changes when
 * a notification arrives.
 */
#include "Mixer/ProDJDeckControls.h"

#include "Library/Playlists.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"

ProDJDeckControls::ProDJDeckControls(const std::string& nibName, const platform::Rect& frame, ChannelPtr channel)
    : platform::ViewController(nibName), channel_(std::move(channel)), frame_(frame) {
    addOutlet("playPauseButton", playPauseButton);
    addOutlet("rewindButton", rewindButton);
    addOutlet("prevButton", prevButton);
    // The previous and next buttons are each registered under two outlet names, so a layout may
    // use either name and still fill the same member.
    addOutlet("prevTrackButton", prevButton);
    addOutlet("nextButton", nextButton);
    addOutlet("nextTrackButton", nextButton);
    addOutlet("cueButton", cueButton);
    addOutlet("backButton", backButton);
    addOutlet("forwardButton", forwardButton);
    addAction("onPlayPauseTapped", [this] { onPlayPauseTapped(); });
    addAction("onRewindTapped", [this] { onRewindTapped(); });
    addAction("onForwardTapped", [this] { onForwardTapped(); });
    addAction("onBackTapped", [this] { onBackTapped(); });
    addAction("onNextTrackTapped", [this] { onNextTrackTapped(); });
    addAction("onPrevTrackTapped", [this] { onPrevTrackTapped(); });
    addAction("onCueTapped", [this] { onCueTapped(); });
    auto& nc = platform::NotificationCenter::defaultCenter();
    const platform::Object* deck = channel_.get();
    // Posted on the mixer's work thread: the look is changed on the main thread, while this
    // controller still exists (the observer is removed before it goes, and the queued call holds
    // only a weak reference).
    nc.addObserver(this, "trackPlaybackStateChanged", deck, [this](const platform::Notification&) {
        std::weak_ptr<platform::Object> weak = weak_from_this();
        platform::performOnMainThread([weak] {
            if (auto me = std::static_pointer_cast<ProDJDeckControls>(weak.lock())) me->onPlaybackStateChanged();
        }, false);
    });
    // There is no hop to the main thread here, and updateUI touches the buttons, so this relies on
    // the handler being called on the main thread.
    nc.addObserver(this, "trackLoaded", deck, [this](const platform::Notification&) { onChannelTrackLoaded(); });
}

// Both observers capture a raw this, so they must be gone before the object is.
ProDJDeckControls::~ProDJDeckControls() { platform::NotificationCenter::defaultCenter().removeObserver(this); }

void ProDJDeckControls::viewDidLoad() {
    view()->setFrame(frame_);
    view()->setBackgroundColor(platform::Color::clear());
    updateUI();
}

void ProDJDeckControls::viewDidUnload() {
    // The deck and the observers outlive the view, so a notification can still arrive after the
    // outlets are empty. The null tests on the buttons in updateUI and onPlaybackStateChanged
    // cover that case.
    playPauseButton.reset(), rewindButton.reset(), prevButton.reset(), nextButton.reset(), cueButton.reset();
    backButton.reset(), forwardButton.reset();
}

void ProDJDeckControls::onPlayPauseTapped() {
    if (channel_) channel_->playPause();
}

void ProDJDeckControls::onRewindTapped() {
    if (channel_) channel_->setPlaybackPositionPercent(0.0);
}

void ProDJDeckControls::onForwardTapped() {
    if (channel_) channel_->changePlaybackPositionBySeconds(1.0);
}

void ProDJDeckControls::onBackTapped() {
    if (channel_) channel_->changePlaybackPositionBySeconds(-1.0);
}

void ProDJDeckControls::onNextTrackTapped() {
    // The playlists object is shared by the app, so the deck's number says which deck skips; 1
    // steps forward and -1 back.
    if (auto pl = Playlists::appPlaylists(); pl && channel_) pl->skipMediaItem(channel_->number(), 1);
}

void ProDJDeckControls::onPrevTrackTapped() {
    if (auto pl = Playlists::appPlaylists(); pl && channel_) pl->skipMediaItem(channel_->number(), -1);
}

void ProDJDeckControls::onCueTapped() {
    if (!channel_) return;
    // A negative position means that no cue point is stored. 0 counts as stored, so a cue at the
    // very start is returned to and not set again.
    MediaItemPtr item = channel_->mediaItem();
    if (!item) return;
    // The first tap stores the cue point; every later one returns to it.
    if (item->userCuePointPosition() < 0)
        channel_->setUserCuePoint();
    else
        channel_->cueAtUserCuePoint();
}

void ProDJDeckControls::updateUI() {
    bool hasTrack = channel_ && channel_->mediaItem();
    // An empty deck: only the playlist's previous and next can do anything.
    for (auto* b : {&cueButton, &playPauseButton, &rewindButton, &backButton, &forwardButton})
        if (*b) (*b)->setEnabled(hasTrack);
    PlaylistsPtr pl = Playlists::appPlaylists();
    PlaylistPtr current = pl ? pl->currentPlaylist() : nullptr;
    // No playlists object, no current playlist and an empty playlist all disable previous and
    // next. The deck's own track plays no part, so an empty deck can still use them.
    bool haveItems = current && current->count() > 0;
    for (auto* b : {&prevButton, &nextButton})
        if (*b) (*b)->setEnabled(haveItems);
    // The notification reports changes only, so a freshly loaded view has to fetch the current
    // playing state itself.
    onPlaybackStateChanged();
}

void ProDJDeckControls::onPlaybackStateChanged() {
    if (!playPauseButton || !channel_) return;
    bool playing = channel_->playing();
    playPauseButton->setImage(platform::Image::imageNamed(playing ? "pause_rb.png" : "play_rb.png"), platform::StateNormal);
    playPauseButton->setSelected(playing);
}
