// SettingsViewController: the settings table of the application. Each control writes one setting
// of UserData ("data.bin"): auto-mix on/off, transition samples and duration, the scratch
// spring-back period, time-stretching, the turntable look; and it offers the remote headphones
// (start headphones mode, send the cue to headphones), bringing the user's own music in and the
// output volume. On iPad it lists six rows (from the volume row on), on iPhone ten.
//
// The rows are the layout's cells; they are built on demand (appearance or a popover size
// question) and dropped when the screen disappears. The three editors are made on first use.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "App/SettingsEditors.h"
#include "App/iPodImporterViewController.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Control.h"
#include "platform/ui/TableView.h"
#include "platform/ui/ValueControls.h"
#include "platform/ui/ViewController.h"

class SettingsViewController : public platform::ViewController,
                               public platform::TableViewDataSource,
                               public platform::TableViewDelegate,
                               public platform::ActionSheetDelegate,
                               public iPodImporterDelegate,
                               public AutoMixDurationViewDelegate,
                               public ScratchSpringbackDurationVCDelegate,
                               public PasscodeViewDelegate {
public:
    static constexpr double kRowHeightPt = 80;
    static constexpr int kButtonTag = 3;
    static constexpr int kSwitchTag = 1;

    explicit SettingsViewController(std::string nibName = "SettingsViewController");
    ~SettingsViewController() override;
    static std::shared_ptr<SettingsViewController> initWithNibName(const std::string& nibName);
    std::string className() const override { return "SettingsViewController"; }

    void viewDidLoad() override;
    void viewDidUnload() override;
    void viewWillAppear(bool animated) override;
    void viewWillDisappear(bool animated) override;
    platform::Size contentSizeForViewInPopover() const override;

    // Row actions.
    void onStartHeadphonesModeTouched();
    void onSendCueAudioToHeadphonesTouched();
    void onTransferSongsTouched();
    void onEditAutoMixDurationClicked();
    void onEditScratchDurationClicked();
    void onEditPassCodeClicked();
    void onAutoMixSwitchValueChanged();
    void onUseAutomixSamplesValueChanged();
    void onShakeToMixValueChanged();
    void onTimeStretchSwitchValueChanged(platform::Object* sender);
    void onTurntableModeValueChanged(platform::Object* sender);
    void configSendAudioToHeadphonesCell();

    // Table.
    int numberOfRowsInSection(platform::TableView&, int) override { return int(activeCells().size()); }
    platform::TableViewCellPtr cellForRowAtIndexPath(platform::TableView& t, platform::IndexPath ip) override;
    bool canEditRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    bool canMoveRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return false; }
    double heightForRowAtIndexPath(platform::TableView&, platform::IndexPath) override { return kRowHeightPt; }
    platform::TableViewCell::EditingStyle editingStyleForRowAtIndexPath(platform::TableView&, platform::IndexPath) override {
        return platform::TableViewCell::EditingStyle::None;
    }

    void actionSheetClickedButtonAtIndex(platform::ActionSheet& sheet, int index) override;
    bool iPodImporter(iPodImporterViewController& importer, int closedWithReason) override;
    void onAutoMixDurationDoneClicked() override;
    void onScratchSpringbackDurationDoneClicked() override;
    void onPasscodeViewDone(bool stored) override;

    // For the screens and tests.
    const std::vector<platform::TableViewCellPtr>& activeCells() const;
    void setupCellArray() const;
    platform::TableView* table() const { return table_.get(); }
    platform::Switch* autoMixSwitch() const { return autoMixSwitch_.get(); }
    platform::Switch* timeStretchSwitch() const { return timeStretchSwitch_.get(); }
    platform::Switch* shakeToMixSwitch() const { return shakeToMixSwitch_.get(); }
    platform::Switch* useAutomixSamplesSwitch() const;
    platform::Switch* sendAudioToHeadphonesSwitch() const;
    platform::SegmentedControl* turntableModeControl() const { return turntableModeControl_.get(); }
    platform::Label* autoMixDurationLabel() const { return autoMixDurationLabel_.get(); }
    platform::Label* scratchSpringbackDurationLabel() const { return scratchSpringbackDurationLabel_.get(); }
    platform::VolumeSlider* volumeSlider() const { return volumeSlider_.get(); }
    // Binds every volume slider to the device's output volume (once per process; the application
    // does it at launch).
    static void installOutputVolumeBinding();
    std::shared_ptr<AutoMixDurationView> autoMixDurationView() const { return autoMixDurationView_; }
    std::shared_ptr<ScratchSpringbackDurationVC> scratchDurationPickerVC() const { return scratchDurationPickerVC_; }
    std::shared_ptr<PasscodeViewController> passcodeViewController() const { return passcodeViewController_; }
    std::shared_ptr<platform::ActionSheet> actionSheet() const { return actionSheet_; }
    std::shared_ptr<iPodImporterViewController> importer() const { return iPodImporter_; }

    static std::string autoMixDurationText(double seconds);       // "Auto mix duration\r\n7 seconds"
    static std::string scratchSpringbackText(double seconds);     // "Scratch recovery\n0.1 seconds"

private:
    std::shared_ptr<SettingsViewController> selfPtr() {
        return std::static_pointer_cast<SettingsViewController>(shared_from_this());
    }
    void presentVerticalModalViewController(const platform::ViewControllerPtr& vc);
    void refreshControls();
    void showImporter(const std::shared_ptr<iPodImporterViewController>& importer);
    void showSharedFilesImporter();

    platform::TableViewCellPtr transferMusicCell, timeStretchSwitchCell, masterVolumeCell, autoMixDurationCell,
        autoMixOnCell, passcodeCell, shakeToMixCell, startHeadphoneModeCell, sendAudioToHeadphonesCell,
        useAutomixSamplesCell, scratchSpringBackPeriodCell, turntableModeCell;
    std::shared_ptr<platform::Switch> autoMixSwitch_, shakeToMixSwitch_, timeStretchSwitch_;
    std::shared_ptr<platform::SegmentedControl> turntableModeControl_;
    std::shared_ptr<platform::TableView> table_;
    std::shared_ptr<PasscodeViewController> passcodeViewController_;
    std::shared_ptr<AutoMixDurationView> autoMixDurationView_;
    std::shared_ptr<ScratchSpringbackDurationVC> scratchDurationPickerVC_;
    std::shared_ptr<platform::Label> autoMixDurationLabel_, scratchSpringbackDurationLabel_;
    std::shared_ptr<iPodImporterViewController> iPodImporter_;
    std::shared_ptr<platform::VolumeSlider> volumeSlider_;
    std::shared_ptr<platform::ActionSheet> actionSheet_;
    bool isIpad = false;
    mutable std::vector<platform::TableViewCellPtr> _aActiveCells;
    mutable bool cellsBuilt_ = false;
};
