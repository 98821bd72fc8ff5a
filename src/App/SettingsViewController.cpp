/*
 * Shows the settings as a table of ready-made cells and keeps their controls in step with
 * UserData: refreshControls() copies the stored values into the controls, and the change handlers
 * write them back. The row list is built on demand by setupCellArray() and dropped when the screen
 * disappears. Editors and importers are presented modally and report back through delegate calls,
 * which close them. The volume slider goes through a binding to the mixer or headphones player
 * instead of UserData, and the headphones switch follows the link's status notices.
 */
#include "App/SettingsViewController.h"

#include <cmath>
#include <cstdio>
#include <mutex>

#include "Support/AppUtils.h"
#include "App/QuorvaneAppDelegate.h"
#include "AudioUtils/MixerControls.h"
#include "AudioUtils/MusicMixer.h"
#include "EarphoneCueing/AQPlayer.h"
#include "EarphoneCueing/ConnectToHeadphonesController.h"
#include "EarphoneCueing/RemoteHeadphones.h"
#include "Mixer/Controls.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Application.h"

using platform::IndexPath;
using platform::Rect;
using platform::Size;
using platform::TableViewCellPtr;

namespace {

std::shared_ptr<UserData> userSettings() { return UserData::userData(); }

// Finds a control inside a cell by its tag. A null cell, or a view of another type under that tag,
// gives null, so callers test the result.
template <class T>
T* tagged(const TableViewCellPtr& cell, int tag) {
    return cell ? dynamic_cast<T*>(cell->viewWithTag(tag)) : nullptr;
}

// The remote-headphones link of the application, when there is one of that kind.
RemoteHeadphones* remoteHeadphones() {
    auto app = QuorvaneAppDelegate::shared();
    // A link of another class fails the cast and gives null, which the headphone actions treat as
    // nothing to do.
    return app ? dynamic_cast<RemoteHeadphones*>(&app->headphones()) : nullptr;
}

// The connection status that both headphone actions require; with another status they show the
// Wi-Fi alert instead.
constexpr int kWiFi = 2;

}  // namespace

SettingsViewController::SettingsViewController(std::string nibName) : platform::ViewController(std::move(nibName)) {
    addOutlet("transferMusicCell", transferMusicCell);
    addOutlet("timeStretchSwitchCell", timeStretchSwitchCell);
    addOutlet("masterVolumeCell", masterVolumeCell);
    addOutlet("autoMixDurationCell", autoMixDurationCell);
    addOutlet("autoMixOnCell", autoMixOnCell);
    addOutlet("passcodeCell", passcodeCell);
    addOutlet("shakeToMixCell", shakeToMixCell);
    addOutlet("startHeadphoneModeCell", startHeadphoneModeCell);
    addOutlet("sendAudioToHeadphonesCell", sendAudioToHeadphonesCell);
    addOutlet("useAutomixSamplesCell", useAutomixSamplesCell);
    addOutlet("scratchSpringBackPeriodCell", scratchSpringBackPeriodCell);
    addOutlet("turntableModeCell", turntableModeCell);
    addOutlet("autoMixSwitch", autoMixSwitch_);
    addOutlet("shakeToMixSwitch", shakeToMixSwitch_);
    addOutlet("timeStretchSwitch", timeStretchSwitch_);
    addOutlet("turntableModeControl", turntableModeControl_);
    addOutlet("table", table_);
    addOutlet("autoMixDurationLabel", autoMixDurationLabel_);
    addOutlet("scratchSpringbackDurationLabel", scratchSpringbackDurationLabel_);

    addAction("onStartHeadphonesModeTouched", [this] { onStartHeadphonesModeTouched(); });
    addAction("onSendCueAudioToHeadphonesTouched", [this] { onSendCueAudioToHeadphonesTouched(); });
    addAction("onTransferSongsTouched", [this] { onTransferSongsTouched(); });
    addAction("onEditAutoMixDurationClicked", [this] { onEditAutoMixDurationClicked(); });
    addAction("onEditScratchDurationClicked", [this] { onEditScratchDurationClicked(); });
    addAction("onEditPassCodeClicked", [this] { onEditPassCodeClicked(); });
    addAction("onAutoMixSwitchValueChanged", [this] { onAutoMixSwitchValueChanged(); });
    addAction("onUseAutomixSamplesValueChanged", [this] { onUseAutomixSamplesValueChanged(); });
    addAction("onShakeToMixValueChanged", [this] { onShakeToMixValueChanged(); });
    // The two names that end in a colon bind handlers that receive the sender, which they compare
    // with their own control.
    addAction("onTimeStretchSwitchValueChanged:",
              [this](platform::Object* sender, platform::Event*) { onTimeStretchSwitchValueChanged(sender); });
    addAction("onTurntableModeValueChanged:",
              [this](platform::Object* sender, platform::Event*) { onTurntableModeValueChanged(sender); });
}

