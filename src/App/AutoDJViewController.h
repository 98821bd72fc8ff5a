// AutoDJViewController: the iPad's simpler mixer screen (the music player): two deck headers with
// transport buttons, the master volume, a crossfader, the music library beside the current
// playlist, and a toolbar with Mix, Samples, Settings, Pro DJ and Main Menu.
//
// The screen builds its live controls in place of tagged placeholder views of its layout
// "AutoDJViewController": 1 library area, 3 playlist area, 4 / 6 deck A / B header, 5 / 7 deck A / B
// transport, 8 crossfader, 101 master volume. The library area holds the library browser (a
// LibView in a LibraryViewController); the playlist table is made by class name
// ("PlaylistViewController3"), and its area stays empty while no such class is registered.
//
// A memory warning may unload the view while the screen is hidden: every control, observer and
// the popover go with it, and the next load builds the screen anew.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>

#include "Mixer/AutoDJCrossFader.h"
#include "Mixer/DeckControls.h"
#include "Mixer/DeckTrackInfo.h"
#include "Mixer/MixerVCBase.h"
#include "Mixer/VolumeBarBase.h"
#include "platform/ui/Popover.h"

class iPadNavigationController;

class AutoDJViewController : public MixerVCBase, public platform::PopoverControllerDelegate, public platform::PopoverHost {
public:
    static constexpr const char* kLayoutName = "AutoDJViewController";
    enum Tag { kLibraryTag = 1, kPlaylistTag = 3, kDeckAHeaderTag = 4, kDeckAControlsTag = 5, kDeckBHeaderTag = 6,
               kDeckBControlsTag = 7, kCrossFaderTag = 8, kMasterVolumeTag = 101 };
    static constexpr double kSamplesPopoverWidth = 360, kSamplesPopoverHeight = 680;  // points

    // initWithNibName:bundle:
    explicit AutoDJViewController(std::string nibName = kLayoutName);
    ~AutoDJViewController() override;
    std::string className() const override { return "AutoDJViewController"; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewDidAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    bool shouldAutorotateToInterfaceOrientation(int orientation) const override;

    // Dismisses a visible popover, lets it go and makes a new one around the content.
    std::shared_ptr<platform::PopoverController> getPopoverController(const platform::ViewControllerPtr& content) override;
    bool popoverControllerShouldDismissPopover(platform::PopoverController&) override { return true; }

    void onMixButtonTapped();
    void onSamplesButtonTapped();
    void onSettingsButtonTapped();
    void onProDJTapped();
    void updateUICallback();

    bool initialized() const { return initialized_; }

    // Layout outlets.
    std::shared_ptr<platform::Toolbar> toolbar;
    platform::BarButtonItemPtr settingsButton, samplesButton;

    // Built by the screen.
    platform::ViewControllerPtr libViewController;
    platform::Rect libViewRect;
    std::shared_ptr<DeckTrackInfo> deck_A_TrackInfo, deck_B_TrackInfo;
    std::shared_ptr<AutoDJCrossFader> crossFader;
    std::shared_ptr<DeckControls> deck_A_Controls, deck_B_Controls;
    std::shared_ptr<VolumeBarBase> masterVolume;
    platform::ViewControllerPtr playlistViewController;
    std::shared_ptr<platform::PopoverController> popover;

private:
    iPadNavigationController* iPadNav() const;
    // Shows `content` in the popover, or closes the popover when it already shows it.
    bool togglesOff(const platform::ViewControllerPtr& content);
    void setupDeckHeader(int tag, int deck, std::shared_ptr<DeckTrackInfo>& into);
    void setupLibraryViews();
    void releaseObjects();
    bool initialized_ = false;
};
