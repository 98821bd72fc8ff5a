// The iPhone mixer tab: the navigation between the portrait, surface and landscape mixers, the
// portrait mixer and its deck views, and the landscape mixer with its panels, on the running
// engine in a phone-sized window.
#include <cmath>

#include "App/ShellScreens.h"
#include "tests/App/StandInScreen.h"
#include "App/iPhoneShell.h"
#include "Mixer/LandscapeMixerVC.h"
#include "Library/Playlist.h"
#include "Library/Playlists.h"
#include "Mixer/ButtonAdditions.h"
#include "Mixer/DeckTrackInfo.h"
#include "Mixer/PortraitMixerVC.h"
#include "Mixer/SurfaceModeVC.h"
#include "platform/foundation/Files.h"
#include "Support/UserData.h"
#include "platform/ui/Application.h"
#include "tests/MixerControls/ControlsTestSupport.h"

using namespace controlstest;
using platform::Point;
using platform::Rect;
using platform::ViewController;
using platform::ViewControllerPtr;

namespace {

class iPhoneMixersTest : public EngineScreenTest {
protected:
    void SetUp() override {
        EngineScreenTest::SetUp();
        auto& app = platform::Application::shared();
        app.configure(platform::DeviceIdiom::Phone, 1);
        window = std::make_shared<platform::Window>(app.screenBounds());
        window->makeKeyAndVisible();
        registerShellClasses();
        other = std::make_shared<ViewController>();
        nav = std::make_shared<iPhoneMixerNavController>();
        tabs = std::make_shared<platform::TabBarController>();
        tabs->setViewControllers({other, nav});
        window->setRootViewController(tabs);
        tabs->setSelectedViewController(nav.get());
        serve();
    }
    void TearDown() override {
        PanelViewController::hideAnyPanel(false);
        window->setRootViewController(nullptr);
        tabs.reset();
        nav.reset();
        EngineScreenTest::TearDown();
    }
    std::string top() const {
        ViewController* vc = nav->topViewController();
        if (!vc) return "none";
        if (auto* s = dynamic_cast<StandInScreen*>(vc)) return s->name();
        return vc->className();
    }
    size_t depth() const { return nav->viewControllers().size(); }
    Point centreOf(platform::View& v) {
        Rect r = v.bounds();
        return v.convertPointToView({r.midX(), r.midY()}, window.get());
    }
    void setOrientation(int o) {
        platform::Application::shared().setDeviceOrientation(o);
        serve();
    }
    // The landscape mixer's button with this title.
    platform::Button* buttonTitled(LandscapeMixerVC& s, const std::string& title) {
        for (auto& v : s.view()->subviews())
            if (auto* b = dynamic_cast<platform::Button*>(v.get()); b && b->currentTitle() == title) return b;
        ADD_FAILURE() << "no button " << title;
        return nullptr;
    }
    std::shared_ptr<LandscapeMixerVC> landscape() { return std::dynamic_pointer_cast<LandscapeMixerVC>(nav->landscapeMixer()); }

    ViewControllerPtr other;
    std::shared_ptr<iPhoneMixerNavController> nav;
    std::shared_ptr<platform::TabBarController> tabs;
};

}  // namespace

TEST_F(iPhoneMixersTest, NavigationKeepsThePortraitMixerAtTheRoot) {
    // The tab on screen holds the portrait mixer alone, with the tab bar.
    EXPECT_EQ(top(), "PortraitMixerVC");
    EXPECT_EQ(depth(), 1u);
    EXPECT_FALSE(tabs->isTabBarHidden());

    // Surface, then landscape over it: back to the surface pops one screen.
    nav->showSurfaceMixerAnimated(false);
    EXPECT_EQ(top(), "SurfaceModeVC");
    EXPECT_TRUE(tabs->isTabBarHidden());
    EXPECT_TRUE(platform::Application::shared().isStatusBarHidden());
    nav->showLandscapeMixerAnimated(false);
    EXPECT_EQ(top(), "LandscapeMixerVC");
    EXPECT_EQ(depth(), 3u);
    nav->showSurfaceMixerAnimated(false);
    EXPECT_EQ(top(), "SurfaceModeVC");
    EXPECT_EQ(depth(), 2u);

    // Landscape straight over the portrait mixer: the same call returns to the portrait mixer.
    nav->showPortraitMixerAnimated(false);
    nav->showLandscapeMixerAnimated(false);
    EXPECT_EQ(depth(), 2u);
    nav->showSurfaceMixerAnimated(false);
    EXPECT_EQ(top(), "PortraitMixerVC");
    EXPECT_FALSE(tabs->isTabBarHidden());

    // Asking for the shown screen again changes nothing.
    nav->showSurfaceMixerAnimated(false);
    nav->showSurfaceMixerAnimated(false);
    EXPECT_EQ(depth(), 2u);
}

