// The iPad Auto DJ screen on the running engine: built from its layout, the popover rule of its
// toolbar, the transport buttons and headers of both decks, the interface tick, and a rebuild
// after a memory warning.
#include "App/AutoDJViewController.h"
#include "App/LibraryViewController.h"
#include "AudioUtils/AutoMix.h"
#include "Library/MediaItem.h"
#include "tests/MixerScreens/ScreensTestSupport.h"

using namespace screenstest;

namespace {

class AutoDJScreenTest : public MixerScreenTest {
protected:
    void SetUp() override {
        MixerScreenTest::SetUp();
        screen = std::make_shared<AutoDJViewController>();
        push(screen);
    }
    void TearDown() override {
        screen.reset();
        MixerScreenTest::TearDown();
    }
    std::shared_ptr<AutoDJViewController> screen;
};

}  // namespace

TEST_F(AutoDJScreenTest, BuildsItsControlsInPlaceOfThePlaceholders) {
    ASSERT_TRUE(screen->initialized()) << screen->layoutError();
    auto root = screen->view();
    for (int tag : {1, 3, 4, 5, 6, 7, 8, 101}) EXPECT_EQ(root->viewWithTag(tag), nullptr) << "placeholder " << tag;
    ASSERT_TRUE(screen->deck_A_TrackInfo && screen->deck_B_TrackInfo);
    EXPECT_EQ(screen->deck_A_TrackInfo->className(), "DeckTrackInfoIPad");
    EXPECT_EQ(screen->deck_A_TrackInfo->superview(), root.get());
    EXPECT_EQ(screen->deck_A_TrackInfo->frame(), (platform::Rect{10, 10, 380, 80}));
    EXPECT_EQ(screen->deck_A_TrackInfo->titleLabel->text(), "Track A");
    EXPECT_EQ(screen->deck_B_TrackInfo->titleLabel->text(), "Track B");
    ASSERT_TRUE(screen->crossFader && screen->masterVolume);
    EXPECT_EQ(screen->crossFader->superview(), root.get());
    EXPECT_EQ(screen->masterVolume->channel(), static_cast<AudioChannelInfo*>(mixer.get()));
    ASSERT_TRUE(screen->deck_A_Controls && screen->deck_B_Controls);
    EXPECT_EQ(screen->deck_A_Controls->channel().get(), a);
    EXPECT_EQ(screen->deck_B_Controls->view()->frame(), (platform::Rect{704, 96, 240, 64}));
    // The library browser fills the library area (it was left empty once); no playlist class is
    // registered here, so the playlist area stays empty.
    EXPECT_EQ(screen->libViewRect, (platform::Rect{10, 266, 498, 432}));
    auto browser = std::dynamic_pointer_cast<LibraryViewController>(screen->libViewController);
    ASSERT_TRUE(browser);
    EXPECT_EQ(browser->view()->superview(), root.get());
    EXPECT_EQ(browser->view()->frame(), screen->libViewRect);
    ASSERT_TRUE(browser->libView());
    EXPECT_EQ(browser->topViewController(), static_cast<platform::ViewController*>(browser->libView()));
    EXPECT_FALSE(screen->playlistViewController);
}

TEST_F(AutoDJScreenTest, OnePopoverAtATime) {
    ASSERT_TRUE(screen->samplesButton && screen->settingsButton);
    tapItem(screen->samplesButton);
    auto samples = screen->popover;
    ASSERT_TRUE(samples && samples->isPopoverVisible());
    EXPECT_EQ(samples->popoverContentSize(), (platform::Size{360, 680}));
    EXPECT_EQ(samples->contentViewController(), nav->getSamplesViewController());
    // The same button closes it.
    tapItem(screen->samplesButton);
    EXPECT_FALSE(samples->isPopoverVisible());
    // Samples, then settings: the settings replace the samples.
    tapItem(screen->samplesButton);
    samples = screen->popover;
    tapItem(screen->settingsButton);
    EXPECT_FALSE(samples->isPopoverVisible());
    ASSERT_TRUE(screen->popover && screen->popover->isPopoverVisible());
    EXPECT_EQ(screen->popover->contentViewController(), nav->getSettingsViewController());
    // Asked to point up from the bottom toolbar, where nothing fits below: it stands above the
    // button instead of covering it, inside the window.
    EXPECT_EQ(screen->popover->popoverArrowDirection(), platform::ArrowDown);
    {
        platform::Rect f = screen->popover->popoverFrame();
        platform::Point button = centreOf(*screen->settingsButton->view());
        EXPECT_LT(f.maxY(), button.y);
        EXPECT_GE(f.minY(), 20);
    }
    // Leaving the screen closes it.
    auto settings = screen->popover;
    pop();
    EXPECT_FALSE(settings->isPopoverVisible());
}

