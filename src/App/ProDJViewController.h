// ProDJViewController: the iPad's main mixing screen. Both decks side by side (turntable, header,
// loudness bar, tempo fader, transport block, function toolbar), between them the two scrolling
// beat views with a current-time line, the three volume bars and the crossfader, and a bottom
// toolbar (record, remote headphones, deck surface, samples, settings, library, Auto DJ, auto
// mix, main menu).
//
// The layout "ProDJViewController" holds the fixed parts and tagged placeholder views that the
// screen replaces with live controls of the same frame: 1 / 2 deck A / B header, 3 / 4 loudness
// bars, 5 / 7 deck volume bars, 6 master volume, 8 beat area, 11 / 12 tempo faders, 26 / 27
// transport blocks, 102 crossfader, 103 removed, 419 removed in edition 5 only. The turntables
// replace the views of the outlets deckATurntableController and deckBTurntableController.
//
// Live updates: on every "updateMixerUI" (0.1 s) a deck's turntable, loudness bar and beat view
// are refreshed when its display position moved, or when it did not move and nobody holds it
// (scratch speed zero); a deck held still under a finger is spared. Headers, meters, crossfader
// and the recording indicator follow on every tick.
//
// One popover at a time: opening one closes the one before, and a button whose own content is
// showing only closes it. A memory warning may unload the view while the screen is hidden; every
// control, panel, observer and the popover go with it and the next load builds anew.
//
// Main thread only ("timeStretchModeChanged" arrives on the mixer's work thread and is handed to
// the main thread).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "Mixer/BeatsView.h"
#include "Mixer/BPMPanelEx.h"
#include "Mixer/DeckToolBar.h"
#include "Mixer/DeckToolBarDelegate.h"
#include "Mixer/DeckTrackInfo.h"
#include "Mixer/EQPanel.h"
#include "Mixer/ImageToolbarButton.h"
#include "Mixer/LoopsBeatsPanelEx.h"
#include "Mixer/MixerVCBase.h"
#include "Mixer/PitchController.h"
#include "Mixer/ProDJCrossFader.h"
#include "Mixer/ProDJDeckControls.h"
#include "Mixer/RecordBarButton.h"
#include "Mixer/RecordStatusIndicator.h"
#include "Mixer/TransparentToolbar.h"
#include "Mixer/TurntableController.h"
#include "Mixer/VerticalFader.h"
#include "Mixer/VolumeBar.h"
#include "Library/LoudnessBar.h"
#include "App/iPodImporterViewController.h"
#include "platform/ui/Popover.h"

class iPadNavigationController;

