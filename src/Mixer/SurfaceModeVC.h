// SurfaceModeVC: the iPhone's two-turntable surface mixer, held in landscape: per deck a turntable,
// a small deck header, a tempo fader, the BPM text and play, sync and import buttons; between
// them the crossfader, Mix (an auto-mix from the crossfader's side), record and a button to the
// landscape mixer. A tap on a deck header opens the current playlist over a dimmed screen (or the
// music-library import when the library is empty). Placing the phone face down switches both
// turntables between the vinyl and the CD look and stores that choice ("analogMode").
//
// Main thread only.
#pragma once

#include "Mixer/LandscapeMixerVC.h"
#include "Mixer/MixerVCBase.h"
#include "Mixer/PanelViewController.h"
#include "Mixer/PlaylistPanel.h"
#include "Mixer/RecordButton.h"
#include "Mixer/RecordStatusIndicator.h"
#include "Mixer/SurfaceModeCrossfader.h"
#include "Mixer/TurntableController.h"
#include "Mixer/VerticalFader.h"

class DeckTrackInfo;
class SurfaceChannelView;

class SurfaceChannelDelegate {
public:
    virtual ~SurfaceChannelDelegate() = default;
    virtual void showiPodImportViewForChannel(MixerChannelInfo* channel, platform::Object* sender) = 0;
    virtual void hidePlaylistPanel(platform::Object* sender) = 0;
    virtual void showPlaylistPanelForChannel(MixerChannelInfo* channel, platform::Object* sender) = 0;
};

// A button whose normal background is the stretchable bottom-bar image.
class StretchableButton : public platform::Button {
public:
    std::string className() const override { return "StretchableButton"; }
    void awakeFromNib() override;
};

// The record button of the bottom bar: the bottom-bar image, red while recording.
class StretchableRecordButton : public RecordButton {
public:
    std::string className() const override { return "StretchableRecordButton"; }
    void prepareButtonBackground() override;
};

class SurfaceChannelView : public platform::View {
public:
    static constexpr double kImportPulseSec = 1.0;
    static constexpr int kPlayPause = 1;
    SurfaceChannelView();
    ~SurfaceChannelView() override;
    std::string className() const override { return "SurfaceChannelView"; }
    static std::string DeckTrackInfoNIBName() { return "DeckTrackInfoSmall"; }

    // Loads "SurfaceChannelView", puts its first deck view in place of *placeholder and sets it up
    // for the deck; false (nothing changed) when that cannot be done.
    static bool loadFromNibInPlaceOf(std::shared_ptr<platform::View>* placeholder, const ChannelPtr& channel,
                                     SurfaceChannelDelegate* delegate);
    void initSubviewsForChannel(const ChannelPtr& channel, SurfaceChannelDelegate* delegate);
    void onPlayPausePressed(platform::Object* sender);
    void onSyncPressed(platform::Object* sender);
    void onEjectPressed(platform::Object* sender);
    void onImportPressed(platform::Object* sender);
    void toggleTurntableMode();
    void resetView();
    void updateUI();
    void onTrackLoaded();
    std::string processString(const std::string& text) const;
    MixerChannelContainer* mixer() const { return _channel ? _channel->mixerInfo() : nullptr; }
    void willMoveToSuperview(platform::View* newSuperview) override;

    std::shared_ptr<DeckTrackInfo> channelTrackInfo() const;
    std::shared_ptr<TurntableController> turntable() const;
    const ChannelPtr& channel() const { return _channel; }

    platform::ViewPtr _channelTrackInfo, _turntable;  // placeholders until set up
    std::shared_ptr<VerticalFader> _tempoFader;
    platform::LabelPtr _bpmLabel;
    platform::ButtonPtr _playPauseBtn, _syncBtn, _importBtn;

private:
    ChannelPtr _channel;
    SurfaceChannelDelegate* _delegate = nullptr;  // not owned: the screen outlives its deck views
};

class SurfaceModeVC : public MixerVCBase, public PanelContainer, public SurfaceChannelDelegate {
public:
    static constexpr float kDimmedAlpha = 0.5f;
    SurfaceModeVC();
    ~SurfaceModeVC() override;
    std::string className() const override { return "SurfaceModeVC"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 3 || o == 4; }
    void didRotateFromInterfaceOrientation(int from) override;

    void onMixPressed(platform::Object* sender);
    void onDigitalPressed(platform::Object* sender);
    void hidePanel(platform::Object* sender);
    void showHidePlaylists(platform::Object* sender);
    void toggleTurntableMode();
    platform::Rect getPanelContainingFrame() override { return {70, 18, 365, 250}; }
    void showHidePanel(PanelViewController* panel) override { showHidePanel(panel, nullptr); }
    void showHidePanel(PanelViewController* panel, platform::Button* fromButton);
    bool playlistVisible() const { return _playlistPanel && _playlistPanel->isShown(); }
    void setupPanelDismissControl();
    void rotateViewToCurrentOrientation(int orientation);
    void startObserving();
    void onDeviceOrientationChanged();
    void updateUICallback();
    void onTrackLoaded();
    void onMixerRecordingStarted() {}
    void onMixerRecordingEnded() { showDoneAlertForLastRecording(); }

    void showiPodImportViewForChannel(MixerChannelInfo* channel, platform::Object* sender) override;
    void hidePlaylistPanel(platform::Object* sender) override;
    void showPlaylistPanelForChannel(MixerChannelInfo* channel, platform::Object* sender) override;

    int lastInterfaceOrientation() const { return lastOrientation_; }
    const std::shared_ptr<platform::Control>& panelDismissControl() const { return _panelDismissCtrl; }

    std::shared_ptr<SurfaceChannelView> _channel1View, _channel2View;
    platform::ViewPtr _channel1Placeholder, _channel2Placeholder;
    std::shared_ptr<SurfaceModeCrossfader> _crossfader;
    std::shared_ptr<PlaylistPanel> _playlistPanel;
    platform::ButtonPtr _mixBtn;
    std::shared_ptr<RecordButton> _btnRecord;
    std::shared_ptr<RecordStatusIndicator> _lblRecordingTime;

private:
    void stopObserving();
    platform::Button* _panelOpenerBtn = nullptr;  // not owned
    std::shared_ptr<platform::Control> _panelDismissCtrl;
    int lastOrientation_ = 3;
};
