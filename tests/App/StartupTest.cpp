// The application's start: which screen is in front for each device family, edition and library,
// the mixer start-up procedure (a second run is a no-op, overlapping runs are serialised, a failed
// graph shows "Mixer initialization" and a later run retries), the age gate, termination.
#include <thread>

#include "App/MainMenuViewController.h"
#include "App/PlaylistsController.h"
#include "tests/App/StandInScreen.h"
#include "App/StartupView.h"
#include "App/iPadNavigationController.h"
#include "App/iPhoneShell.h"
#include "ShellTestSupport.h"
#include "platform/audio/AudioSession.h"
#include "platform/foundation/PropertyList.h"
#include "platform/ui/Popover.h"

using namespace shelltest;
using platform::DeviceIdiom;

namespace {

std::string nameOf(platform::ViewController* vc) {
    if (!vc) return "none";
    if (auto* s = dynamic_cast<StandInScreen*>(vc)) return s->name();
    if (dynamic_cast<MainMenuViewController*>(vc)) return "main menu";
    if (dynamic_cast<LoadMixer*>(vc)) return "loading screen";
    if (dynamic_cast<StartupView*>(vc)) return "home menu";
    if (auto* nav = dynamic_cast<platform::NavigationController*>(vc)) return nameOf(nav->topViewController());
    return vc->className();
}

}  // namespace

class StartupTest : public ShellTest {
protected:
    // The screen the user sees first.
    std::string frontScreen() {
        if (delegate->avc()) return "age gate";
        if (auto* pad = delegate->iPadNavController()) return nameOf(pad->topViewController());
        auto tabs = delegate->tabBarController();
        if (!tabs || window->rootViewController() != tabs.get()) return "nothing";
        return nameOf(tabs->selectedViewController());
    }
};

TEST_F(StartupTest, FrontScreenByFamilyEditionAndLibrary) {
    for (DeviceIdiom idiom : {DeviceIdiom::Pad, DeviceIdiom::Phone}) {
        for (int edition : {1, 2, 6, 10}) {
            for (bool tracks : {false, true}) {
                SCOPED_TRACE(std::string(idiom == DeviceIdiom::Pad ? "iPad" : "iPhone") + " edition " + std::to_string(edition) +
                             (tracks ? " with tracks" : " empty"));
                TearDown();
                SetUp();
                setEdition(edition);
                if (tracks) addTrack("One");
                launch(idiom);
                bool pad = idiom == DeviceIdiom::Pad;
                std::string want = pad ? (tracks ? "ProDJViewController" : "main menu")
                                       : edition == 10 ? "age gate"
                                       : (tracks || edition == 2 || edition == 6) ? "SurfaceModeVC"
                                                                                  : "home menu";
                EXPECT_EQ(frontScreen(), want);
                auto mixer = delegate->existingMixer();
                if (want == "age gate") {
                    // Nothing but the gate: no start-up has run.
                    EXPECT_FALSE(mixer);
                    EXPECT_EQ(delegate->startupWorkCount(), 0);
                } else {
                    ASSERT_TRUE(mixer);
                    EXPECT_TRUE(mixer->initialized());
                    EXPECT_EQ(delegate->mixerInitializedCount() > 0, true);
                }
                if (pad) {
                    auto menu = delegate->iPadNavController()->mainMenuViewController();
                    ASSERT_TRUE(menu);
                    // An empty library opens the downloads list in the menu's popover once shown.
                    bool downloads = menu->popover() && menu->popover()->isPopoverVisible();
                    EXPECT_EQ(downloads, !tracks);
                    if (downloads) {
                        EXPECT_EQ(nameOf(menu->popover()->contentViewController().get()), "Downloads");
                    }
                }
                if (!pad && want == "home menu") {
                    // The loading screen still holds the mixer tab.
                    auto& tabs = delegate->tabBarController()->viewControllers();
                    EXPECT_NE(std::find(tabs.begin(), tabs.end(), delegate->loadMixerVC()), tabs.end());
                }
                EXPECT_TRUE(takeAlerts().empty());
            }
        }
    }
}

TEST_F(StartupTest, OfflineEmptyLibraryOnIPadAlertsInsteadOfDownloads) {
    setOnline(false);
    launch(DeviceIdiom::Pad);
    EXPECT_EQ(frontScreen(), "main menu");
    auto menu = delegate->iPadNavController()->mainMenuViewController();
    EXPECT_FALSE(menu->popover() && menu->popover()->isPopoverVisible());
    EXPECT_EQ(takeAlerts(), std::vector<std::string>{
                                "Cannot connect to the Internet / This feature requires an Internet connection. Please connect "
                                "to the Internet and try again"});
}