// The observer's lambda and the action sheet both hold a plain pointer to this controller, so both
// ties are cut before it goes.
SettingsViewController::~SettingsViewController() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    if (actionSheet_) actionSheet_->setDelegate(nullptr);
}

std::shared_ptr<SettingsViewController> SettingsViewController::initWithNibName(const std::string& nibName) {
    return std::make_shared<SettingsViewController>(nibName);
}

// The fraction is dropped before the wording is chosen, so 1.9 reads "1 second" and 7.5 reads "7
// seconds". The picker drops it in the same way, so label and selected row agree.
std::string SettingsViewController::autoMixDurationText(double seconds) {
    int whole = static_cast<int>(seconds);
    return "Auto mix duration\r\n" + (whole == 1 ? std::string("1 second") : std::to_string(whole) + " seconds");
}

// %g gives 1.5 as "1.5" and 10.0 as "10". With at most six significant digits the whole text stays
// well within the 64 bytes.
std::string SettingsViewController::scratchSpringbackText(double seconds) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Scratch recovery\n%g seconds", seconds);
    return buf;
}

void SettingsViewController::installOutputVolumeBinding() {
    // Every volume slider shows and sets the device's output volume: the mixer's output level while
    // the mixer runs, and the headphones player's level while this device serves as the headphones
    // (the mixer stopped). A move sets both, so that the level holds whichever plays next.
    static std::once_flag once;
    // The binding is shared by all volume sliders, so one installation serves the whole process.
    // The lambdas capture nothing and look up the application delegate on each call, so they don't
    // depend on the controller that installed them.
    std::call_once(once, [] {
        platform::VolumeSlider::setVolumeBinding(
            [] {
                auto app = QuorvaneAppDelegate::shared();
                // existingMixer() never makes a mixer, so merely drawing a slider does not bring
                // one into being.
                auto mixer = app ? app->existingMixer() : nullptr;
                return mixer && mixer->isRunning() ? mixer->getMixerMasterVolume() : AQPlayer::outputVolume();
            },
            [](float volume) {
                AQPlayer::setOutputVolume(volume);
                auto app = QuorvaneAppDelegate::shared();
                if (auto mixer = app ? app->existingMixer() : nullptr) mixer->setMixerMasterVolume(volume);
            });
    });
}

