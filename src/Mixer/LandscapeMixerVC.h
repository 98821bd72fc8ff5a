// LandscapeMixerVC: the iPhone's landscape (digital) mixer: two mirrored deck strips with
// scrolling waveforms, volume bars, the crossfader, sync, record, and a row of buttons that slide
// the transport, loop, tempo, equaliser, samples and playlist panels in and out (one at a time; the button of
// the open panel is selected). It stays in landscape and turns its view between the two landscape
// sides. Panels are made on first use and kept for the screen's life. Main thread only.
#pragma once

#include "Mixer/BPMPanel.h"
#include "Mixer/ChannelView.h"
#include "Mixer/EQPanel.h"
#include "Mixer/LandscapeCrossfader.h"
#include "Mixer/LoopsPanel.h"
#include "Mixer/MixerVCBase.h"
#include "Mixer/PanelViewController.h"
#include "Mixer/PlaybackPanel.h"
#include "Mixer/PlaylistPanel.h"
#include "Mixer/RecordButton.h"
#include "Mixer/RecordStatusIndicator.h"
#include "Mixer/SamplesPanel.h"
#include "Mixer/VolumeBar.h"

// The root view of a screen held in landscape on a portrait screen: whatever frame it is given, it
// keeps its long side across, centred on that frame; the screen turns it by a quarter.
class LandscapeRootView : public platform::View {
public:
    std::string className() const override { return "LandscapeRootView"; }
    void setFrame(const platform::Rect& r) override;
};

// Turns a landscape screen's root view to the device's landscape side (3 or 4) and gives the status
// bar that side; false, with nothing changed, for any other orientation.
bool turnToLandscapeSide(platform::View& view, int orientation);

class LandscapeMixerVC : public MixerVCBase, public PanelContainer {
public:
    LandscapeMixerVC();
    ~LandscapeMixerVC() override;
    std::string className() const override { return "LandscapeMixerVC"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 3 || o == 4; }
    void didRotateFromInterfaceOrientation(int from) override;

    void showHideTransportPanel(platform::Object* sender);
    void showHideLoopPanel(platform::Object* sender);
    void showHideTempoPanel(platform::Object* sender);
    void showHideEQPanel(platform::Object* sender);
    void showHideSamples(platform::Object* sender);
    void showHidePlaylists(platform::Object* sender);
    void syncTracks(platform::Object* sender);
    void showAnalogView(platform::Object* sender);
    void rotateToPortrait(platform::Object* sender);

    // PanelContainer.
    platform::Rect getPanelContainingFrame() override { return {70, 18, 365, 250}; }
    void showHidePanel(PanelViewController* panel) override { showHidePanel(panel, nullptr); }
    void showHidePanel(PanelViewController* panel, platform::Button* fromButton);
    void hideAllPanels();
    void rotateViewToCurrentOrientation(int orientation);
    void startObserving();
    void updateUICallback();
    void onMixerRecordingStarted() {}
    void onMixerRecordingEnded() { showDoneAlertForLastRecording(); }
    // Loads the "LandscapeChannelView" strip of the deck into the placeholder's place, mirrored
    // as asked; false (the placeholder left) when that cannot be done.
    bool getViewForChannel(const ChannelPtr& channel, std::shared_ptr<LandscapeChannelView>* into,
                           platform::View* placeholder, bool flip);

    const platform::Button* selectedPanelButton() const { return _selectedPanelButton; }

    std::shared_ptr<LandscapeChannelView> _channel1View, _channel2View;
    platform::ViewPtr _channel1Placeholder, _channel2Placeholder;
    std::shared_ptr<VolumeBar> _channel1VolumeBar, _channel2VolumeBar;
    std::shared_ptr<LandscapeCrossfader> _crossFader;
    std::shared_ptr<BPMPanel> _bpmPanel;
    std::shared_ptr<PlaybackPanel> _playbackPanel;
    std::shared_ptr<LoopsPanel> _loopsPanel;
    std::shared_ptr<EQPanel> _eqPanel;
    std::shared_ptr<SamplesPanel> _samplesPanel;
    std::shared_ptr<PlaylistPanel> _playlistPanel;
    std::shared_ptr<RecordButton> _btnRecord;
    std::shared_ptr<RecordStatusIndicator> _lblRecordingTime;

private:
    template <class P>
    void toggle(std::shared_ptr<P>& panel, const char* layout, int direction, platform::Object* sender);
    void stopObserving();
    platform::Button* _selectedPanelButton = nullptr;  // not owned
};