TEST_F(AutoDJScreenTest, TransportFollowsTheDecksAndAnEmptyPlaylist) {
    b->loadMediaItem(nullptr);
    serve();
    struct Case { DeckControls* controls; bool hasTrack; };
    for (auto [controls, hasTrack] : {Case{screen->deck_A_Controls.get(), true}, Case{screen->deck_B_Controls.get(), false}}) {
        EXPECT_EQ(controls->playPauseButton->isEnabled(), hasTrack);
        EXPECT_EQ(controls->rewindButton->isEnabled(), hasTrack);
        EXPECT_FALSE(controls->prevButton->isEnabled());  // no current playlist
        EXPECT_FALSE(controls->nextButton->isEnabled());
    }
    // Play from the screen: the deck plays and the button shows it once the state comes back.
    tapView(*screen->deck_A_Controls->playPauseButton);
    EXPECT_TRUE(a->playing());
    ASSERT_TRUE(waitFor([&] { return screen->deck_A_Controls->playPauseButton->isSelected(); }));
    EXPECT_EQ(screen->deck_A_Controls->playPauseButton->imageForState(platform::StateNormal), platform::Image::imageNamed("pause_rb.png"));
}

TEST_F(AutoDJScreenTest, HeadersShowTrackTimesAndBPM) {
    b->loadMediaItem(nullptr);
    serve();
    auto& hb = *screen->deck_B_TrackInfo;
    EXPECT_EQ(hb.titleLabel->text(), "no track loaded");
    EXPECT_EQ(hb.artist->text(), "");
    EXPECT_EQ(hb.playbackTime->text(), "");
    EXPECT_EQ(hb.playbackTimeLeft->text(), "");
    EXPECT_EQ(hb.imageView->image(), nullptr);

    auto& ha = dynamic_cast<DeckTrackInfoIPad&>(*screen->deck_A_TrackInfo);
    a->setPlaybackPositionPercent(0.5);
    tick();
    EXPECT_EQ(ha.playbackTime->text(), a->currentTimeWithPrecision(2));
    EXPECT_EQ(ha.playbackTimeLeft->text(), a->timeLeftWithPrecision(2));
    EXPECT_FALSE(ha.playbackTime->text().empty());

    // A BPM found for another track changes nothing; one for the deck's track shows at once.
    std::string before = ha.bpm->text();
    auto other = decktest::syntheticItem(44100, "Other");
    other->setBpm(90.0f);
    a->mediaItem()->setBpm(128.0f);
    platform::Value info = platform::Value::dict();
    info.set("item", platform::Value(platform::ObjectPtr(other)));
    platform::NotificationCenter::defaultCenter().post("bpmCalculated", other, info);
    EXPECT_EQ(ha.bpm->text(), before);
    info.set("item", platform::Value(platform::ObjectPtr(a->mediaItem())));
    platform::NotificationCenter::defaultCenter().post("bpmCalculated", a->mediaItem(), info);
    EXPECT_EQ(ha.bpm->text(), a->getBPMandPitch());
    EXPECT_NE(ha.bpm->text().find("128"), std::string::npos);
}

TEST_F(AutoDJScreenTest, TickMovesTheCrossfaderWithTheMixer) {
    mixer->setFaderPosition(0.8f);
    tick();
    EXPECT_NEAR(screen->crossFader->getPosition(), 0.8, 1e-6);
    // Hidden, the screen stops following.
    pop();
    mixer->setFaderPosition(0.2f);
    tick();
    EXPECT_NEAR(screen->crossFader->getPosition(), 0.8, 1e-6);
}

TEST_F(AutoDJScreenTest, MixButtonStartsAnAutoMixAwayFromTheFavouredDeck) {
    AutoMix::Options o;
    o.autoMixOn = [] { return true; };
    o.autoMixDuration = [] { return 1.0; };
    o.useAutomixSamples = [] { return false; };
    o.loadNextTrack = [](int) {};
    o.randomMixSample = [] { return std::shared_ptr<MixSample>(); };
    auto autoMix = AutoMix::create(mixer, o);
    mixer->setFaderPosition(0.1f);  // deck A is heard
    a->play(true);
    screen->onMixButtonTapped();
    ASSERT_TRUE(waitFor([&] { return b->playing(); }));
    EXPECT_EQ(autoMix->autoMixTargetTrack(), 1);
    mixer->setAutoMix(nullptr);
    mixer->setAutoMixTest(nullptr);
}

TEST_F(AutoDJScreenTest, MemoryWarningUnloadsAndTheNextLoadBuildsAgain) {
    std::weak_ptr<DeckTrackInfo> oldHeader = screen->deck_A_TrackInfo;
    std::weak_ptr<DeckControls> oldControls = screen->deck_A_Controls;
    pop();
    screen->didReceiveMemoryWarning();
    EXPECT_FALSE(screen->isViewLoaded());
    EXPECT_FALSE(screen->initialized());
    EXPECT_FALSE(screen->deck_A_TrackInfo);
    serve();
    EXPECT_TRUE(oldHeader.expired());  // its observers went with it
    EXPECT_TRUE(oldControls.expired());
    push(screen);
    ASSERT_TRUE(screen->initialized());
    EXPECT_EQ(screen->deck_A_TrackInfo->titleLabel->text(), "Track A");
    // One crossfader and one master bar on the rebuilt view.
    int crossfaders = 0, bars = 0;
    for (auto& v : screen->view()->subviews()) {
        crossfaders += v->className() == "AutoDJCrossFader";
        bars += v->className() == "VolumeBar";
    }
    EXPECT_EQ(crossfaders, 1);
    EXPECT_EQ(bars, 1);
}
