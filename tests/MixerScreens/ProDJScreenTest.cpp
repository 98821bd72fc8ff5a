// The iPad pro DJ screen on the running engine: built from its layout, the 0.1 s refresh rule,
// track loads, the one-popover rule of its panels and toolbar, recording, remote headphones, the
// deck surface switch stored in "data.bin", and a rebuild after a memory warning.
#include <filesystem>

#include "App/ProDJViewController.h"
#include "Mixer/DeckFunctionsToolbar.h"
#include "Mixer/DeckToolbarButtonItem.h"
#include "Mixer/MixRecordingInfo.h"
#include "Support/UserData.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Alert.h"
#include "tests/Deck/fakes/FakeAppServices.h"
#include "tests/MixerScreens/ScreensTestSupport.h"

using namespace screenstest;
using platform::Rect;

namespace {

class ProDJScreenTest : public MixerScreenTest {
protected:
    void SetUp() override {
        MixerScreenTest::SetUp();
        platform::paths::setDocumentsFolder(docs.path());
        UserData::discardShared();
        screen = std::make_shared<ProDJViewController>();
        push(screen);
    }
    void TearDown() override {
        screen.reset();
        MixerScreenTest::TearDown();
        UserData::discardShared();
    }
    DeckFunctionsToolbar& toolbar(int deck) {
        return dynamic_cast<DeckFunctionsToolbar&>(deck == 0 ? *screen->deckAToolbarView : *screen->deckBToolbarView);
    }
    void tapFunction(int deck, int function) {
        auto* item = toolbar(deck).itemForFunction(function);
        ASSERT_TRUE(item && item->view());
        window->tap(centreOf(*item->view()));
        advance(0.4);
    }
    platform::ViewControllerPtr shown() const {
        return screen->popover && screen->popover->isPopoverVisible() ? screen->popover->contentViewController() : nullptr;
    }
    FakeAppServices& services() { return dynamic_cast<FakeAppServices&>(AppServices::appDelegate()); }
    qvtest::TempDir docs;
    std::shared_ptr<ProDJViewController> screen;
};

}  // namespace

TEST_F(ProDJScreenTest, BuildsEveryControlFromTheLayout) {
    ASSERT_TRUE(screen->initialized()) << screen->layoutError();
    auto root = screen->view();
    for (int tag : {1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 26, 27, 102, 103})
        EXPECT_EQ(root->viewWithTag(tag), nullptr) << "placeholder " << tag;
    EXPECT_NE(root->viewWithTag(419), nullptr);  // only edition 5 removes it

    ASSERT_TRUE(screen->deckAVolumeBar && screen->deckBVolumeBar && screen->masterVolumeBar);
    EXPECT_EQ(screen->deckAVolumeBar->channel(), static_cast<AudioChannelInfo*>(a));
    EXPECT_EQ(screen->deckBVolumeBar->channel(), static_cast<AudioChannelInfo*>(b));
    EXPECT_EQ(screen->masterVolumeBar->channel(), static_cast<AudioChannelInfo*>(mixer.get()));
    EXPECT_EQ(screen->masterVolumeBar->frame(), (Rect{492, 480, 40, 170}));

    // The crossfader sits directly above the bottom toolbar.
    ASSERT_TRUE(screen->crossFader && screen->bottomToolbar);
    auto& subs = root->subviews();
    auto at = [&](const platform::View* v) { return std::find_if(subs.begin(), subs.end(), [&](auto& s) { return s.get() == v; }) - subs.begin(); };
    EXPECT_EQ(at(screen->crossFader.get()), at(screen->bottomToolbar.get()) + 1);

    ASSERT_TRUE(screen->deckATempoFader && screen->deckBTempoFader);
    EXPECT_EQ(screen->deckATempoFader->translator(), screen->deckBTempoFader->translator());
    EXPECT_DOUBLE_EQ(screen->deckATempoFader->getDefaultPosition(), 0.5);
    ASSERT_TRUE(screen->deckALoudnessBar && screen->deckBLoudnessBar);
    EXPECT_EQ(screen->deckALoudnessBar->frame(), (Rect{0, 82, 380, 30}));
    ASSERT_TRUE(screen->deckAControls && screen->deckBControls);
    EXPECT_EQ(screen->deckBControls->channel().get(), b);
    EXPECT_EQ(screen->deckBControls->view()->frame(), (Rect{704, 518, 320, 140}));
    ASSERT_TRUE(screen->deckATrackInfo && screen->deckBTrackInfo);
    EXPECT_EQ(screen->deckBTrackInfo->titleLabel->text(), "Track B");

    // The turntables replace their placeholders and draw their shadows.
    ASSERT_TRUE(screen->deckATurntableController && screen->deckBTurntableController);
    EXPECT_EQ(screen->deckBTurntableController->frame(), (Rect{643, 114, 381, 361}));
    EXPECT_EQ(screen->deckATurntableController->superview(), root.get());
    EXPECT_TRUE(screen->deckATurntableController->drawShadow());
    EXPECT_FALSE(screen->turntablePlaceholderA);

    // The beat area: two views turned a quarter turn, each in its half of the inset area
    // (placeholder 388, 82, 248 x 390; insets 7 and 8), deck A mirrored, with a green line.
    ASSERT_TRUE(screen->deckABeatsView && screen->deckBBeatsView);
    Rect ra = screen->deckABeatsView->frame(), rb = screen->deckBBeatsView->frame();
    EXPECT_NEAR(ra.x(), 395, 1e-6);
    EXPECT_NEAR(ra.width(), 117, 1e-6);
    EXPECT_NEAR(ra.height(), 374, 1e-6);
    EXPECT_NEAR(rb.x(), 512, 1e-6);
    EXPECT_EQ(screen->deckABeatsView->backgroundColor(), platform::Color::black());
    int lines = 0;
    for (auto& v : subs)
        if (v->className() == "TimelineView") {
            ++lines;
            EXPECT_NEAR(v->frame().height(), 1.0, 1e-6);
            EXPECT_NEAR(v->frame().midY(), 82 + 195, 1e-6);
            EXPECT_NEAR(v->frame().width(), 234, 1e-6);
        }
    EXPECT_EQ(lines, 1);

    ASSERT_TRUE(screen->_recordButton && screen->_recordButton->button());
    EXPECT_EQ(screen->_recordButton->button()->frame().size, (platform::Size{42, 31}));
    EXPECT_TRUE(screen->_lblRecordingTime->isHidden());
    EXPECT_EQ(screen->connectToHeadphones->size(), (platform::Size{42, 31}));
}

