/*
 * Connects the layout's labels and buttons to one deck. Transport buttons go through transport()
 * to the mixer, while bar jumps go through adjustPlaybackTime() straight to the deck.
 * updatePanel() redraws from the deck's current track, after a "trackLoaded" notification and
 * directly after play/pause and track changes. Outlets are empty after an unload, so the drawing
 * code tests each one before using it.
 */
#include "Mixer/PlaybackPanel.h"

#include "AudioUtils/Channel.h"
#include "Library/Beats.h"
#include "Library/MediaItem.h"
#include "platform/foundation/NotificationCenter.h"

using namespace platform;

PlaybackPanel::PlaybackPanel(std::string nibName, int direction, MixerControls* mixer, ViewController* parent)
    : PanelViewController(std::move(nibName), direction, mixer, parent) {
    addOutlet("trackNameLabel", trackNameLabel);
    addOutlet("durationLabel", durationLabel);
    addOutlet("bpmLabel", bpmLabel);
    addOutlet("copyTrackButton", copyTrackButton);
    addOutlet("playPauseButton", playPauseButton);
    addOutlet("rewindButton", rewindButton);
    addOutlet("back1BarButton", back1BarButton);
    addOutlet("back2BarsButton", back2BarsButton);
    addOutlet("back4BarsButton", back4BarsButton);
    addOutlet("forward1BarButton", forward1BarButton);
    addOutlet("forward2BarsButton", forward2BarsButton);
    addOutlet("prevTrackButton", prevTrackButton);
    addOutlet("nextTrackButton", nextTrackButton);
    addOutlet("muteButton", muteButton);
    addOutlet("fullVolumeButton", fullVolumeButton);
    addOutlet("volumeSlider", volumeSlider);
    addOutlet("bassSegmentControl", bassSegmentControl);
    addAction("onPlayPauseButtonTouched", [this] { onPlayPauseButtonTouched(); });
    addAction("onRewindButtonTouched", [this] { onRewindButtonTouched(); });
    addAction("onNextTrackButtonTouched", [this] { onNextTrackButtonTouched(); });
    addAction("onPrevTrackButtonTouched", [this] { onPrevTrackButtonTouched(); });
    addAction("onForward1BarButtonTouched", [this] { onForward1BarButtonTouched(); });
    addAction("onForward2BarsButtonTouched", [this] { onForward2BarsButtonTouched(); });
    addAction("onForward4BarsButtonTouched", [this] { onForward4BarsButtonTouched(); });
    addAction("onBack1BarButtonTouched", [this] { onBack1BarButtonTouched(); });
    addAction("onBack2BarsButtonTouched", [this] { onBack2BarsButtonTouched(); });
    addAction("onBack4BarsButtonTouched", [this] { onBack4BarsButtonTouched(); });
    addAction("onBassSegmentValueChanged", [this] { onBassSegmentValueChanged(); });
    addAction("onCopyTrackTouched", [this] { onCopyTrackTouched(); });
    addAction("onMuteButtonTouched", [] {});
    addAction("onFullVolumeTouched", [] {});
    addAction("onVolumeChanged", [] {});
}

// The observer's callback captures a plain this, so no registration may outlive the panel, even if
// its view was never unloaded.
PlaybackPanel::~PlaybackPanel() { NotificationCenter::defaultCenter().removeObserver(this); }

void PlaybackPanel::viewDidLoad() {
    PanelViewController::viewDidLoad();
    // Registering twice delivers once, so a reload after an unload cannot double the redraws.
    NotificationCenter::defaultCenter().addObserver(this, "trackLoaded", nullptr,
                                                    [this](const Notification&) { updatePanel(); });
}

// Stops the redraws, then lets go of the outlets so the panel does not keep the old view's
// controls alive. viewDidLoad registers again on a reload.
void PlaybackPanel::viewDidUnload() {
    NotificationCenter::defaultCenter().removeObserver(this, "trackLoaded");
    for (ButtonPtr* b : {&copyTrackButton, &playPauseButton, &rewindButton, &back1BarButton, &back2BarsButton,
                         &back4BarsButton, &forward1BarButton, &forward2BarsButton, &prevTrackButton,
                         &nextTrackButton, &muteButton, &fullVolumeButton})
        b->reset();
    trackNameLabel.reset();
    durationLabel.reset();
    bpmLabel.reset();
    volumeSlider.reset();
    bassSegmentControl.reset();
    PanelViewController::viewDidUnload();
}