TEST_F(iPhoneMixersTest, ComingBackToTheTabResetsToThePortraitMixer) {
    nav->showSurfaceMixerAnimated(false);
    tabs->setSelectedViewController(other.get());
    tabs->setSelectedViewController(nav.get());
    EXPECT_EQ(top(), "PortraitMixerVC");
    EXPECT_EQ(depth(), 1u);
    // Unless a stacked screen's view had been hidden: that view is shown again, the stack stays.
    nav->showSurfaceMixerAnimated(false);
    tabs->setSelectedViewController(other.get());
    nav->surfaceMixer()->view()->setHidden(true);
    tabs->setSelectedViewController(nav.get());
    EXPECT_EQ(top(), "SurfaceModeVC");
    EXPECT_FALSE(nav->surfaceMixer()->view()->isHidden());
}

TEST_F(iPhoneMixersTest, MainMenuSelectsTheFirstTabAndMemoryWarningsLetGoOfHiddenScreens) {
    nav->showSurfaceMixerAnimated(false);
    nav->showMainMenu();
    EXPECT_EQ(tabs->selectedViewController(), other.get());
    EXPECT_EQ(top(), "PortraitMixerVC");
    EXPECT_FALSE(nav->isSelected());
    EXPECT_TRUE(nav->holdsScreens());
    platform::Application::shared().simulateMemoryWarning();
    serve();
    EXPECT_FALSE(nav->holdsScreens());
    // Back on the tab, one portrait mixer again.
    tabs->setSelectedViewController(nav.get());
    EXPECT_EQ(top(), "PortraitMixerVC");
    EXPECT_EQ(depth(), 1u);
}

TEST_F(iPhoneMixersTest, PortraitMixerTurnsToTheSurfaceMixerAndPlaysItsDecks) {
    auto portrait = nav->portraitMixer();
    ASSERT_TRUE(portrait->_channel1View && portrait->_channel2View);
    EXPECT_EQ(portrait->_channel1View->channel().get(), a);
    EXPECT_EQ(portrait->_channel2View->channel().get(), b);
    EXPECT_EQ(portrait->_channel1View->superview(), portrait->view().get());
    EXPECT_EQ(portrait->_channel1View->_trackNameLabel->text(), "Track A");

    // Play: the deck plays and says so like every play button does.
    NotificationLog log({"trackPlaybackStateChanged"});
    window->tap(centreOf(*portrait->_channel1View->_btnPlayPause));
    EXPECT_TRUE(a->isPlaying());
    EXPECT_TRUE(waitFor([&] { return log.count() >= 1; }));
    EXPECT_TRUE(waitFor([&] { return portrait->_channel1View->_btnPlayPause->isSelected(); }));

    // Auto-mix button: selected while auto-mix is off.
    UserDataPtr settings = UserData::userData();
    settings->setAutoMixOn(false);
    portrait->updateAutoMixButton();
    EXPECT_TRUE(portrait->_btnAutoMix->isSelected());
    window->tap(centreOf(*portrait->_btnAutoMix));
    EXPECT_TRUE(settings->getAutoMixOn());
    EXPECT_FALSE(portrait->_btnAutoMix->isSelected());

    // Either landscape side shows the surface mixer.
    for (int o : {3, 4}) {
        nav->showPortraitMixerAnimated(false);
        setOrientation(1);
        setOrientation(o);
        EXPECT_EQ(top(), "SurfaceModeVC") << o;
    }
}