void SettingsViewController::viewDidLoad() {
    setContentSizeForViewInPopover(Size(320, 546));
    installOutputVolumeBinding();
    if (masterVolumeCell) {
        volumeSlider_ = std::make_shared<platform::VolumeSlider>(Rect(49, 48, 212, 30));
        // On the cell itself: its content view takes no touches, and the slider must.
        masterVolumeCell->addSubview(volumeSlider_);
    }
    // These cells carry a button under kButtonTag that gets the application's look; a cell that is
    // null or has no such button is skipped.
    for (const auto& cell : {autoMixDurationCell, passcodeCell, transferMusicCell, startHeadphoneModeCell,
                             scratchSpringBackPeriodCell})
        if (auto* button = tagged<platform::Button>(cell, kButtonTag)) Controls::customizeButton(*button, true, nullptr);
    if (table_) {
        table_->setDataSource(this);
        table_->setDelegate(this);
        table_->setRowHeight(kRowHeightPt);
    }
    // Keeps the headphones switch right when the link connects or drops while the screen stands.
    // The registration is undone in viewDidUnload(), so a view that is loaded again registers
    // afresh.
    platform::NotificationCenter::defaultCenter().addObserver(
        this, ConnectToHeadphonesController::kHeadphoneStatusUpdated, nullptr,
        [this](const platform::Notification&) { configSendAudioToHeadphonesCell(); });
    isIpad = Utils::isiPad();
}

void SettingsViewController::viewDidUnload() {
    platform::NotificationCenter::defaultCenter().removeObserver(this);
    // The editors and the slider are made again when next needed, and the row list must be rebuilt
    // from the cells of the next layout.
    passcodeViewController_.reset();
    autoMixDurationView_.reset();
    scratchDurationPickerVC_.reset();
    volumeSlider_.reset();
    _aActiveCells.clear();
    cellsBuilt_ = false;
}

// Builds the row list once and returns at once until cellsBuilt_ is cleared. It is const because
// const getters call it, so the popover size has to be set through a const_cast.
void SettingsViewController::setupCellArray() const {
    if (cellsBuilt_) return;
    // isIpad is set in viewDidLoad(), so before that the device is asked directly.
    bool iPad = isViewLoaded() ? isIpad : Utils::isiPad();
    std::vector<TableViewCellPtr> rows;
    // The headphones, music transfer and turntable rows come first and appear only off the iPad.
    // With all cells present there are 10 rows there and 6 on an iPad.
    if (!iPad) rows = {startHeadphoneModeCell, sendAudioToHeadphonesCell, transferMusicCell, turntableModeCell};
    for (const auto& c : {masterVolumeCell, autoMixOnCell, useAutomixSamplesCell, autoMixDurationCell,
                          scratchSpringBackPeriodCell, timeStretchSwitchCell})
        rows.push_back(c);
    _aActiveCells.clear();
    // Null cells are left out, so row numbers run without gaps and cellForRowAtIndexPath() never
    // returns a null cell from this list.
    for (auto& c : rows)
        if (c) _aActiveCells.push_back(c);
    // Set before the size is stored, so that a size query arriving meanwhile finds the list built
    // and does not enter this method again.
    cellsBuilt_ = true;
    // The height is the row count plus three quarters of a row: six rows give 6.75 times
    // kRowHeightPt. Without a table the width falls back to 320.
    double width = table_ ? table_->frame().width() : 320;
    const_cast<SettingsViewController*>(this)->setContentSizeForViewInPopover(
        Size(width, (double(_aActiveCells.size()) + 0.75) * kRowHeightPt));
}

// Returns a reference to the member that viewWillDisappear() and viewDidUnload() empty, so callers
// should use it at once and not keep it.
const std::vector<TableViewCellPtr>& SettingsViewController::activeCells() const {
    setupCellArray();
    return _aActiveCells;
}

Size SettingsViewController::contentSizeForViewInPopover() const {
    // The rows come from the layout, so the view is loaded first.
    if (!cellsBuilt_ && isViewLoaded()) setupCellArray();
    return platform::ViewController::contentSizeForViewInPopover();
}

platform::Switch* SettingsViewController::useAutomixSamplesSwitch() const {
    return tagged<platform::Switch>(useAutomixSamplesCell, kSwitchTag);
}

platform::Switch* SettingsViewController::sendAudioToHeadphonesSwitch() const {
    return tagged<platform::Switch>(sendAudioToHeadphonesCell, kSwitchTag);
}

