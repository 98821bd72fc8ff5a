// The settings screen and its three editors: the rows per device, each control's setting read
// back from "data.bin" by python3 plistlib, the pickers' rows and the passcode's refusals.
#include <limits>

#include <cstdlib>

#include "App/SettingsViewController.h"
#include "App/iPadNavigationController.h"
#include "App/MainMenuViewController.h"
#include "EarphoneCueing/AQPlayer.h"
#include "EarphoneCueing/RemoteHeadphones.h"
#include "ShellTestSupport.h"
#include "platform/net/ServiceDirectory.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Popover.h"
#include "platform/ui/ValueControls.h"

using namespace shelltest;

namespace {

// "data.bin" as python3 plistlib reads it: "key=value" for each requested key ("-" when absent).
std::string storedSettings(const std::vector<std::string>& keys) {
    std::string list;
    for (const auto& k : keys) list += "'" + k + "',";
    std::string out;
    // The system's interpreter when there is one (a version manager's shim takes long to start).
    std::string python = platform::files::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
    int rc = qvtest::runCommand(python + " -c \"import plistlib,sys; d=plistlib.load(open(sys.argv[1],'rb')); "
                                "print(' '.join('%s=%r' % (k, d.get(k, '-')) for k in [" + list + "]))\" '" +
                                    UserData::filePath() + "'",
                                &out);
    EXPECT_EQ(rc, 0) << out;
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

}  // namespace

class SettingsScreenTest : public ShellTest {
protected:
    std::shared_ptr<SettingsViewController> open(platform::DeviceIdiom idiom) {
        launch(idiom);
        auto screen = SettingsViewController::initWithNibName("SettingsViewController");
        EXPECT_TRUE(screen->view());
        EXPECT_TRUE(screen->layoutError().empty()) << screen->layoutError();
        screen->beginAppearanceTransition(true);
        screen->endAppearanceTransition();
        return screen;
    }
    static void flip(platform::Control* control) { control->sendActionsForControlEvents(platform::ValueChanged); }
    // A slow drag of the slider's thumb, five points a step, to the middle of its track.
    void dragToMiddle(platform::Slider& slider) {
        auto at = [&](platform::Point p) { return slider.convertPointToView(p, nullptr); };
        platform::Point from = slider.thumbRect().center();
        platform::Rect track = slider.trackRect();
        double to = track.midX();
        window->sendMouseDown(at(from));
        const int steps = std::max(1, int(std::fabs(to - from.x) / 5));
        for (int i = 1; i < steps; ++i) {
            clock->advance(0.02);  // a slow drag: the moves come a fiftieth of a second apart
            window->sendMouseMoved(at(platform::Point(from.x + (to - from.x) * i / steps, from.y)));
        }
        window->sendMouseMoved(at(platform::Point(to, from.y)));
        window->sendMouseUp(at(platform::Point(to, from.y)));
    }
};

TEST_F(SettingsScreenTest, RowsPerDevice) {
    struct Case {
        platform::DeviceIdiom idiom;
        size_t rows;
        const char* first;
    } cases[] = {{platform::DeviceIdiom::Pad, 6, "masterVolumeCell"}, {platform::DeviceIdiom::Phone, 10, "startHeadphoneModeCell"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first);
        if (delegate) TearDown(), SetUp();
        auto screen = open(c.idiom);
        const auto& rows = screen->activeCells();
        ASSERT_EQ(rows.size(), c.rows);
        EXPECT_EQ(screen->table()->numberOfRowsInSection(0), int(c.rows));
        // The volume row holds the slider bound to the output volume.
        auto volumeRow = c.idiom == platform::DeviceIdiom::Pad ? rows[0] : rows[4];
        ASSERT_TRUE(screen->volumeSlider());
        EXPECT_EQ(screen->volumeSlider()->superview(), volumeRow.get());
        EXPECT_EQ(screen->volumeSlider()->frame(), platform::Rect(49, 48, 212, 30));
        // A row beyond the built ones is an empty plain cell.
        auto extra = screen->cellForRowAtIndexPath(*screen->table(), platform::IndexPath{0, int(c.rows)});
        EXPECT_EQ(extra->reuseIdentifier(), "emptyCellId");
        // Disappearing drops the rows; a popover size question builds them again.
        screen->beginAppearanceTransition(false);
        screen->endAppearanceTransition();
        EXPECT_EQ(screen->contentSizeForViewInPopover(), platform::Size(320, (double(c.rows) + 0.75) * 80));
    }
}

TEST_F(SettingsScreenTest, ControlsRoundTripToTheSettingsFile) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto screen = open(platform::DeviceIdiom::Phone);
    screen->autoMixSwitch()->setOn(true);
    flip(screen->autoMixSwitch());
    screen->useAutomixSamplesSwitch()->setOn(false);
    flip(screen->useAutomixSamplesSwitch());
    screen->timeStretchSwitch()->setOn(true);
    flip(screen->timeStretchSwitch());
    screen->turntableModeControl()->setSelectedSegmentIndex(1);
    flip(screen->turntableModeControl());
    screen->shakeToMixSwitch()->setOn(true);
    flip(screen->shakeToMixSwitch());
    EXPECT_EQ(storedSettings({"autoMixOn", "useAutomixSamples", "timestretchDisabled", "analogMode", "shakeToMix"}),
              "autoMixOn=True useAutomixSamples=False timestretchDisabled=False analogMode=False shakeToMix=True");

