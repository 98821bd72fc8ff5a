// The recording controls: the record button's action and confirmation, the buttons' selected look,
// and the status indicator's warning timeline.
#include "Mixer/MixRecordingInfo.h"
#include "Mixer/MixerVCBase.h"
#include "Mixer/RecordBarButton.h"
#include "Mixer/RecordButton.h"
#include "Mixer/RecordStatusIndicator.h"
#include "Support/StringAdditions.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/ui/Application.h"
#include "tests/MixerControls/ControlsTestSupport.h"

using namespace controlstest;
using platform::Rect;

namespace {

class RecordingTest : public EngineScreenTest {
protected:
    void beforeStart() override {
        recorder = MixRecorder::create(mixer);
        MixerVCBase::setMixRecorderSource([this] { return recorder.get(); });
    }
    void TearDown() override {
        if (recorder && recorder->isRecording()) recorder->stopRecordingMix();
        serve();
        MixerVCBase::setMixRecorderSource(nullptr);
        RecordStatusIndicator::setStorageSpaceSource(nullptr);
        RecordStatusIndicator::setRecordingDurationSource(nullptr);
        platform::Application::shared().setURLHandler(nullptr);
        for (auto& a : platform::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        EngineScreenTest::TearDown();
        recorder.reset();
    }
    std::shared_ptr<MixRecorder> recorder;
};

}  // namespace

TEST_F(RecordingTest, RecordStartsAtOnceAndStopsOnlyAfterYes) {
    auto screen = std::make_shared<MixerVCBase>();
    auto button = std::make_shared<RecordButton>(Rect{10, 10, 80, 32});
    window->addSubview(button);
    EXPECT_FALSE(button->isSelected());
    // The red selected state.
    EXPECT_NE(button->backgroundImageForState(platform::StateSelected), button->backgroundImageForState(platform::StateNormal));

    screen->onRecTapped();
    advance(0.4);  // the recorder leaves out its first moments
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(button->isSelected());
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());

    // Tapping while recording asks first; "No" keeps recording.
    screen->onRecTapped();
    serve();
    auto alert = platform::AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Mix Recording");
    EXPECT_EQ(alert->message(), "Are you sure you want to stop recording the mix?");
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "No");
    EXPECT_EQ(alert->buttonTitleAtIndex(1), "Yes");
    alert->pressButton(0);
    EXPECT_TRUE(recorder->isRecording());
    screen->onRecTapped();
    serve();
    alert = platform::AlertView::topAlert();
    ASSERT_TRUE(alert);
    alert->pressButton(1);
    EXPECT_FALSE(recorder->isRecording());
    serve();
    EXPECT_FALSE(button->isSelected());
}

TEST_F(RecordingTest, ButtonsMadeLaterShowARecordingStartedElsewhere) {
    recorder->startRecordingMix();
    advance(0.4);
    auto late = std::make_shared<RecordButton>(Rect{10, 10, 80, 32});
    EXPECT_TRUE(late->isSelected());
    // The bar item's button sends the item's action on touch-down, and has no selected background.
    auto item = std::make_shared<RecordBarButton>();
    int sent = 0;
    item->setHandler([&](platform::BarButtonItem*) { ++sent; });
    item->configureButtonInFrame(Rect{100, 10, 80, 32});
    ASSERT_TRUE(item->button());
    EXPECT_EQ(item->button()->backgroundImageForState(platform::StateSelected),
              item->button()->backgroundImageForState(platform::StateNormal));
    EXPECT_TRUE(item->button()->isSelected());
    window->addSubview(item->button());
    window->sendMouseDown({140, 26});
    EXPECT_EQ(sent, 1);
    window->sendMouseUp({140, 26});
    EXPECT_EQ(sent, 1);
}