TEST_F(iPhoneMixersTest, LandscapePanelButtonsToggleOnePanelAtATime) {
    nav->showLandscapeMixerAnimated(false);
    auto s = landscape();
    ASSERT_TRUE(s);
    platform::Button* transport = buttonTitled(*s, "Play");
    platform::Button* loops = buttonTitled(*s, "Loops");
    ASSERT_TRUE(transport && loops);

    // Twice: open, then closed with no button selected.
    window->tap(centreOf(*transport));
    advance(0.5);
    ASSERT_TRUE(s->_playbackPanel);
    EXPECT_TRUE(s->_playbackPanel->visible());
    EXPECT_TRUE(transport->isSelected());
    window->tap(centreOf(*transport));
    advance(0.5);
    EXPECT_FALSE(s->_playbackPanel->visible());
    EXPECT_FALSE(transport->isSelected());
    EXPECT_EQ(s->selectedPanelButton(), nullptr);

    // Loops while transport is open: transport closes, the selection moves.
    window->tap(centreOf(*transport));
    advance(0.5);
    window->tap(centreOf(*loops));
    advance(0.5);
    EXPECT_FALSE(s->_playbackPanel->visible());
    EXPECT_TRUE(s->_loopsPanel->visible());
    EXPECT_FALSE(transport->isSelected());
    EXPECT_TRUE(loops->isSelected());

    // The portrait button leaves the panel open; sync closes it.
    s->rotateToPortrait(nullptr);
    EXPECT_TRUE(s->_loopsPanel->visible());
    nav->showLandscapeMixerAnimated(false);
    s->syncTracks(nullptr);
    advance(0.5);
    EXPECT_FALSE(s->_loopsPanel->visible());
    EXPECT_FALSE(loops->isSelected());
}

TEST_F(iPhoneMixersTest, SamplesButtonSlidesInTheSamplesList) {
    nav->showLandscapeMixerAnimated(false);
    auto s = landscape();
    platform::Button* fx = buttonTitled(*s, "FX");
    ASSERT_TRUE(fx);
    window->tap(centreOf(*fx));
    advance(0.5);
    ASSERT_TRUE(s->_samplesPanel);
    EXPECT_TRUE(s->_samplesPanel->visible());
    EXPECT_TRUE(fx->isSelected());
    auto& panel = *s->_samplesPanel;
    ASSERT_TRUE(panel.table && panel.samplesViewController);
    EXPECT_EQ(panel.table->dataSource(), panel.samplesViewController.get());
    EXPECT_GT(panel.samplesViewController->numberOfSectionsInTableView(*panel.table), 0);
    EXPECT_EQ(panel.samplesViewController->heightForRowAtIndexPath(*panel.table, {0, 0}), 80);
    // Closed and unloaded, the list goes with the view; reopened, a new one runs the new table.
    window->tap(centreOf(*fx));
    advance(0.5);
    panel.didReceiveMemoryWarning();
    EXPECT_FALSE(panel.samplesViewController);
    window->tap(centreOf(*fx));
    advance(0.5);
    ASSERT_TRUE(panel.samplesViewController && panel.table);
    EXPECT_EQ(panel.table->dataSource(), panel.samplesViewController.get());
}

TEST_F(iPhoneMixersTest, AnalogViewClosesPanelsAndPopsToTheSurfaceMixer) {
    nav->showSurfaceMixerAnimated(false);
    nav->showLandscapeMixerAnimated(false);
    auto s = landscape();
    s->showHideTempoPanel(nullptr);
    advance(0.5);
    ASSERT_TRUE(s->_bpmPanel->visible());
    s->showAnalogView(nullptr);
    advance(0.5);
    EXPECT_FALSE(s->_bpmPanel->visible());
    EXPECT_EQ(top(), "SurfaceModeVC");
}