    screen->autoMixSwitch()->setOn(false);
    flip(screen->autoMixSwitch());
    screen->timeStretchSwitch()->setOn(false);
    flip(screen->timeStretchSwitch());
    screen->turntableModeControl()->setSelectedSegmentIndex(0);
    flip(screen->turntableModeControl());
    EXPECT_EQ(storedSettings({"autoMixOn", "timestretchDisabled", "analogMode"}),
              "autoMixOn=False timestretchDisabled=True analogMode=True");

    // A fresh screen shows what was stored.
    auto again = SettingsViewController::initWithNibName("SettingsViewController");
    again->view();
    again->beginAppearanceTransition(true);
    again->endAppearanceTransition();
    EXPECT_FALSE(again->autoMixSwitch()->isOn());
    EXPECT_FALSE(again->timeStretchSwitch()->isOn());
    EXPECT_EQ(again->turntableModeControl()->selectedSegmentIndex(), 0);
    EXPECT_FALSE(again->useAutomixSamplesSwitch()->isOn());

    // The switch and segments act only for their own controls.
    platform::Switch stranger;
    screen->onTimeStretchSwitchValueChanged(&stranger);
    screen->onTurntableModeValueChanged(&stranger);
    EXPECT_EQ(storedSettings({"timestretchDisabled", "analogMode"}), "timestretchDisabled=True analogMode=True");
}

TEST_F(SettingsScreenTest, AutoMixDurationPicker) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto screen = open(platform::DeviceIdiom::Pad);
    screen->onEditAutoMixDurationClicked();
    auto picker = screen->autoMixDurationView();
    ASSERT_TRUE(picker);
    ASSERT_TRUE(picker->pickerView());
    EXPECT_EQ(picker->pickerView()->numberOfRowsInComponent(0), 18);
    EXPECT_EQ(picker->titleForRow(*picker->pickerView(), 0, 0), "1 second");
    EXPECT_EQ(picker->titleForRow(*picker->pickerView(), 17, 0), "30 seconds");
    struct Case {
        int row;
        int seconds;
        const char* label;
    } cases[] = {{6, 7, "Auto mix duration\r\n7 seconds"}, {0, 1, "Auto mix duration\r\n1 second"},
                 {15, 20, "Auto mix duration\r\n20 seconds"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        picker->didSelectRow(*picker->pickerView(), c.row, 0);
        EXPECT_EQ(storedSettings({"autoMixDur"}), "autoMixDur=" + std::to_string(c.seconds) + ".0");
        picker->onDoneClicked();
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(screen->autoMixDurationLabel()->text(), c.label);
        // Opened again, it selects the stored duration's row.
        picker->pickerView()->selectRow(3, 0, false);
        picker->viewWillAppear(false);
        EXPECT_EQ(picker->pickerView()->selectedRowInComponent(0), c.row);
    }
}