// Each tempo fader's frame is the size of the track image it draws, so the thumb's grip runs
// from the drawn track's top end (15 points into the image) to its bottom end (144 points lower),
// and neither the track nor the fader's touch area reaches the deck toolbars' buttons, the
// transport blocks, the volume bars or the crossfader.
TEST_F(ProDJScreenTest, TempoFadersDrawAndTakeTouchesInTheirOwnPlace) {
    ASSERT_TRUE(screen->initialized()) << screen->layoutError();
    auto root = screen->view();
    std::vector<std::pair<std::string, Rect>> neighbours;
    auto add = [&](const std::string& what, platform::View* v) {
        if (v) neighbours.push_back({what, v->convertRectToView(v->bounds(), root.get())});
    };
    for (int deck : {0, 1})
        for (int function = 1; function <= 4; ++function)
            if (auto* item = toolbar(deck).itemForFunction(function))
                add("deck " + std::to_string(deck) + " function " + std::to_string(function), item->view());
    add("crossfader", screen->crossFader.get());
    add("deck A transport", screen->deckAControls->view().get());
    add("deck B transport", screen->deckBControls->view().get());
    add("deck A volume", screen->deckAVolumeBar.get());
    add("deck B volume", screen->deckBVolumeBar.get());
    add("deck A sync", screen->deckASyncButton.get());
    add("deck B sync", screen->deckBSyncButton.get());
    for (auto* fader : {screen->deckATempoFader.get(), screen->deckBTempoFader.get()}) {
        SCOPED_TRACE(fader == screen->deckATempoFader.get() ? "deck A" : "deck B");
        Rect track = fader->convertRectToView(fader->getBgRect(), root.get());
        EXPECT_TRUE(platform::rectContainsRect(fader->frame(), track));
        for (double p : {0.0, 1.0}) {
            fader->setPosition(p);
            // The grip line lies 16 points below the thumb image's top.
            EXPECT_DOUBLE_EQ(fader->getThumbRect().y() + 16, fader->getBgRect().y() + 15 + 144 * p);
        }
        for (auto& [what, r] : neighbours) EXPECT_FALSE(platform::rectIntersects(fader->frame(), r)) << what;
    }
}