TEST_F(iPhoneMixersTest, LandscapeViewTurnsWithTheDevice) {
    nav->showLandscapeMixerAnimated(false);
    auto s = landscape();
    auto angle = [&] {
        platform::AffineTransform t = s->view()->transform();
        return std::atan2(t.b, t.a);
    };
    // The two landscape sides are half a turn apart; portrait changes nothing.
    setOrientation(3);
    double side3 = angle();
    EXPECT_EQ(platform::Application::shared().statusBarOrientation(), 3);
    setOrientation(4);
    EXPECT_NEAR(std::fabs(std::remainder(angle() - side3, 2 * M_PI)), M_PI, 1e-9);
    EXPECT_EQ(platform::Application::shared().statusBarOrientation(), 4);
    setOrientation(1);
    EXPECT_NEAR(std::fabs(std::remainder(angle() - side3, 2 * M_PI)), M_PI, 1e-9);
    setOrientation(3);
    EXPECT_NEAR(angle(), side3, 1e-9);
    // Turned, the screen still covers the tab's area exactly.
    Rect onScreen = s->view()->convertRectToView(s->view()->bounds(), nav->view().get());
    Rect area = nav->view()->bounds();
    EXPECT_NEAR(onScreen.width(), area.width(), 1e-6);
    EXPECT_NEAR(onScreen.height(), area.height(), 1e-6);
}

TEST_F(iPhoneMixersTest, MirroredStripsUpperTempoButtonRaisesTheTempo) {
    for (Channel* deck : {a, b}) {
        auto item = decktest::syntheticItem(int64_t(20.0 * 44100) + deck->number() + 1, "Beat");
        item->setBpm(120.0f);
        deck->loadMediaItem(item);
    }
    nav->showLandscapeMixerAnimated(false);
    auto s = landscape();
    ASSERT_TRUE(s->_channel1View && s->_channel2View);
    struct Case {
        std::shared_ptr<LandscapeChannelView> strip;
        Channel* deck;
    } cases[] = {{s->_channel1View, a}, {s->_channel2View, b}};
    for (auto& c : cases) {
        platform::Button* up = c.strip->_btnTempoUp.get();
        platform::Button* down = c.strip->_btnTempoDown.get();
        // In the screen's own (unturned) space, the tempo-up button lies above the tempo-down one.
        Rect upRect = up->convertRectToView(up->bounds(), s->view().get());
        Rect downRect = down->convertRectToView(down->bounds(), s->view().get());
        EXPECT_LT(upRect.y(), downRect.y()) << c.deck->number();
        // Their titles say what they do, and read upright like the strip's labels, on the mirrored
        // strip too.
        EXPECT_EQ(up->titleForState(platform::StateNormal).value_or(""), "Tempo +") << c.deck->number();
        EXPECT_EQ(down->titleForState(platform::StateNormal).value_or(""), "Tempo -") << c.deck->number();
        for (platform::Button* button : {up, down})
            EXPECT_GT(c.strip->transform().d * button->transform().d, 0.0) << c.deck->number();
        float bpm = c.deck->getCurrentBPM();
        c.strip->tempoButtonPressed(up);
        EXPECT_GT(c.deck->getCurrentBPM(), bpm) << c.deck->number();
        bpm = c.deck->getCurrentBPM();
        c.strip->tempoButtonPressed(down);
        EXPECT_LT(c.deck->getCurrentBPM(), bpm) << c.deck->number();
    }
    // The upper of deck B's two buttons in the strip's own (mirrored) space is the larger y.
    EXPECT_GT(s->_channel2View->_btnTempoUp->frame().y(), s->_channel2View->_btnTempoDown->frame().y());
    EXPECT_LT(s->_channel1View->_btnTempoUp->frame().y(), s->_channel1View->_btnTempoDown->frame().y());
}

// The play button of each landscape strip draws its image (playing or not) inside its own frame,
// clear of the track title and the times beside it, on the mirrored strip too.
TEST_F(iPhoneMixersTest, LandscapePlayButtonsDrawBesideTheTitleAndTimes) {
    nav->showLandscapeMixerAnimated(false);
    auto s = landscape();
    ASSERT_TRUE(s && s->_channel1View && s->_channel2View);
    for (auto& strip : {s->_channel1View, s->_channel2View}) {
        platform::Button& play = *strip->_btnPlayPause;
        auto inScreen = [&](platform::View& v) { return v.convertRectToView(v.bounds(), s->view().get()); };
        for (bool playing : {false, true}) {
            SCOPED_TRACE(std::string(strip == s->_channel1View ? "deck A" : "deck B") + (playing ? " playing" : " paused"));
            play.setSelected(playing);
            play.layoutIfNeeded();
            ASSERT_TRUE(play.imageView() && play.imageView()->image());
            Rect image = inScreen(*play.imageView());
            EXPECT_TRUE(platform::rectContainsRect(inScreen(play), image));
            for (platform::View* text : {static_cast<platform::View*>(strip->_trackNameLabel.get()), static_cast<platform::View*>(strip->_trackTime.get()),
                                         static_cast<platform::View*>(strip->_timeRemaining.get())})
                EXPECT_FALSE(platform::rectIntersects(image, inScreen(*text)));
        }
        play.setSelected(false);
    }
}