// Copies the stored settings into whichever controls exist; without settings the controls keep
// what they show.
void SettingsViewController::refreshControls() {
    auto s = userSettings();
    if (!s) return;
    if (autoMixSwitch_) autoMixSwitch_->setOn(s->getAutoMixOn());
    if (auto* samples = useAutomixSamplesSwitch()) samples->setOn(s->getUseAutomixSamples());
    if (shakeToMixSwitch_) shakeToMixSwitch_->setOn(s->getShakeToMix());
    if (timeStretchSwitch_) {
        // The setting is stored as "disabled", so the switch shows its opposite, and
        // onTimeStretchSwitchValueChanged() inverts it again when writing.
        timeStretchSwitch_->setOn(!s->timestretchDisabled());
        auto app = QuorvaneAppDelegate::shared();
        MixerControls* mixer = app ? app->currentMixer() : nullptr;
        // The switch is locked while the mixer can be heard. With no application delegate or no
        // mixer it stays usable.
        timeStretchSwitch_->setEnabled(!(mixer && mixer->isMixerAudible()));
    }
    // Segment 0 stands for analog mode and segment 1 for the other mode;
    // onTurntableModeValueChanged() relies on the same order.
    if (turntableModeControl_) turntableModeControl_->setSelectedSegmentIndex(s->getAnalogMixerMode() ? 0 : 1);
    if (autoMixDurationLabel_) autoMixDurationLabel_->setText(autoMixDurationText(s->getAutoMixDuration()));
    if (scratchSpringbackDurationLabel_)
        scratchSpringbackDurationLabel_->setText(scratchSpringbackText(s->scratchSpringBackUnitInterval()));
    if (volumeSlider_) volumeSlider_->refresh();
}

void SettingsViewController::viewWillAppear(bool) {
    setupCellArray();
    // Must follow setupCellArray(), which stores a size worked out from the row count; this fixed
    // size replaces it for the time the screen is shown.
    setContentSizeForViewInPopover(Size(320, 546));
    refreshControls();
    if (table_) table_->reloadData();
}

// Forces the rows to be built again at the next appearance. Cells that are also held by outlets
// outlive the clearing.
void SettingsViewController::viewWillDisappear(bool) {
    _aActiveCells.clear();
    cellsBuilt_ = false;
}

TableViewCellPtr SettingsViewController::cellForRowAtIndexPath(platform::TableView& t, IndexPath ip) {
    const auto& cells = activeCells();
    // A row outside the list gets a blank cell, reused through its identifier where the table has
    // one to spare.
    if (ip.row < 0 || ip.row >= int(cells.size())) {
        auto cell = t.dequeueReusableCell("emptyCellId");
        if (!cell) cell = std::make_shared<platform::TableViewCell>(platform::TableViewCell::Style::Default, "emptyCellId");
        cell->setAccessoryType(platform::TableViewCell::Accessory::None);
        return cell;
    }
    // Brings the switch up to date just before the row is shown, since the link may have changed
    // while the row was not on screen.
    if (cells[ip.row] == sendAudioToHeadphonesCell) configSendAudioToHeadphonesCell();
    return cells[ip.row];
}

// Starts from off and turns the switch on only for a connected link. hasHeadphones() is asked
// first, so headphones() is called only when there is a link.
void SettingsViewController::configSendAudioToHeadphonesCell() {
    if (auto* sw = sendAudioToHeadphonesSwitch()) {
        sw->setOn(false);
        auto app = QuorvaneAppDelegate::shared();
        if (app && app->hasHeadphones() && app->headphones().connectedToHeadphones()) sw->setOn(true);
    }
    // Closes whatever this screen presents, an editor or importer included. A table request for
    // the headphones row reaches this line as well as a status notice does.
    if (presentedViewController()) dismissModalViewControllerAnimated(true);
}

// --- Headphones ---------------------------------------------------------------------------------

void SettingsViewController::onStartHeadphonesModeTouched() {
    if (NetworkStatus::sharedNetworkStatus().localWiFiConnectionStatus() == kWiFi) {
        if (auto* link = remoteHeadphones()) link->startHeadphonesMode(this);
    } else {
        appUtils().showHeadphonesWiFiAlert();
    }
}