TEST_F(SettingsScreenTest, SpringBackPicker) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto screen = open(platform::DeviceIdiom::Pad);
    EXPECT_EQ(screen->scratchSpringbackDurationLabel()->text(), "Scratch recovery\n0.1 seconds");
    screen->onEditScratchDurationClicked();
    auto picker = screen->scratchDurationPickerVC();
    ASSERT_TRUE(picker && picker->pickerView());
    EXPECT_EQ(picker->pickerView()->numberOfRowsInComponent(0), 9);
    EXPECT_EQ(picker->titleForRow(*picker->pickerView(), 3, 0), "1 seconds");
    picker->viewWillAppear(false);
    EXPECT_EQ(picker->pickerView()->selectedRowInComponent(0), 0);  // the default 0.1
    struct Case {
        int row;
        const char* stored;
        int reopenedRow;
    } cases[] = {{5, "2.0", 5}, {8, "10.0", 8}, {42, "1.0", 3}};
    for (const auto& c : cases) {
        picker->didSelectRow(*picker->pickerView(), c.row, 0);
        EXPECT_EQ(storedSettings({"scratchSpringBackUnitPeriod"}), std::string("scratchSpringBackUnitPeriod=") + c.stored);
        picker->viewWillAppear(false);
        EXPECT_EQ(picker->pickerView()->selectedRowInComponent(0), c.reopenedRow);
    }
    // A stored value that is none of the nine opens on the first row.
    UserData::userData()->setScratchSpringBackUnitInterval(0.7);
    picker->viewWillAppear(false);
    EXPECT_EQ(picker->pickerView()->selectedRowInComponent(0), 0);
    picker->onDoneClicked();
    EXPECT_EQ(screen->scratchSpringbackDurationLabel()->text(), "Scratch recovery\n0.7 seconds");
}