TEST_F(ProDJScreenTest, TickRefreshesADeckThatMovedOrIsNotHeld) {
    struct Case {
        const char* what;
        double scratchSpeed;
        bool move;
        bool refreshed;
    };
    const Case cases[] = {
        {"still, not held", 0.0, false, true},
        {"still, held by a finger", 0.5, false, false},
        {"moved while held", 0.5, true, true},
        {"moved, not held", 0.0, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        a->setScratchSpeed(c.scratchSpeed);
        tick();  // settles the stored position
        uint64_t before = screen->deckRefreshCount[0];
        if (c.move) a->setPlaybackPositionPercent(a->getPlaybackPositionPercent() + 0.05);
        tick();
        EXPECT_EQ(screen->deckRefreshCount[0] - before, c.refreshed ? 1u : 0u);
        a->setScratchSpeed(0.0);
    }
    // A track load forces the next refresh, whatever the finger does.
    a->setScratchSpeed(0.5);
    tick();
    a->loadMediaItem(decktest::syntheticItem(int64_t(10.0 * 44100), "Reloaded"));
    serve();
    EXPECT_EQ(screen->channel1PlaybackPosition, -1.0);
    a->setScratchSpeed(0.5);
    uint64_t before = screen->deckRefreshCount[0];
    tick();
    EXPECT_EQ(screen->deckRefreshCount[0] - before, 1u);
    a->setScratchSpeed(0.0);
}

TEST_F(ProDJScreenTest, TickMovesCrossfaderMetersAndHeaders) {
    mixer->setFaderPosition(0.75f);
    a->setPlaybackPositionPercent(0.5);
    tick();
    EXPECT_NEAR(screen->crossFader->getPosition(), 0.75, 1e-6);
    EXPECT_EQ(screen->deckATrackInfo->playbackTime->text(), a->currentTimeWithPrecision(2));
    // Hidden, the screen no longer follows the tick.
    pop();
    mixer->setFaderPosition(0.25f);
    tick();
    EXPECT_NEAR(screen->crossFader->getPosition(), 0.75, 1e-6);
}

TEST_F(ProDJScreenTest, TrackLoadsEnableToolbarFaderAndSyncButtons) {
    // Both synthetic tracks come without a BPM.
    EXPECT_FALSE(screen->deckASyncButton->isEnabled());
    b->loadMediaItem(nullptr);
    serve();
    EXPECT_FALSE(toolbar(1).enabled());
    EXPECT_FALSE(screen->deckBTempoFader->isEnabled());
    EXPECT_EQ(toolbar(1).itemForFunction(DeckFunctionButton::kPitch)->isEnabled(), b->timeStretchEnabled());

    auto withBPM = [](const char* title) {
        auto item = decktest::syntheticItem(int64_t(10.0 * 44100), title);
        item->setBpm(120.0f);
        return item;
    };
    b->loadMediaItem(withBPM("B with BPM"));
    serve();
    EXPECT_TRUE(toolbar(1).enabled());
    EXPECT_TRUE(screen->deckBTempoFader->isEnabled());
    EXPECT_FALSE(screen->deckBSyncButton->isEnabled());  // deck A's track has none
    a->loadMediaItem(withBPM("A with BPM"));
    serve();
    EXPECT_TRUE(screen->deckASyncButton->isEnabled());
    EXPECT_TRUE(screen->deckBSyncButton->isEnabled());
    // The sample player's loads only re-check the sync buttons.
    platform::NotificationCenter::defaultCenter().post("trackLoaded", mixer->channelPtr(2), std::nullopt);
    EXPECT_TRUE(toolbar(0).enabled());
}

TEST_F(ProDJScreenTest, DeckPanelsKeepOnePopover) {
    tapFunction(0, DeckFunctionButton::kLoop);
    ASSERT_TRUE(screen->loopsPanel1);
    EXPECT_EQ(shown(), screen->loopsPanel1);
    EXPECT_EQ(screen->loopsPanel1->channelNumber(), 0);
    // Twice closes.
    tapFunction(0, DeckFunctionButton::kLoop);
    EXPECT_EQ(shown(), nullptr);
    // Deck A, then deck B: the same panel moves to deck B.
    tapFunction(0, DeckFunctionButton::kLoop);
    auto first = screen->popover;
    tapFunction(1, DeckFunctionButton::kLoop);
    EXPECT_FALSE(first->isPopoverVisible());
    EXPECT_EQ(shown(), screen->loopsPanel1);
    EXPECT_EQ(screen->loopsPanel1->channelNumber(), 1);
    // BPM replaces loops.
    tapFunction(1, DeckFunctionButton::kBPM);
    ASSERT_TRUE(screen->bpmPanel);
    EXPECT_EQ(shown(), screen->bpmPanel);
    EXPECT_EQ(screen->popover->popoverContentSize(), (platform::Size{359, 234}));
    EXPECT_EQ(screen->bpmPanel->getChannelNumber(), 1);
    // Pitch: each deck its own controller, made once.
    // (The pitch item is disabled while the deck does not time-stretch: asked directly.)
    screen->deckFunctionInvokedFrom(toolbar(1).itemForFunction(DeckFunctionButton::kPitch));
    ASSERT_TRUE(screen->deckBPitchViewController);
    EXPECT_EQ(shown(), screen->deckBPitchViewController);
    EXPECT_EQ(screen->deckBPitchViewController->channel(), b);
    EXPECT_FALSE(screen->deckAPitchViewController);
    EXPECT_EQ(screen->popover->popoverArrowDirection(), platform::ArrowDown);
    EXPECT_EQ(screen->popover->popoverContentSize(), (platform::Size{60, 180}));
    screen->showPitchPanel(1, nullptr);  // from nowhere: made, not shown
    auto pitchB = screen->deckBPitchViewController;
    screen->showPitchPanel(1, nullptr);
    EXPECT_EQ(screen->deckBPitchViewController, pitchB);
    // Set cue stores the deck's position as the track's cue point.
    a->setPlaybackPositionPercent(0.5);
    screen->deckFunctionInvokedFrom(toolbar(0).itemForFunction(DeckFunctionButton::kSetCue));
    EXPECT_NEAR(a->mediaItem()->userCuePointPosition(), 0.5, 0.01);
}

TEST_F(ProDJScreenTest, ToolbarPopoversRecordingAndHeadphones) {
    auto nav = this->nav;
    tapItem(screen->samplesButtonItem);
    EXPECT_EQ(shown(), nav->getSamplesViewController());
    EXPECT_EQ(screen->popover->popoverContentSize(), (platform::Size{360, 660}));
    tapItem(screen->samplesButtonItem);
    EXPECT_EQ(shown(), nullptr);

    // A finished recording replaces the samples popover with the recording info.
    tapItem(screen->samplesButtonItem);
    platform::NotificationCenter::defaultCenter().post("mixerRecordEnded", mixer, std::nullopt);
    serve();
    auto info = std::dynamic_pointer_cast<MixRecordingInfo>(shown());
    ASSERT_TRUE(info);
    EXPECT_EQ(screen->popover->popoverContentSize(), (platform::Size{320, 180}));

    // The headphones item only closes an open popover.
    screen->onHeadphonesButtonTapped();
    EXPECT_EQ(shown(), nullptr);
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
    // Connected: the question, and "Yes" disconnects.
    services().fakeHeadphones.connected = true;  // no engine thread reads it here
    screen->onHeadphonesButtonTapped();
    serve();
    auto alert = platform::AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Headphones");
    EXPECT_EQ(alert->message(), "Are you sure you want to stop sending audio to the remote headphones?");
    alert->pressButton(1);
    serve();
    EXPECT_FALSE(services().fakeHeadphones.connectedToHeadphones());
}

TEST_F(ProDJScreenTest, SurfaceSwitchFlipsBothTurntablesAndLandsInDataBin) {
    auto& ta = *screen->deckATurntableController;
    auto& tb = *screen->deckBTurntableController;
    tb.setAnalogView(!ta.getAnalogView());  // deck B out of step first
    bool wasAnalog = ta.getAnalogView();
    tapItem(screen->surfaceModeBarButtonItem);
    EXPECT_EQ(ta.getAnalogView(), !wasAnalog);
    EXPECT_EQ(tb.getAnalogView(), !wasAnalog);
    EXPECT_EQ(screen->surfaceModeBarButtonItem->title(), wasAnalog ? "Analog" : "Digital");
    auto stored = platform::plist::readFile(UserData::filePath());
    ASSERT_TRUE(stored && stored->get("analogMode"));
    EXPECT_EQ(stored->get("analogMode")->boolOr(wasAnalog), !wasAnalog);
    tapItem(screen->surfaceModeBarButtonItem);
    EXPECT_EQ(tb.getAnalogView(), wasAnalog);
    stored = platform::plist::readFile(UserData::filePath());
    EXPECT_EQ(stored->get("analogMode")->boolOr(!wasAnalog), wasAnalog);
}

TEST_F(ProDJScreenTest, UnloadAndReloadDeliverEachNotificationOnce) {
    // Shown three times: still one delivery of each tick.
    for (int i = 0; i < 2; ++i) {
        pop();
        push(screen);
    }
    uint64_t before = screen->deckRefreshCount[1];
    tick();
    EXPECT_EQ(screen->deckRefreshCount[1] - before, 1u);

    std::weak_ptr<BeatsView> oldBeats = screen->deckABeatsView;
    std::weak_ptr<TurntableController> oldTurntable = screen->deckATurntableController;
    pop();
    screen->didReceiveMemoryWarning();
    EXPECT_FALSE(screen->isViewLoaded());
    EXPECT_FALSE(screen->initialized());
    serve();
    EXPECT_TRUE(oldBeats.expired());  // its tile thread went with it
    EXPECT_TRUE(oldTurntable.expired());
    push(screen);
    ASSERT_TRUE(screen->initialized());
    before = screen->deckRefreshCount[1];
    tick();
    EXPECT_EQ(screen->deckRefreshCount[1] - before, 1u);
    int turntables = 0;
    for (auto& v : screen->view()->subviews()) turntables += v->className() == "TurntableController";
    EXPECT_EQ(turntables, 2);
    // Track loads reach the rebuilt screen once: the stored position is forced once.
    b->loadMediaItem(nullptr);
    serve();
    EXPECT_FALSE(toolbar(1).enabled());
}

TEST(ProDJScreenEdition, View419IsRemovedOnlyInEdition5) {
    // The edition comes from Info.plist in the resources folder: a copy of the built resources
    // with the edition changed.
    for (int edition : {1, 5}) {
        SCOPED_TRACE(edition);
        qvtest::TempDir dir;
        std::string built = std::string(QV_BINARY_DIR) + "/resources";
        for (auto& e : std::filesystem::directory_iterator(built))
            if (e.path().filename() != "Info.plist") std::filesystem::create_symlink(e.path(), dir.file(e.path().filename().string()));
        auto text = platform::files::readText(std::string(QV_SOURCE_DIR) + "/resources/Info.plist");
        ASSERT_TRUE(text);
        std::string plist = *text;
        size_t key = plist.find("<key>ProductBrandID</key>");
        size_t from = plist.find("<integer>", key) + 9, to = plist.find("</integer>", key);
        plist.replace(from, to - from, std::to_string(edition));
        ASSERT_TRUE(platform::files::writeAtomically(dir.file("Info.plist"), std::string_view(plist)));
        platform::paths::setResourcesFolder(dir.path());
        ASSERT_EQ(UserData::getProductBrandID(), edition);

        class Fixture : public ProDJScreenTest {
        public:
            void TestBody() override {}
            using ProDJScreenTest::screen;
            using ProDJScreenTest::SetUp;
            using ProDJScreenTest::TearDown;
        } f;
        f.SetUp();
        ASSERT_TRUE(f.screen->initialized());
        EXPECT_EQ(f.screen->view()->viewWithTag(419) == nullptr, edition == 5);
        f.TearDown();
        platform::paths::setResourcesFolder(built);
    }
}

TEST_F(ProDJScreenTest, AHeldTempoButtonStopsWhenItsPopoverIsReplaced) {
    auto item = decktest::syntheticItem(int64_t(30.0 * 44100), "Beat");
    item->setBpm(120.0f);
    a->loadMediaItem(item);
    serve();
    tapFunction(0, DeckFunctionButton::kBPM);
    ASSERT_EQ(shown(), screen->bpmPanel);
    auto& faster = *screen->bpmPanel->fasterButton;
    window->sendMouseDown(centreOf(faster));
    advance(0.5);
    ASSERT_TRUE(screen->bpmPanel->touchTimerRunning());
    // A recording ends under the finger: the recording info takes the popover.
    platform::NotificationCenter::defaultCenter().post("mixerRecordEnded", mixer, std::nullopt);
    serve();
    EXPECT_TRUE(std::dynamic_pointer_cast<MixRecordingInfo>(shown()));
    EXPECT_FALSE(screen->bpmPanel->touchTimerRunning());
    float bpm = a->getCurrentBPM();
    advance(1.0);
    EXPECT_FLOAT_EQ(a->getCurrentBPM(), bpm);
    window->sendMouseUp(centreOf(faster));
}