// Covers the controls that need a loaded track. The name label is left out because it carries the
// "No track loaded" text, and the previous/next buttons stay as they are.
void PlaybackPanel::showControls(bool show) {
    for (ButtonPtr* b : {&copyTrackButton, &back1BarButton, &back2BarsButton, &back4BarsButton, &forward1BarButton,
                         &forward2BarsButton, &rewindButton, &playPauseButton})
        if (*b) (*b)->setHidden(!show);
    if (bassSegmentControl) bassSegmentControl->setHidden(!show);
    if (bpmLabel) bpmLabel->setHidden(!show);
    if (durationLabel) durationLabel->setHidden(!show);
}

void PlaybackPanel::updatePanel() {
    Channel* deck = channel();
    MediaItemPtr item = deck ? deck->mediaItem() : nullptr;
    // Has to run before the early returns, so that a missing deck and an empty deck both hide the
    // track controls.
    showControls(item != nullptr);
    if (!deck) return;
    if (!item) {
        if (trackNameLabel) trackNameLabel->setText("No track loaded to " + deck->getName());
        return;
    }
    if (bpmLabel) bpmLabel->setText(MediaItem::shortBpmString(item->bpm()) + " BPM");
    if (durationLabel) durationLabel->setText(item->durationString());
    if (copyTrackButton) copyTrackButton->setTitle("Copy to " + otherChannelName());
    if (trackNameLabel) trackNameLabel->setText(deck->trackDisplay());
    if (playPauseButton)
        playPauseButton->setImage(Image::imageNamed(deck->isPlaying() ? "pm_pause" : "pm_play"), StateNormal);
}

// Takes one of the kPlayPause to kPrevTrack codes and adds the panel's channel number; without a
// mixer the tap is ignored.
void PlaybackPanel::transport(int code) {
    if (mixer()) mixer()->transportControl(code, channelNumber());
}

void PlaybackPanel::onPlayPauseButtonTouched() {
    // The command goes first because updatePanel() picks the pause or play image from the deck's
    // isPlaying().
    transport(kPlayPause);
    updatePanel();
}

void PlaybackPanel::onRewindButtonTouched() { transport(kRewind); }

void PlaybackPanel::onNextTrackButtonTouched() {
    transport(kNextTrack);
    updatePanel();
}

void PlaybackPanel::onPrevTrackButtonTouched() {
    transport(kPrevTrack);
    updatePanel();
}

void PlaybackPanel::onBassSegmentValueChanged() {
    // The segment index is passed on unchanged as the equaliser preset, so the order of segments
    // in the layout must match the mixer's numbering.
    if (mixer() && bassSegmentControl) mixer()->setEqualizer(channelNumber(), bassSegmentControl->selectedSegmentIndex());
}

void PlaybackPanel::onCopyTrackTouched() {
    if (mixer()) mixer()->copyTrackFromChannel(channelNumber());
}

// With a beat grid, jumps land on bar starts: one bar back from inside a bar returns to that bar's
// start, otherwise the beat 4 x bars away is taken and its bar's start is the target. Without a
// grid, a bar lasts four beats at the track's BPM (2.4 s when unknown), scaled by the deck's tempo.
void PlaybackPanel::adjustPlaybackTime(int bars) {
    Channel* deck = channel();
    MediaItemPtr item = deck ? deck->mediaItem() : nullptr;
    if (!item) return;
    if (item->hasBeatsFile()) {
        BeatsPtr grid = item->getBeats();
        BeatPtr beat = grid ? grid->getBeatAtPosition(deck->getPlaybackPositionPercent()) : nullptr;
        // A track with a beats file but no grid or no beat here does not fall back to BPM timing:
        // the jump is dropped.
        if (!beat) return;
        BeatPtr target;
        // From beat 3, one bar back goes to beat 1 of the same bar. From beat 1 that would not
        // move the deck, so the other branch steps 4 beats back to the previous bar.
        if (bars == -1 && beat->beatNumber() != 1) {
            target = beat->getBeatBar();
        } else {
            BeatPtr away = beat->getBeatAtOffset(4 * bars);
            target = away ? away->getBeatBar() : nullptr;
        }
        // When no beat exists at the wanted offset, target is null and the deck stays where it is.
        if (target) deck->setPlaybackPositionPercent(float(target->startPosition()));
        return;
    }
    float bpm = item->bpm();
    // At 120 BPM a bar lasts 4 * 60 / 120 = 2 s.
    double barSec = bpm > 0 ? 4.0 * 60.0 / bpm : kDefaultBarSec;
    // Tempo is a percentage: at 125 a 2 s bar shrinks to 1.6 s, so two bars back moves -3.2 s.
    // Zero is skipped to avoid a division by zero.
    if (deck->tempo() != 0) barSec /= deck->tempo() / 100.0;
    deck->changePlaybackPositionBySeconds(bars * barSec);
}
