// PortraitMixerVC: the iPhone's portrait mixer: two compact decks, the crossfader, auto-mix and a
// button to the landscape surface mixer (also reached by turning the phone to landscape), and a
// button that slides the equaliser panel in over deck A and out again (lit while it shows). It shows
// with the tab bar and presents the music import screens that the other mixers ask for.
//
// The import screens come from the application (importScreenFactory); the screen keeps the one
// waiting to be shown and the one shown. Main thread only.
#pragma once

#include <functional>

#include "Mixer/ChannelView.h"
#include "Mixer/EQPanel.h"
#include "Mixer/MixerVCBase.h"
#include "Mixer/PortraitCrossfader.h"

class PortraitMixerVC : public MixerVCBase {
public:
    static constexpr int kImportSharedFiles = 1, kImportMusicLibrary = 2;
    // An import closed this way put its track straight onto a deck.
    static constexpr int kClosedWithTrackOnDeck = 3;
    // Makes the import screen of a kind for a deck (null: none), aimed at that deck and telling the
    // presenter (iPodImporterClosedWithReason) when it closes. The application installs it; it
    // answers the screen of the running imports when imports are in progress.
    using ImportScreenFactory = std::function<platform::ViewControllerPtr(int kind, int deck, PortraitMixerVC& presenter)>;
    static void setImportScreenFactory(ImportScreenFactory factory);

    PortraitMixerVC();
    ~PortraitMixerVC() override;
    std::string className() const override { return "PortraitMixerVC"; }
    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int o) const override { return o == 3 || o == 4; }

    void prepareToShowImportUI(int kind, int deck);
    void pushImporter(platform::ViewControllerPtr importer);
    // The import screen's delegate call; answers YES.
    bool iPodImporterClosedWithReason(platform::ViewController* importer, int reason);
    void onAutoMixPressed();
    void onAdvancedPressed() { displayAdvancedMixer(); }
    void showHideEQPanel(platform::Object* sender);
    void displayAdvancedMixer();
    void updateAutoMixButton();
    void startObserving();
    void stopObserving();
    void updateUICallback();
    void didRotateToInterfaceOrientation(int orientation);

    const platform::ViewControllerPtr& pendingImportUI() const { return _pendingImportUI; }
    const platform::ViewControllerPtr& iPodImporter() const { return _iPodImporter; }

    std::shared_ptr<PortraitChannelView> _channel1View, _channel2View;
    platform::ViewPtr _channel1Placeholder, _channel2Placeholder;
    platform::ButtonPtr _btnAutoMix;
    std::shared_ptr<PortraitCrossfader> _crossFader;
    std::shared_ptr<EQPanel> _eqPanel;  // made on first use, kept

private:
    platform::ViewControllerPtr _pendingImportUI, _iPodImporter;
    platform::Button* eqButton_ = nullptr;  // the equaliser panel's button (in the view, not owned)
};