TEST_F(StartupTest, ASecondStartupRunSkipsWhatIsDone) {
    addTrack("One");
    launch(DeviceIdiom::Phone);
    ASSERT_TRUE(delegate->existingMixer()->initialized());
    int work = delegate->startupWorkCount();
    int builds = graphBuilds->load();
    int done = delegate->mixerInitializedCount();
    delegate->initializeMusicMixerAsync(false);
    delegate->initializeMusicMixerAsync(true);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(graphBuilds->load(), builds);
    // The decks cannot load the missing file, so each run retries the load; the graph is not rebuilt.
    EXPECT_GE(delegate->startupWorkCount(), work);
    EXPECT_EQ(delegate->mixerInitializedCount(), done + 2);
}

TEST_F(StartupTest, OverlappingRunsBuildTheGraphOnce) {
    // The first graph build waits until the second run has started; without one lock around the
    // whole procedure the second run would find the graph unbuilt and build it again.
    auto gate = std::make_shared<std::atomic<bool>>(false);
    auto o = options();
    auto count = graphBuilds;
    o.makeMixer = [gate, count] {
        MusicMixer::Options m;
        m.useSettings = false;
        m.backendFactory = [gate, count]() -> std::shared_ptr<platform::AudioBackend> {
            if (count->fetch_add(1) == 0)
                while (!gate->load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return std::make_shared<platform::OfflineAudioBackend>();
        };
        return MusicMixer::create(std::move(m));
    };
    std::vector<std::thread> threads;
    o.detach = [&threads](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
    setEdition(10);  // the gate: launch starts nothing
    launch(DeviceIdiom::Phone, o);
    ASSERT_TRUE(threads.empty());
    delegate->initializeMusicMixerAsync(true);
    while (graphBuilds->load() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    delegate->initializeMusicMixerAsync(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate->store(true);
    for (auto& t : threads) t.join();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(graphBuilds->load(), 1);
    EXPECT_TRUE(delegate->existingMixer()->initialized());
    EXPECT_EQ(delegate->mixerInitializedCount(), 2);
}

TEST_F(StartupTest, AFailedGraphShowsMixerInitializationAndALaterRunRetries) {
    failGraph->store(true);
    launch(DeviceIdiom::Phone);
    EXPECT_EQ(frontScreen(), "home menu");
    auto mixer = delegate->existingMixer();
    ASSERT_TRUE(mixer);
    EXPECT_FALSE(mixer->initialized());
    EXPECT_EQ(delegate->mixerInitializedCount(), 0);
    std::vector<std::string> got = takeAlerts();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].rfind("Mixer initialization / ", 0), 0u) << got[0];
    EXPECT_NE(got[0].find("(OSStatus: "), std::string::npos) << got[0];

    // The user selects the mixer tab: its loading screen runs the start-up again 0.2 s later.
    failGraph->store(false);
    auto tabs = delegate->tabBarController();
    tabs->setSelectedViewController(delegate->loadMixerVC().get());
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(mixer->initialized());
    advance(0.25);
    EXPECT_TRUE(mixer->initialized());
    EXPECT_TRUE(takeAlerts().empty());
    // The mixer navigation controller took the loading screen's place and tab item, for good.
    auto& list = tabs->viewControllers();
    EXPECT_EQ(std::find(list.begin(), list.end(), delegate->loadMixerVC()), list.end());
    EXPECT_NE(std::find(list.begin(), list.end(), delegate->navController()), list.end());
    EXPECT_EQ(frontScreen(), "SurfaceModeVC");
}

// The application ends while the mixer is still being made (terminated, or its window closed in
// the first instant). A start-up thread started before the end but not yet begun, a run on the
// main thread during the end (a screen that loads then), and a thread asked for after the end all
// find the end and do nothing: no mixer is made or started and no "Mixer initialization" shows,
// since nothing failed. The end waits for the thread that had not begun, so none outlives it.
TEST_F(StartupTest, AStartUpRunMetByTheEndIsQuietAndMakesNoMixer) {
    auto o = options();
    auto held = std::make_shared<std::vector<std::function<void()>>>();
    auto heldLock = std::make_shared<std::mutex>();
    o.detach = [held, heldLock](std::function<void()> fn) {
        std::lock_guard lock(*heldLock);
        held->push_back(std::move(fn));
    };
    setEdition(10);  // the gate: launch starts nothing
    launch(DeviceIdiom::Phone, o);
    ASSERT_TRUE(held->empty());
    ASSERT_TRUE(delegate->musicMixer());  // made (as a screen asks for it), not started
    delegate->initializeMusicMixerAsync(true);
    ASSERT_EQ(held->size(), 1u);

    std::atomic<bool> ended{false};
    std::thread end([&] {
        delegate->shutdownMixer();
        ended.store(true);
    });
    // The end has begun once the mixer is gone; only then does the start-up thread begin.
    while (delegate->existingMixer()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_FALSE(ended.load()) << "the end did not wait for the start-up thread";
    std::function<void()> late;
    {
        std::lock_guard lock(*heldLock);
        late = std::move(held->front());
        held->clear();
    }
    late();
    end.join();
    EXPECT_TRUE(ended.load());

    delegate->initializeMusicMixerAsync(false);
    delegate->initializeMusicMixerAsync(true);
    EXPECT_TRUE(held->empty()) << "a start-up thread was started after the end";
    EXPECT_EQ(takeAlerts(), std::vector<std::string>{});
    EXPECT_FALSE(delegate->existingMixer());
    EXPECT_EQ(graphBuilds->load(), 0);
    EXPECT_EQ(delegate->mixerInitializedCount(), 0);
}

TEST_F(StartupTest, LeavingTheMixerTabWithinTheDelayStillStartsOnce) {
    launch(DeviceIdiom::Phone);
    auto tabs = delegate->tabBarController();
    auto loading = delegate->loadMixerVC();
    tabs->setSelectedViewController(loading.get());
    advance(0.1);
    tabs->setSelectedIndex(0);
    advance(0.05);
    tabs->setSelectedViewController(loading.get());
    advance(0.1);
    tabs->setSelectedIndex(0);
    advance(0.5);
    EXPECT_TRUE(loading->mixerReady());
    auto& list = tabs->viewControllers();
    EXPECT_NE(std::find(list.begin(), list.end(), delegate->navController()), list.end());
    EXPECT_EQ(graphBuilds->load(), 1);
}

TEST_F(StartupTest, TheAgeGateIsAnsweredOnceAndRemembered) {
    setEdition(10);
    launch(DeviceIdiom::Phone);
    ASSERT_TRUE(delegate->avc());
    EXPECT_EQ(delegate->avc()->view()->frame(), platform::Rect(0, 20, 320, 460));
    delegate->avc()->onConfirm();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(delegate->avc());
    EXPECT_EQ(frontScreen(), "home menu");
    EXPECT_TRUE(delegate->existingMixer() && delegate->existingMixer()->initialized());
    // Stored in "data.bin" at once.
    auto stored = platform::plist::readFile(docs + "/data.bin");
    ASSERT_TRUE(stored);
    ASSERT_TRUE(stored->get("ageVerified"));
    EXPECT_TRUE(stored->get("ageVerified")->boolOr(false));
    // The next launch goes straight on.
    UserData::discardShared();
    launch(DeviceIdiom::Phone);
    EXPECT_EQ(frontScreen(), "home menu");
}

TEST_F(StartupTest, HomeMenuOffersTheDownloadsAndTheLetsGoShowsTheLandscapeMixer) {
    launch(DeviceIdiom::Phone);
    auto home = delegate->startupView();
    ASSERT_TRUE(home);
    home->view();
    std::vector<std::string> cells;
    for (auto& c : home->cells()) cells.push_back(home->outletOfCell(c.get()));
    EXPECT_EQ(cells, (std::vector<std::string>{"welcomeCell", "downloadMusicCell", "getEffectsPackCell", "startWiFiPartyCell",
                                               "tutorialCell", "otherSoftwareCell", "aboutCell"}));
    home->performCellAction(home->cellNamed("welcomeCell"));
    // The playlists tab comes forward and its list, appearing, opens the downloads list.
    EXPECT_TRUE(dynamic_cast<PlaylistsController*>(delegate->tabBarController()->selectedViewController()));
    EXPECT_FALSE(delegate->showDownloadsOnPlayistViewLoad());
    EXPECT_EQ(frontScreen(), "Downloads");
    delegate->onLetsGo();
    EXPECT_EQ(nameOf(delegate->navController().get()), "LandscapeMixerVC");
    // Pushed over the portrait mixer: asking for the surface mixer pops back to that.
    delegate->iPhoneNavController()->showSurfaceMixerAnimated(false);
    EXPECT_EQ(nameOf(delegate->navController().get()), "PortraitMixerVC");
}

TEST_F(StartupTest, TerminationSavesAndMakesNoHeadphonesLink) {
    launch(DeviceIdiom::Pad);
    platform::files::remove(docs + "/data.bin");
    platform::Application::shared().terminate();
    EXPECT_FALSE(delegate->hasHeadphones());
    EXPECT_TRUE(platform::files::exists(docs + "/data.bin"));
    // A link in use is ended.
    delegate->headphones();
    EXPECT_TRUE(delegate->hasHeadphones());
    delegate->applicationWillTerminate();
    EXPECT_FALSE(delegate->hasHeadphones());
}

TEST_F(StartupTest, AudioSessionInterruptionsReachTheMixer) {
    launch(DeviceIdiom::Pad);
    auto mixer = delegate->existingMixer();
    ASSERT_TRUE(mixer && mixer->initialized());
    auto& session = platform::AudioSession::shared();
    session.simulateInterruption(platform::AudioSession::InterruptionState::Begin);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_TRUE(mixer->interrupted());
    session.simulateInterruption(platform::AudioSession::InterruptionState::End);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_FALSE(mixer->interrupted());
    EXPECT_EQ(session.category(), platform::AudioSession::Category::MediaPlayback);
    EXPECT_TRUE(session.mixWithOthers());
}

// The windowed run's end: the mixer stops while the screens still stand, and a tick it queued
// before it stopped is delivered afterwards. The mixer screens that take it must not make a new
// mixer (one nobody stops, its threads left running) nor reach the stopped one's decks.
TEST_F(StartupTest, ATickLeftAfterTheMixerStopsMakesNoNewMixer) {
    for (DeviceIdiom idiom : {DeviceIdiom::Pad, DeviceIdiom::Phone}) {
        SCOPED_TRACE(idiom == DeviceIdiom::Pad ? "iPad: pro DJ screen" : "iPhone: surface mixer");
        TearDown();
        SetUp();
        addTrack("One");
        launch(idiom);
        EXPECT_EQ(frontScreen(), idiom == DeviceIdiom::Pad ? "ProDJViewController" : "SurfaceModeVC");
        std::shared_ptr<MusicMixer> stopped = delegate->existingMixer();
        ASSERT_TRUE(stopped);
        delegate->shutdownMixer();
        Utils::sendNotification("updateMixerUI", stopped);
        stopped.reset();
        platform::RunLoop::main().runUntilIdle();
        EXPECT_FALSE(delegate->existingMixer());
    }
}

// The library's tracks lie in a tracks folder that is not there at the launch (moved away, a disk
// not mounted): one alert says so, on both device families, with the folder's path and that
// nothing was changed. With the folder there (a track's own file missing, which the decks pass
// over) no such alert comes.
TEST_F(StartupTest, ATracksFolderAwayAtTheLaunchIsSaidInOneAlert) {
    for (DeviceIdiom idiom : {DeviceIdiom::Pad, DeviceIdiom::Phone}) {
        SCOPED_TRACE(idiom == DeviceIdiom::Pad ? "iPad" : "iPhone");
        TearDown();
        SetUp();
        addTrack("One");
        const std::string tracks = MediaItem::documentsPath();
        ASSERT_TRUE(platform::files::isDirectory(tracks));
        auto folderAlerts = [this] {
            std::vector<std::string> out;
            for (const std::string& a : takeAlerts())
                if (a.find("Tracks Folder") != std::string::npos) out.push_back(a);
            return out;
        };
        UserData::discardShared();
        launch(idiom);
        EXPECT_TRUE(folderAlerts().empty());

        delegate->shutdownMixer();
        UserData::discardShared();
        ASSERT_TRUE(platform::files::move(tracks, tracks + ".away"));
        launch(idiom);
        std::vector<std::string> shown = folderAlerts();
        ASSERT_EQ(shown.size(), 1u);
        EXPECT_EQ(shown[0], "Tracks Folder Missing / The tracks folder " + tracks +
                                " is missing. Your tracks stay in the library without their audio, and nothing was "
                                "changed: put the folder back and start Quorvane again.");
        EXPECT_TRUE(QuorvaneAppDelegate::playlists()->tracksFolderAway() == "is missing");
    }
}