TEST_F(iPhoneMixersTest, LandscapeMixerRebuildsAfterAMemoryWarningWithSingleObserversAndViews) {
    nav->showLandscapeMixerAnimated(false);
    auto s = landscape();
    s->showHideTransportPanel(nullptr);
    advance(0.5);
    nav->showPortraitMixerAnimated(false);
    // Off screen: the warning unloads its view.
    s->didReceiveMemoryWarning();
    ASSERT_FALSE(s->isViewLoaded());
    EXPECT_FALSE(s->_channel1View);
    nav->showLandscapeMixerAnimated(false);
    ASSERT_TRUE(s->isViewLoaded());
    ASSERT_TRUE(s->_channel1View && s->_channel2View);
    int strips = 0;
    for (auto& v : s->view()->subviews()) strips += dynamic_cast<LandscapeChannelView*>(v.get()) != nullptr;
    EXPECT_EQ(strips, 2);
    // The transport panel made earlier works in the new view.
    s->showHideTransportPanel(nullptr);
    advance(0.5);
    EXPECT_TRUE(s->_playbackPanel->visible());
    EXPECT_EQ(s->_playbackPanel->view()->superview(), s->view().get());
    // One interface tick reaches each strip once.
    int ticks = 0;
    platform::NotificationCenter::defaultCenter().addObserver(&ticks, "updateMixerUI", nullptr,
                                                              [&](const platform::Notification&) { ++ticks; });
    std::string before = s->_channel1View->_trackTime->text();
    platform::NotificationCenter::defaultCenter().post("updateMixerUI", mixer);
    serve();
    platform::NotificationCenter::defaultCenter().removeObserver(&ticks);
    EXPECT_EQ(ticks, 1);
    EXPECT_EQ(s->_channel1View->_trackTime->text(), a->currentTimeWithPrecision(0));
}

namespace {

// The surface mixer over a library of its own: empty, or holding the two decks' tracks. The
// library and the settings are saved in a documents folder of each test's own, so that what one
// test adds is not loaded by the next.
class SurfaceMixerTest : public iPhoneMixersTest {
protected:
    void SetUp() override {
        iPhoneMixersTest::SetUp();
        formerDocs = platform::paths::documentsFolderPath();
        platform::paths::setDocumentsFolder(docs.path());
        Playlists::setFormerPlaylistSource([] { return std::vector<MediaItemPtr>{}; });
        Playlists::installInUserData();
        UserData::discardShared();
        ASSERT_TRUE(UserData::userData());
        library = Playlists::appPlaylists();
        ASSERT_TRUE(library);
        PortraitMixerVC::setImportScreenFactory([this](int kind, int deck, PortraitMixerVC&) {
            imports.push_back({kind, deck});
            return std::make_shared<ViewController>();
        });
    }
    void TearDown() override {
        PortraitMixerVC::setImportScreenFactory(nullptr);
        iPhoneMixersTest::TearDown();
        Playlists::setAppPlaylists(nullptr);
        Playlists::setFormerPlaylistSource(nullptr);
        UserData::discardShared();
        platform::paths::setDocumentsFolder(formerDocs);
    }
    std::shared_ptr<SurfaceModeVC> surface() {
        nav->showSurfaceMixerAnimated(false);
        serve();
        return std::dynamic_pointer_cast<SurfaceModeVC>(nav->surfaceMixer());
    }
    void addTracksToLibrary() {
        for (Channel* deck : {a, b}) library->addMediaItem(deck->mediaItem());
        if (!library->currentPlaylist()) library->setCurrentPlaylist(Playlist::init("Surface"));
        for (Channel* deck : {a, b}) library->currentPlaylist()->addMediaItem(deck->mediaItem());
    }
    // "analogMode" as python's plistlib reads it from "data.bin".
    std::string storedAnalogMode() {
        std::string out;
        qvtest::runCommand("python3 -c \"import plistlib,sys; print(plistlib.load(open(sys.argv[1],'rb')).get('analogMode'))\" '" +
                               UserData::filePath() + "'",
                           &out);
        return out;
    }
    qvtest::TempDir docs;
    std::string formerDocs;
    PlaylistsPtr library;
    std::vector<std::pair<int, int>> imports;
};

}  // namespace