// The done alert (the iPhone's mixers) and the info popover (the iPad's) say where the mix is:
// its file's name and the folder it lies in, the documents folder, since this desktop has no file
// sharing to copy it out with.
TEST_F(RecordingTest, DoneAlertAndInfoPopoverNameTheMixAndItsFolderAndOpenTheSameHelpPage) {
    const std::string folder = platform::paths::documentsFolder();
    ASSERT_FALSE(folder.empty());
    std::vector<std::string> opened;
    platform::Application::shared().setURLHandler([&](const std::string& url) {
        opened.push_back(url);
        return true;
    });
    auto screen = std::make_shared<MixerVCBase>();
    screen->showMixRecordingDoneAlert("Mix.wav");
    auto alert = platform::AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->message(),
              "Your mix was saved to an audio file and you can copy it to your computer using iTunes file sharing."
              "\nfilename: Mix.wav\nfolder: " + folder);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "Ok");
    alert->pressButton(1);  // "More info"
    auto info = std::make_shared<MixRecordingInfo>();
    info->setRecordingFilename("Mix.wav");
    ASSERT_TRUE(info->view());
    ASSERT_NE(info->fileNameLabel(), nullptr);
    EXPECT_EQ(info->fileNameLabel()->text(), "Mix.wav");
    EXPECT_EQ(info->fileNameLabel()->font().name, "Courier New");
    ASSERT_NE(info->folderLabel(), nullptr);
    EXPECT_EQ(info->folderLabel()->text(), folder);
    EXPECT_EQ(info->contentSizeForViewInPopover(), (platform::Size{320, 180}));
    info->onFileSharingTouched();
    serve();
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], opened[1]);
}

TEST_F(RecordingTest, IndicatorFollowsTheWarningTimeline) {
    double d = 0;
    uint64_t freeBytes = 10ull << 30;
    RecordStatusIndicator::setRecordingDurationSource([&] { return d; });
    RecordStatusIndicator::setStorageSpaceSource([&] { return freeBytes; });
    auto indicator = std::make_shared<RecordStatusIndicator>(Rect{10, 60, 160, 30});
    indicator->setTextColor(platform::Color::whiteColor());
    indicator->setupAppearance();  // as laid out: white text
    window->addSubview(indicator);
    const platform::Color laidOut = platform::Color::whiteColor();
    const platform::Color warning = RecordStatusIndicator::warningColor();
    EXPECT_EQ(indicator->layer().borderWidth(), 2.0);
    EXPECT_EQ(indicator->layer().cornerRadius(), 8.0);

    indicator->updateIndicator();
    EXPECT_TRUE(indicator->isHidden());  // not recording
    recorder->startRecordingMix();
    advance(0.4);

    const std::string storageText = Utils::formatStorageSpace(freeBytes);
    struct Case {
        double seconds;
        bool showsStorage;
        platform::Color colour;
    };
    const Case plenty[] = {{3599.5, false, laidOut}, {3600.2, false, warning}, {3603.5, true, warning},
                           {3604.1, false, warning}};
    for (const auto& c : plenty) {
        d = c.seconds;
        indicator->updateIndicator();
        EXPECT_FALSE(indicator->isHidden());
        EXPECT_EQ(indicator->text(), c.showsStorage ? storageText : NSStringAdditions::stringForTime(c.seconds, 3))
            << c.seconds;
        EXPECT_EQ(indicator->textColor(), c.colour) << c.seconds;
    }

    // Low storage (60 MiB): the storage shows in the last second of every four, started once per
    // warning second although the screen updates ten times in it.
    freeBytes = 60ull << 20;
    int started = indicator->warningAnimationsStarted();
    const Case low[] = {{10.0, false, laidOut}, {11.05, true, warning}, {11.5, true, warning}, {11.95, true, warning},
                        {12.0, false, laidOut}};
    for (const auto& c : low) {
        d = c.seconds;
        indicator->updateIndicator();
        EXPECT_EQ(indicator->text(), c.showsStorage ? Utils::formatStorageSpace(freeBytes)
                                                    : NSStringAdditions::stringForTime(c.seconds, 3))
            << c.seconds;
        EXPECT_EQ(indicator->textColor(), c.colour) << c.seconds;
    }
    EXPECT_EQ(indicator->warningAnimationsStarted(), started + 1);
    // A storage reading of 0 (unknown) counts as low.
    freeBytes = 0;
    d = 7.5;
    indicator->updateIndicator();
    EXPECT_TRUE(indicator->showedSizeWarning());

    // The border pulses while recording and takes the border colour when it ends.
    recorder->stopRecordingMix();
    serve();
    EXPECT_EQ(indicator->layer().borderColor(), RecordStatusIndicator::borderColor());
    indicator->updateIndicator();
    EXPECT_TRUE(indicator->isHidden());
}
