// PlaybackPanel: the iPhone mixers' transport panel for one deck: play/pause, back to the start,
// previous/next playlist track, jumps by whole bars, copy to the other deck and the bass preset.
// While its view is loaded it follows every deck's "trackLoaded". Layout "PlaybackPanel".
// Main thread only.
#pragma once

#include "Mixer/PanelViewController.h"

class PlaybackPanel : public PanelViewController {
public:
    // A four-beat bar at 100 BPM, for tracks whose BPM is unknown.
    static constexpr double kDefaultBarSec = 2.4;
    static constexpr int kPlayPause = 1, kRewind = 2, kNextTrack = 3, kPrevTrack = 4;
    PlaybackPanel(std::string nibName, int direction, MixerControls* mixer, platform::ViewController* parent);
    ~PlaybackPanel() override;
    std::string className() const override { return "PlaybackPanel"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    void updatePanel() override;

    void onPlayPauseButtonTouched();
    void onRewindButtonTouched();
    void onNextTrackButtonTouched();
    void onPrevTrackButtonTouched();
    void onForward1BarButtonTouched() { adjustPlaybackTime(1); }
    void onForward2BarsButtonTouched() { adjustPlaybackTime(2); }
    void onForward4BarsButtonTouched() { adjustPlaybackTime(4); }
    void onBack1BarButtonTouched() { adjustPlaybackTime(-1); }
    void onBack2BarsButtonTouched() { adjustPlaybackTime(-2); }
    void onBack4BarsButtonTouched() { adjustPlaybackTime(-4); }
    void onBassSegmentValueChanged();
    void onCopyTrackTouched();
    // Moves the deck by whole bars (negative: back); see the source for the beat-grid rules.
    void adjustPlaybackTime(int bars);
    void showControls(bool show);

    platform::LabelPtr trackNameLabel, durationLabel, bpmLabel;
    platform::ButtonPtr copyTrackButton, playPauseButton, rewindButton, back1BarButton, back2BarsButton,
        back4BarsButton, forward1BarButton, forward2BarsButton, prevTrackButton, nextTrackButton, muteButton,
        fullVolumeButton;
    std::shared_ptr<platform::Slider> volumeSlider;
    std::shared_ptr<platform::SegmentedControl> bassSegmentControl;

private:
    void transport(int code);
};