void SettingsViewController::onSendCueAudioToHeadphonesTouched() {
    platform::Switch* sw = sendAudioToHeadphonesSwitch();
    if (NetworkStatus::sharedNetworkStatus().localWiFiConnectionStatus() != kWiFi) {
        appUtils().showHeadphonesWiFiAlert();
        // The touch has already moved the switch, so it is put back to off when no connection can
        // be tried.
        if (sw) sw->setOn(false);
        return;
    }
    try {
        RemoteHeadphones* link = remoteHeadphones();
        if (!link) return;
        // The switch already shows the state the user asked for, so on means connect and off means
        // disconnect. A missing switch counts as off.
        if (sw && sw->isOn()) link->connectToRemoteHeadphones(this);
        else link->disconnectFromRemoteHeadphones();
    } catch (...) {
        // The link reports its own failures; a throw here must not take the settings down.
    }
}

// --- Own music -----------------------------------------------------------------------------------

void SettingsViewController::showImporter(const std::shared_ptr<iPodImporterViewController>& importer) {
    // The member keeps the importer alive while it is presented and lets a later touch find it
    // again. A null importer clears the member and presents nothing.
    iPodImporter_ = importer;
    if (iPodImporter_) presentModalViewController(iPodImporter_, true);
}

void SettingsViewController::showSharedFilesImporter() {
    showImporter(iPodImporterViewController::initForSharedFilesWithNibName("iPodImporterViewController", this,
                                                                           appUtils().getUserAddedMusicFiles()));
}

void SettingsViewController::onTransferSongsTouched() {
    // A running import comes first: its importer is shown again, or one is obtained for the
    // sessions in progress, instead of starting a second import. Otherwise the user chooses a
    // source where iPod tracks can be imported, and elsewhere the shared files open directly.
    if (iPodImporterViewController::anyImportsInProgress()) {
        if (!iPodImporter_) iPodImporter_ = iPodImporterViewController::importerForSessionsInProgressWithDelegate(this);
        showImporter(iPodImporter_);
    } else if (iPodImporterViewController::canImportiPodTracks()) {
        // The old sheet may still be held elsewhere, so it is detached before being replaced and
        // can no longer report a choice here.
        if (actionSheet_) actionSheet_->setDelegate(nullptr);
        actionSheet_ = std::make_shared<platform::ActionSheet>(
            "Add music:", this, "Cancel", "", std::vector<std::string>{"Your Desktop", "Your iPad"});
        // An iPad anchors the sheet to a strip 10 points high that starts at the view's bottom
        // edge. Elsewhere it rises from the tab bar, or from the view when there is no tab bar
        // controller.
        if (isIpad) {
            actionSheet_->showFromRect(Rect(0, view()->bounds().height(), 320, 10), view().get(), true);
        } else if (auto* tabs = tabBarController()) {
            actionSheet_->showFromTabBar(&tabs->tabBar());
        } else {
            actionSheet_->showInView(view().get());
        }
    } else {
        showSharedFilesImporter();
    }
}

// The index follows the order of the titles given to the sheet: 0 is "Your Desktop" and 1 is "Your
// iPad". Other indexes, such as that of Cancel, do nothing.
void SettingsViewController::actionSheetClickedButtonAtIndex(platform::ActionSheet&, int index) {
    if (index == 0)
        showSharedFilesImporter();
    else if (index == 1)
        showImporter(iPodImporterViewController::initForiPodImportWithNibName("iPodImporterViewController", this));
}

bool SettingsViewController::iPodImporter(iPodImporterViewController&, int) {
    // The importer is dismissed while the member still holds it and released only afterwards; the
    // next touch then starts with a new one.
    dismissModalViewControllerAnimated(true);
    iPodImporter_.reset();
    return true;
}

// --- Editors -------------------------------------------------------------------------------------