TEST_F(SurfaceMixerTest, FaceDownTogglesBothTurntablesOnceAndSavesTheChoice) {
    auto s = surface();
    ASSERT_TRUE(s && s->_channel1View && s->_channel2View);
    auto t1 = s->_channel1View->turntable(), t2 = s->_channel2View->turntable();
    ASSERT_TRUE(t1 && t2);
    bool before = UserData::userData()->getAnalogMixerMode();
    EXPECT_EQ(t1->getAnalogView(), before);
    setOrientation(6);
    EXPECT_EQ(t1->getAnalogView(), !before);
    EXPECT_EQ(t2->getAnalogView(), !before);
    EXPECT_EQ(UserData::userData()->getAnalogMixerMode(), !before);
    EXPECT_EQ(storedAnalogMode(), !before ? "True\n" : "False\n");
    // Face up again switches nothing; it is an orientation the screen does not turn to either.
    setOrientation(5);
    EXPECT_EQ(t1->getAnalogView(), !before);
    EXPECT_EQ(UserData::userData()->getAnalogMixerMode(), !before);
    // The next time face down switches back.
    setOrientation(6);
    EXPECT_EQ(t1->getAnalogView(), before);
    EXPECT_EQ(storedAnalogMode(), before ? "True\n" : "False\n");
}

TEST_F(SurfaceMixerTest, AnEmptyLibraryHeaderTapOpensTheImportForThatDeck) {
    for (Channel* deck : {a, b}) deck->unloadMediaItem();
    serve();
    auto s = surface();
    ASSERT_TRUE(s);
    // No track anywhere: Mix disabled, both import buttons pulse.
    EXPECT_FALSE(s->_mixBtn->isEnabled());
    for (auto& deck : {s->_channel1View, s->_channel2View}) {
        EXPECT_TRUE(highlightLayer(*deck->_importBtn).animationForKey(buttonlooks::kHighlightPulseKey));
        EXPECT_FALSE(deck->_playPauseBtn->isEnabled());
    }
    auto header = s->_channel2View->channelTrackInfo();
    ASSERT_TRUE(header);
    window->tap(centreOf(*header));
    serve();
    ASSERT_EQ(imports.size(), 1u);
    EXPECT_EQ(imports[0], (std::pair<int, int>{PortraitMixerVC::kImportMusicLibrary, 1}));
    EXPECT_EQ(top(), "PortraitMixerVC");
    // Shown over the portrait mixer as it appears, then the pending reference is gone.
    EXPECT_TRUE(nav->portraitMixer()->iPodImporter());
    EXPECT_FALSE(nav->portraitMixer()->pendingImportUI());
    // A track loaded straight to a deck closes the import without a slide, on the surface mixer.
    nav->portraitMixer()->iPodImporterClosedWithReason(nav->portraitMixer()->iPodImporter().get(),
                                                       PortraitMixerVC::kClosedWithTrackOnDeck);
    EXPECT_EQ(top(), "SurfaceModeVC");
}