TEST_F(SettingsScreenTest, PasscodeEditorRefusesWhatIsNotAnAccountNumber) {
    if (!qvtest::haveProgram("python3")) GTEST_SKIP() << "python3 missing";
    auto screen = open(platform::DeviceIdiom::Phone);
    screen->onEditPassCodeClicked();
    auto editor = screen->passcodeViewController();
    ASSERT_TRUE(editor && editor->view() && editor->field());
    const std::string site = PasscodeViewController::webSiteName();
    const std::string enterAgain = std::string("Invalid Passcode / ") + PasscodeViewController::kEnterAgain + site;
    const std::string useDisplayed = std::string("Invalid Passcode / ") + PasscodeViewController::kUseDisplayed + site;
    struct Case {
        const char* typed;
        const char* stored;  // passCode after Done (0: none, as a new installation stores it)
        std::string alert;   // "" : accepted
    } cases[] = {
        {"", "0", enterAgain},          // nothing stored, nothing typed
        {"0", "0", useDisplayed},
        {"99999999999", "0", useDisplayed},
        {"-99999999999", "0", useDisplayed},
        {"abc", "0", useDisplayed},
        {"12345", "12345", ""},
        {"", "12345", useDisplayed},    // a stored passcode and an empty field
        {"-42", "-42", ""},
        {" 777x", "777", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        editor->viewDidAppear(false);
        editor->field()->setText(c.typed);
        takeAlerts();
        editor->onDoneClicked();
        auto alerts = takeAlerts();
        if (c.alert.empty()) {
            EXPECT_TRUE(alerts.empty());
            EXPECT_EQ(editor->field()->text(), "");
        } else {
            EXPECT_EQ(alerts, std::vector<std::string>{c.alert});
        }
        EXPECT_EQ(std::to_string(UserData::userData()->getPasscode()), c.stored);
    }
    EXPECT_EQ(storedSettings({"passCode"}), "passCode=777");
    // With a stored passcode the field says so; Cancel keeps it.
    editor->viewDidAppear(false);
    EXPECT_EQ(editor->field()->placeholder(), "<Loaded from settings>");
    EXPECT_EQ(editor->passCode(), std::optional<std::string>("777"));
    editor->field()->setText("55");
    editor->onCancelClicked();
    EXPECT_EQ(storedSettings({"passCode"}), "passCode=777");
}

TEST_F(SettingsScreenTest, HeadphonesActionsOffWiFi) {
    auto screen = open(platform::DeviceIdiom::Phone);
    setOnline(false);
    takeAlerts();
    screen->sendAudioToHeadphonesSwitch()->setOn(true);
    flip(screen->sendAudioToHeadphonesSwitch());
    EXPECT_FALSE(screen->sendAudioToHeadphonesSwitch()->isOn());
    EXPECT_EQ(takeAlerts().size(), 1u);
    screen->onStartHeadphonesModeTouched();
    EXPECT_EQ(takeAlerts().size(), 1u);
    EXPECT_FALSE(screen->presentedViewController());
}

// The iPad settings popover's volume row: a slow drag of the slider's thumb from full volume to
// the middle moves the slider and the mixer's output volume with it. (The slider sat in the
// cell's content view, which takes no touches: the drag went to the table and the slider stayed
// at its maximum.)
TEST_F(SettingsScreenTest, TheVolumeSliderInThePopoverMovesTheOutputVolume) {
    launch(platform::DeviceIdiom::Pad);
    auto mixer = delegate->existingMixer();
    ASSERT_TRUE(mixer && mixer->initialized());
    ASSERT_FLOAT_EQ(mixer->getMixerMasterVolume(), 1.0f);
    auto screen = std::dynamic_pointer_cast<SettingsViewController>(delegate->iPadNavController()->getSettingsViewController());
    ASSERT_TRUE(screen);
    auto popover = std::make_shared<platform::PopoverController>(screen);
    popover->setPopoverContentSize(screen->contentSizeForViewInPopover());
    popover->presentFromRect(platform::Rect(800, 720, 40, 40), window.get(), platform::ArrowDown, false);
    window->layoutIfNeeded();
    platform::RunLoop::main().runUntilIdle();
    platform::VolumeSlider* slider = screen->volumeSlider();
    ASSERT_TRUE(slider && slider->window());
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
    dragToMiddle(*slider);
    EXPECT_NEAR(slider->value(), 0.5, 0.05);
    EXPECT_NEAR(mixer->getMixerMasterVolume(), slider->value(), 1e-6);
    popover->dismissPopoverAnimated(false);
}

// Headphones mode stops the mixer and shows its own volume slider; no settings screen has been
// made. The slider shows the output volume (full, not the stopped mixer's 0) and a drag sets the
// level the headphones play at, which the mixer takes too when headphones mode ends.
TEST_F(SettingsScreenTest, TheHeadphonesModeVolumeSliderMovesTheOutputVolume) {
    ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, dir.file("registry").c_str(), 1);
    AQPlayer::setDefaultOutput(platform::AudioQueue::Output::Null);
    AQPlayer::setOutputVolume(1.0f);  // the level is the process's: as a new process has it
    auto o = options();
    o.makeHeadphones = [] { return std::make_shared<RemoteHeadphones>(); };  // as the application's
    launch(platform::DeviceIdiom::Pad, std::move(o));
    auto mixer = delegate->existingMixer();
    ASSERT_TRUE(mixer && mixer->initialized());
    auto menu = delegate->iPadNavController()->mainMenuViewController();
    // The first start's downloads popover would take the drag as a tap outside it.
    if (menu->popover()) menu->popover()->dismissPopoverAnimated(false);
    auto& headphones = dynamic_cast<RemoteHeadphones&>(delegate->headphones());
    headphones.startHeadphonesMode(menu.get());
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(mixer->initialized());
    auto* slider = dynamic_cast<platform::VolumeSlider*>(headphones.headphonesModeController()->volumeSlider.get());
    ASSERT_TRUE(slider && slider->window());
    EXPECT_FLOAT_EQ(slider->value(), 1.0f);
    dragToMiddle(*slider);
    EXPECT_NEAR(slider->value(), 0.5, 0.05);
    EXPECT_NEAR(AQPlayer::outputVolume(), slider->value(), 1e-6);
    headphones.dismissHeadphonesMode();
    platform::RunLoop::main().runUntilIdle();
    ASSERT_TRUE(mixer->initialized());
    EXPECT_NEAR(mixer->getMixerMasterVolume(), slider->value(), 1e-6);
    headphones.terminate();
    ::unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
}