class ProDJViewController : public MixerVCBase, public platform::PopoverControllerDelegate, public platform::PopoverHost, public DeckToolBarDelegate,
                            public iPodImporterDelegate {
public:
    static constexpr const char* kLayoutName = "ProDJViewController";
    static constexpr const char* kHeadphonesTitle = "Headphones";
    static constexpr const char* kHeadphonesQuestion =
        "Are you sure you want to stop sending audio to the remote headphones?";
    static constexpr int kEditionWithout419 = 5;

    explicit ProDJViewController(std::string nibName = kLayoutName);
    ~ProDJViewController() override;
    std::string className() const override { return "ProDJViewController"; }

    // Lifecycle.
    void viewDidLoad() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    void viewDidUnload() override;
    bool shouldAutorotateToInterfaceOrientation(int) const override { return true; }
    bool initialized() const { return initialized_; }

    // Notifications.
    void updateUICallback();
    void onTrackLoaded(const platform::Notification& n);
    void onChannelTimeStretchModeChanged();
    void onMixerRecordingEnded();
    void configConnectToHeadphonesButton();

    // Refresh helpers.
    void updateSurfaceModeBarButton();
    void updateDeckSyncButtons();
    // The EQ button is lit (selected) while its design console shows.
    void updateEQButton();
    void updateUIForChennelTimeStretchMode();
    static platform::Size beatsViewFrameInsets() { return {7.0, 8.0}; }  // points

    // Popovers.
    std::shared_ptr<platform::PopoverController> getPopoverController(const platform::ViewControllerPtr& content) override;
    bool popoverControllerShouldDismissPopover(platform::PopoverController&) override { return true; }
    void popoverControllerDidDismissPopover(platform::PopoverController&) override { updateEQButton(); }
    // The deck panel in a popover from the source (a toolbar item or a control), its content the
    // size given; prepare (if any) readies the panel once the popover is made. When the panel shows
    // already and showsThisDeck, the popover closes instead.
    void showDeckPanel(const platform::ViewControllerPtr& panel, bool showsThisDeck, platform::Size size, platform::Object* source,
                       unsigned itemArrows, unsigned controlArrows, const std::function<void()>& prepare = {});
    // A deck panel from a toolbar item or a control (sender); deck 0 or 1.
    void showLoopsPanel(int deck, platform::Object* source);
    void showBPMPanel(int deck, platform::Object* source);
    void showPitchPanel(int deck, platform::Object* source);
    // The equaliser panel of the deck (its low, mid and high bands) in a popover from the source.
    void showEQPanel(int deck, platform::Object* source);
    virtual void willDisplayDeckPanel(platform::ViewController*) {}

    // Actions.
    void onAutoMixButtonTapped();
    void onSyncDeckATapped() { syncDeck(0); }
    void onSyncDeckBTapped() { syncDeck(1); }
    void onLibraryButtonTapped();
    void onEjectDeckATapped() { EjectChannel(0); }
    void onEjectDeckBTapped() { EjectChannel(1); }
    void EjectChannel(int deck);
    void oniPodImportDeckATapped(platform::Object* sender) { iPodImportForChannel(0, sender); }
    void oniPodImportDeckBTapped(platform::Object* sender) { iPodImportForChannel(1, sender); }
    void iPodImportForChannel(int deck, platform::Object* fromView);
    // The import screen closed itself (done, cancelled, or its track went onto the deck): its
    // popover goes and the screen is released, so the next import makes a new one. Answers YES.
    bool iPodImporter(iPodImporterViewController& importer, int closedWithReason) override;
    void onAutoDJTapped();
    void onSurfaceModeButtonTapped();
    void onSettingsButtonTapped();
    void onSamplesButtonTapped();
    void onHeadphonesButtonTapped();
    void onMixRecordStop(platform::Object* sender);
    void onEQDeckATapped();
    void onEQPanelDeckATapped(platform::Object* sender) { showEQPanel(0, sender); }
    void onEQPanelDeckBTapped(platform::Object* sender) { showEQPanel(1, sender); }
    void deckFunctionInvokedFrom(DeckFunctionButton* button) override;
    void setCuePointForChannel(int deck);
    void alertViewClickedButtonAtIndex(platform::AlertView& alert, int index) override;

    // Controls built by the screen.
    std::shared_ptr<VolumeBar> deckAVolumeBar, deckBVolumeBar, masterVolumeBar;
    std::shared_ptr<ProDJCrossFader> crossFader;
    std::shared_ptr<VerticalFader> deckATempoFader, deckBTempoFader;
    std::shared_ptr<LoudnessBar> deckALoudnessBar, deckBLoudnessBar;
    std::shared_ptr<ProDJDeckControls> deckAControls, deckBControls;
    std::shared_ptr<DeckTrackInfo> deckATrackInfo, deckBTrackInfo;
    std::shared_ptr<TurntableController> deckATurntableController, deckBTurntableController;
    std::shared_ptr<BeatsView> deckABeatsView, deckBBeatsView;
    // Panels, made on first use and kept until the view unloads.
    std::shared_ptr<BPMPanelEx> bpmPanel;
    std::shared_ptr<LoopsBeatsPanelEx> loopsPanel1;
    std::shared_ptr<EQPanel> eqPanel;
    std::shared_ptr<PitchController> deckAPitchViewController, deckBPitchViewController;
    std::shared_ptr<iPodImporterViewController> iPodImporterVC;
    std::shared_ptr<platform::PopoverController> popover;
    platform::ViewControllerPtr eqConsoleController;  // holds _deckAEQConsole while it shows

    // Layout outlets.
    std::shared_ptr<platform::View> backgroundImgView;
    platform::BarButtonItemPtr surfaceModeBarButtonItem, settingsButton, samplesButtonItem;
    platform::ButtonPtr deckAEjectButton, deckBEjectButton, deckAiPodImportButton, deckBiPodImportButton,
        deckASyncButton, deckBSyncButton, deckAEQButton;
    std::shared_ptr<platform::View> deckAToolbarView, deckBToolbarView;
    DeckToolBar* deckAToolbar() const { return dynamic_cast<DeckToolBar*>(deckAToolbarView.get()); }
    DeckToolBar* deckBToolbar() const { return dynamic_cast<DeckToolBar*>(deckBToolbarView.get()); }
    std::shared_ptr<TransparentToolbar> bottomToolbar;
    std::shared_ptr<ImageToolbarButton> connectToHeadphones;
    std::shared_ptr<RecordBarButton> _recordButton;
    std::shared_ptr<RecordStatusIndicator> _lblRecordingTime;
    std::shared_ptr<platform::View> _deckAEQConsole;
    std::shared_ptr<platform::View> turntablePlaceholderA, turntablePlaceholderB;

    // Display positions of the decks at their last refresh; -1 forces the next one.
    double channel1PlaybackPosition = -1.0, channel2PlaybackPosition = -1.0;
    // Refreshes of each deck's turntable, loudness bar and beat view (tests, benchmarks).
    uint64_t deckRefreshCount[2] = {0, 0};

protected:
    virtual const char* volumeBarClass() const { return "VolumeBar"; }
    virtual const char* tempoFaderClass() const { return "VerticalFader"; }

private:
    iPadNavigationController* iPadNav() const;
    // Set-up steps, each once per loaded view.
    void setupVolumeBars();
    void setupCrossFader();
    void setupTempoFaders();
    void setupBeatsView();
    void setupBeatsViewCurrentTimelineBelowPlaceholder(platform::View* placeholder, const platform::Rect& r);
    void setupHeadphonesButton();
    void setupRecordButton();
    void setupTurntables();
    void setupDeckHeader(int tag, int deck, std::shared_ptr<DeckTrackInfo>& into);
    void refreshDeck(int deck, double position);
    void syncDeck(int deck);
    bool popoverShows(const platform::ViewControllerPtr& content) const;
    // Presents the popover from a toolbar item or a control; anything else: made, not shown.
    void presentFrom(platform::Object* source, unsigned itemArrows, unsigned controlArrows);
    void releaseObjects();
    void observeWhileLoaded();

    bool initialized_ = false;
    bool loadedObservers_ = false;
    std::shared_ptr<platform::AlertView> headphonesAlert_;
};