TEST_F(SurfaceMixerTest, HeaderTapOpensThePlaylistOverADimmedScreenThatClosesIt) {
    addTracksToLibrary();
    auto s = surface();
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->_mixBtn->isEnabled());
    EXPECT_FALSE(highlightLayer(*s->_channel1View->_importBtn).animationForKey(buttonlooks::kHighlightPulseKey));
    auto header = s->_channel1View->channelTrackInfo();
    window->tap(centreOf(*header));
    advance(0.5);
    ASSERT_TRUE(s->_playlistPanel);
    EXPECT_TRUE(s->playlistVisible());
    ASSERT_TRUE(s->panelDismissControl());
    EXPECT_EQ(s->panelDismissControl()->superview(), s->view().get());
    // Just below the panel.
    auto& subs = s->view()->subviews();
    auto dim = std::find(subs.begin(), subs.end(), s->panelDismissControl());
    ASSERT_NE(dim, subs.end());
    ASSERT_NE(dim + 1, subs.end());
    EXPECT_EQ((dim + 1)->get(), s->_playlistPanel->view().get());
    EXPECT_FLOAT_EQ(float(s->panelDismissControl()->alpha()), 0.5f);

    // Touching the dimmed area closes it (a corner far from the panel).
    Point corner = s->view()->convertPointToView({476, 4}, window.get());
    window->tap(corner);
    advance(0.5);
    EXPECT_FALSE(s->playlistVisible());
    EXPECT_EQ(s->panelDismissControl()->superview(), nullptr);

    // Open again; a track load closes it as well.
    window->tap(centreOf(*header));
    advance(0.5);
    EXPECT_TRUE(s->playlistVisible());
    b->loadMediaItem(a->mediaItem());
    EXPECT_TRUE(waitFor([&] { return !s->playlistVisible(); }));
    advance(0.5);
    EXPECT_EQ(s->panelDismissControl()->superview(), nullptr);
}

// The small deck headers show the elapsed and remaining times whole (shrunk if need be, never cut).
TEST_F(SurfaceMixerTest, HeadersShowTheTimesWhole) {
    addTracksToLibrary();
    auto s = surface();
    ASSERT_TRUE(s);
    for (auto* deckView : {s->_channel1View.get(), s->_channel2View.get()}) {
        auto header = deckView->channelTrackInfo();
        ASSERT_TRUE(header);
        header->onUpdateTimeBasedInfo();
        for (platform::Label* time : {header->playbackTime.get(), header->playbackTimeLeft.get()}) {
            ASSERT_TRUE(time);
            SCOPED_TRACE(time->text());
            EXPECT_FALSE(time->text().empty());
            platform::Font used(time->font().name, time->fontSizeUsed());
            EXPECT_LE(platform::text::measure(time->text(), used).width, time->bounds().width());
        }
    }
}

// Each deck's round play button draws its image inside its own frame, which lies inside the deck
// and clear of the BPM text and the record button below, so every part of the circle takes taps.
TEST_F(SurfaceMixerTest, PlayButtonsDrawWhereTheyTakeTaps) {
    auto s = surface();
    ASSERT_TRUE(s && s->_btnRecord);
    auto inScreen = [&](platform::View& v) { return v.convertRectToView(v.bounds(), s->view().get()); };
    for (auto* deckView : {s->_channel1View.get(), s->_channel2View.get()}) {
        platform::Button& play = *deckView->_playPauseBtn;
        for (bool playing : {false, true}) {
            SCOPED_TRACE(std::string(deckView == s->_channel1View.get() ? "deck A" : "deck B") + (playing ? " playing" : " paused"));
            play.setSelected(playing);
            play.layoutIfNeeded();
            ASSERT_TRUE(play.imageView() && play.imageView()->image());
            Rect image = inScreen(*play.imageView());
            EXPECT_TRUE(platform::rectContainsRect(inScreen(play), image));
            EXPECT_TRUE(platform::rectContainsRect(inScreen(*deckView), image));
            EXPECT_FALSE(platform::rectIntersects(image, inScreen(*deckView->_bpmLabel)));
            EXPECT_FALSE(platform::rectIntersects(image, inScreen(*s->_btnRecord)));
        }
        play.setSelected(false);
    }
}

TEST_F(SurfaceMixerTest, DeckButtonsPlayAndTheDigitalButtonPushesTheLandscapeMixer) {
    auto s = surface();
    ASSERT_TRUE(s);
    window->tap(centreOf(*s->_channel1View->_playPauseBtn));
    EXPECT_TRUE(waitFor([&] { return a->isPlaying(); }));
    EXPECT_TRUE(s->_channel1View->_playPauseBtn->isSelected());
    platform::NotificationCenter::defaultCenter().post("updateMixerUI", mixer);
    serve();
    EXPECT_EQ(s->_channel1View->_bpmLabel->text(), a->getBPMandPitch());
    s->onDigitalPressed(nullptr);
    EXPECT_EQ(top(), "LandscapeMixerVC");
    EXPECT_EQ(depth(), 3u);
    landscape()->showAnalogView(nullptr);
    EXPECT_EQ(top(), "SurfaceModeVC");
}