void SettingsViewController::presentVerticalModalViewController(const platform::ViewControllerPtr& vc) {
    // On an iPad the editor covers only the presenting context instead of the full screen; on
    // other devices the controller's own styles stand.
    if (isIpad) {
        vc->setModalPresentationStyle(platform::ModalPresentationStyle::CurrentContext);
        vc->setModalTransitionStyle(platform::ModalTransitionStyle::CoverVertical);
    }
    presentModalViewController(vc, true);
}

void SettingsViewController::onEditAutoMixDurationClicked() {
    // The editor is made at first use and kept for later touches until viewDidUnload() drops it.
    if (!autoMixDurationView_) {
        autoMixDurationView_ = std::make_shared<AutoMixDurationView>("AutoMixDurationView");
        // The editor gets only a weak reference, because this controller owns the editor and a
        // strong one back would keep both alive for good.
        autoMixDurationView_->setDelegate(std::weak_ptr<AutoMixDurationViewDelegate>(selfPtr()));
    }
    presentVerticalModalViewController(autoMixDurationView_);
}

void SettingsViewController::onEditScratchDurationClicked() {
    if (!scratchDurationPickerVC_) {
        scratchDurationPickerVC_ = std::make_shared<ScratchSpringbackDurationVC>("ScratchSpringbackDurationVC");
        scratchDurationPickerVC_->setDelegate(std::weak_ptr<ScratchSpringbackDurationVCDelegate>(selfPtr()));
    }
    presentVerticalModalViewController(scratchDurationPickerVC_);
}

void SettingsViewController::onEditPassCodeClicked() {
    if (!passcodeViewController_) {
        passcodeViewController_ = std::make_shared<PasscodeViewController>("Passcode");
        passcodeViewController_->setDelegate(std::weak_ptr<PasscodeViewDelegate>(selfPtr()));
    }
    presentVerticalModalViewController(passcodeViewController_);
}

void SettingsViewController::onAutoMixDurationDoneClicked() {
    dismissModalViewControllerAnimated(true);
    // The picker stored its value when the row was selected, so reading the settings again is
    // enough to bring the label up to date.
    refreshControls();
}

void SettingsViewController::onScratchSpringbackDurationDoneClicked() {
    dismissModalViewControllerAnimated(true);
    refreshControls();
}

// Stored or cancelled makes no difference here, since refreshControls() shows nothing of the
// passcode.
void SettingsViewController::onPasscodeViewDone(bool) { dismissModalViewControllerAnimated(true); }

// --- Switches ------------------------------------------------------------------------------------

void SettingsViewController::onAutoMixSwitchValueChanged() {
    if (auto s = userSettings(); s && autoMixSwitch_) s->setAutoMixOn(autoMixSwitch_->isOn());
}

void SettingsViewController::onUseAutomixSamplesValueChanged() {
    if (auto s = userSettings(); s && useAutomixSamplesSwitch()) s->setUseAutomixSamples(useAutomixSamplesSwitch()->isOn());
}

void SettingsViewController::onShakeToMixValueChanged() {
    if (auto s = userSettings(); s && shakeToMixSwitch_) s->setShakeToMix(shakeToMixSwitch_->isOn());
}

void SettingsViewController::onTimeStretchSwitchValueChanged(platform::Object* sender) {
    // The null test matters: a null sender would equal an unset switch, and the next statement
    // would then follow a null pointer.
    if (!sender || sender != timeStretchSwitch_.get()) return;
    if (auto s = userSettings()) s->setTimestretchDisabled(!timeStretchSwitch_->isOn());
}

void SettingsViewController::onTurntableModeValueChanged(platform::Object* sender) {
    if (!sender || sender != turntableModeControl_.get()) return;
    // Index 0 stores analog mode as on; any other index, including one for no selection, stores it
    // as off.
    if (auto s = userSettings()) s->setAnalogMixerMode(turntableModeControl_->selectedSegmentIndex() == 0);
}
