// The DJ's party screens in process: the container and its introduction, the party screen's
// checks, its start and stop with the process's one server, and the state it shows.
#include <gtest/gtest.h>

#include "Networking/Party/StartPartyInfo.h"
#include "Support/NetworkStatus.h"
#include "Support/UserData.h"
#include "Support/Utils.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Window.h"
#include "tests/Party/PartyTestSupport.h"

// Each test presents the container over an empty root controller, sends its buttons their touch
// actions and reads back the labels, alerts and notifications that follow. The server, network
// status, alert presenter and user data are shared by the whole process, so SetUp installs the
// test's own settings and TearDown clears them in a fixed order. show() must have run before
// openPartyScreen(), which presents from the root controller show() creates. A tap changes the
// screen's state at once, while notifications and publication come later through the main run
// loop, so tests drain it or wait on a condition.
class PartyScreenTest : public ::testing::Test {
protected:
    // The service directory is pointed at this folder through the environment. Declared first, it
    // is destroyed last, after everything that may still use it.
    qvtest::TempDir registry;
    std::unique_ptr<partytest::PartyLibrary> party;
    std::shared_ptr<platform::Window> window;
    platform::ViewControllerPtr base;
    // Alerts are kept as "title|message"; notes holds the names of the server's start and stop
    // notifications in order of arrival.
    std::vector<std::string> alerts, notes;

    void SetUp() override {
        ::setenv(platform::ServiceDirectory::kRegistryEnvironmentVariable, registry.path().c_str(), 1);
        party = std::make_unique<partytest::PartyLibrary>();
        UserData::discardShared();
        // The third value is the one the party screen's check depends on: ChecksBeforeStarting
        // sets it alone to 0 and gets the no-WiFi alert.
        NetworkStatus::setFakeStatuses(NetworkStatuses{2, 2, 2});
        Utils::setAlertPresenter([this](const std::string& t, const std::string& m) { alerts.push_back(t + "|" + m); });
        // Keeps the server on loopback. It has to be installed before the tap that makes a server;
        // a test may replace it before its first tap.
        StartPartyInfo::setServerConfigurator([](PartyServerNetService& s) { s.setInterface("127.0.0.1"); });
        for (const char* n : {PartyServerNetService::kPartyServerStarted, PartyServerNetService::kPartyServerStopped})
            platform::NotificationCenter::defaultCenter().addObserver(
                this, n, nullptr, [this](const platform::Notification& note) { notes.push_back(note.name); });
        show(platform::DeviceIdiom::Phone);
    }
    void TearDown() override {
        // The server goes first and the loop is drained while the observer and the window still
        // exist, so late notifications find a live fixture. The observer is removed next, because
        // its callback captures this.
        StartPartyInfo::releasePartyServer();
        drain();
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        window.reset();
        base.reset();
        StartPartyInfo::setServerConfigurator(nullptr);
        // The presenter also captures this, so it must not outlive the fixture.
        Utils::setAlertPresenter(nullptr);
        NetworkStatus::setFakeStatuses(std::nullopt);
        UserData::discardShared();
        party.reset();
        ::unsetenv(platform::ServiceDirectory::kRegistryEnvironmentVariable);
    }
    // The idiom is set before the window is made, since the window takes its size from the
    // application's screen. A second call replaces window and base, so it belongs before any
    // screen is presented.
    void show(platform::DeviceIdiom idiom) {
        platform::Application::shared().configure(idiom, 1);
        auto facts = Utils::deviceFacts();
        facts.iPad = idiom == platform::DeviceIdiom::Pad;
        Utils::setDeviceFacts(facts);
        window = std::make_shared<platform::Window>(platform::Application::shared().screenBounds());
        window->makeKeyAndVisible();
        base = std::make_shared<platform::ViewController>();
        window->setRootViewController(base);
    }
    void drain() {
        // Work run in one pass may queue more, hence several passes. The count is fixed and
        // nothing is waited for: results from other threads need runMainUntil.
        for (int i = 0; i < 5; ++i) platform::RunLoop::main().runUntilIdle();
    }
    // The container presented, with the party screen pushed by "Get Started".
    std::shared_ptr<StartPartyNavController> openPartyScreen() {
        auto nav = StartPartyNavController::initWithIntro();
        base->presentModalViewController(nav, false);
        drain();
        auto* intro = dynamic_cast<PartyIntro*>(nav->topViewController());
        EXPECT_TRUE(intro);
        // ASSERT macros cannot be used in a function that returns a value, so a failed expectation
        // returns early here instead of using a null pointer.
        if (!intro) return nav;
        EXPECT_EQ(intro->layoutError(), "");
        auto* getStarted = dynamic_cast<platform::Button*>(intro->view()->viewWithTag(1));
        EXPECT_TRUE(getStarted);
        if (getStarted) getStarted->sendActionsForControlEvents(platform::TouchUpInside);
        drain();
        EXPECT_TRUE(nav->startPartyInfo());
        EXPECT_EQ(nav->topViewController(), nav->startPartyInfo().get());
        return nav;
    }
    // A copy of what the screen shows at one moment; later taps do not change it.
    struct Shown {
        std::string status, title;
        bool nameEditable;
    };
    static Shown shown(StartPartyInfo& s) {
        return {s.status()->text(), s.button()->currentTitle(), s.partyName()->isEnabled()};
    }
    static void tap(StartPartyInfo& s) { s.button()->sendActionsForControlEvents(platform::TouchUpInside); }
};

TEST_F(PartyScreenTest, IntroductionAndPartyScreenAsTheyOpen) {
    auto nav = openPartyScreen();
    auto& screen = *nav->startPartyInfo();
    EXPECT_EQ(screen.layoutError(), "");
    EXPECT_EQ(screen.title(), "WiFi Party");
    EXPECT_EQ(nav->viewControllers().front()->title(), "WiFi Party");
    // The stored name, else the device's.
    EXPECT_EQ(screen.partyName()->text(), UserData::userData()->wifiPartyServerName());
    Shown s = shown(screen);
    EXPECT_EQ(s.status, "WiFi Party Stopped");
    EXPECT_EQ(s.title, "Start accepting songs");
    EXPECT_TRUE(s.nameEditable);
    EXPECT_EQ(screen.status()->textColor(), platform::Color::fromRGB24(0xFF0000));
    // On the iPhone each screen of the container has a Close button that closes it.
    for (const auto& vc : nav->viewControllers()) {
        auto close = vc->navigationItem().rightBarButtonItem();
        ASSERT_TRUE(close);
        EXPECT_EQ(close->title(), "Close");
    }
    // The expected ending is 19 characters long: "wifiparty/" is 10 and "overview/" is 9.
    EXPECT_EQ(PartyIntro::moreInfoUrl().substr(PartyIntro::moreInfoUrl().size() - 19), "wifiparty/overview/");
    // Close is sent from the pushed screen, yet the whole container must go, not just the top
    // screen.
    nav->startPartyInfo()->navigationItem().rightBarButtonItem()->sendAction();
    drain();
    EXPECT_EQ(base->presentedViewController(), nullptr);
}

TEST_F(PartyScreenTest, OnTheIPadThereIsNoCloseButton) {
    show(platform::DeviceIdiom::Pad);
    auto nav = openPartyScreen();
    for (const auto& vc : nav->viewControllers()) EXPECT_FALSE(vc->navigationItem().rightBarButtonItem());
    EXPECT_EQ(nav->startPartyInfo()->contentSizeForViewInPopover(), platform::Size(320, 420));
}

TEST_F(PartyScreenTest, ChecksBeforeStarting) {
    auto nav = openPartyScreen();
    auto& screen = *nav->startPartyInfo();
    NetworkStatus::setFakeStatuses(NetworkStatuses{2, 2, 0});
    tap(screen);
    // WiFi is restored so that the second tap gets as far as the name check.
    NetworkStatus::setFakeStatuses(NetworkStatuses{2, 2, 2});
    screen.partyName()->setText("");
    tap(screen);
    drain();
    ASSERT_EQ(alerts.size(), 2u);
    EXPECT_EQ(alerts[0], std::string(StartPartyInfo::kNoWiFiTitle) + "|" + StartPartyInfo::noWiFiMessage());
    EXPECT_EQ(alerts[1], "Missing Party Name|Please enter the Party's name and try again");
    // Neither refused tap may have made a server.
    EXPECT_FALSE(StartPartyInfo::partyServerInitialized());
    EXPECT_EQ(shown(screen).status, "WiFi Party Stopped");
}

TEST_F(PartyScreenTest, StartStopAndStartAgain) {
    auto nav = openPartyScreen();
    auto& screen = *nav->startPartyInfo();
    screen.partyName()->setText("Roof Party");
    tap(screen);
    // On failure the status text is printed, as it carries the reason.
    ASSERT_TRUE(StartPartyInfo::partyServerStarted()) << screen.status()->text();
    Shown s = shown(screen);
    EXPECT_EQ(s.status, "WiFi Party Started");
    EXPECT_EQ(s.title, "Stop accepting songs");
    EXPECT_FALSE(s.nameEditable);
    EXPECT_EQ(screen.status()->textColor(), platform::Color::fromRGB24(0x00FF00));
    EXPECT_EQ(UserData::userData()->wifiPartyServerName(), "Roof Party");
    auto first = StartPartyInfo::partyServer();
    // The start is announced only later through the run loop, so the test waits up to 10 seconds
    // for it.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return !notes.empty(); }, 10));
    EXPECT_EQ(notes, std::vector<std::string>{"partyServerStarted"});
    EXPECT_EQ(first->publishedName(), "Roof Party");

    // Closing the screens leaves the party running; opening them again shows it.
    base->dismissModalViewControllerAnimated(false);
    // Dropping the last reference held here lets the screens go, which shows that the running
    // server does not depend on them.
    nav.reset();
    drain();
    EXPECT_TRUE(StartPartyInfo::partyServerStarted());
    nav = openPartyScreen();
    EXPECT_EQ(shown(*nav->startPartyInfo()).status, "WiFi Party Started");

    tap(*nav->startPartyInfo());  // stop
    EXPECT_FALSE(StartPartyInfo::partyServerStarted());
    EXPECT_EQ(shown(*nav->startPartyInfo()).title, "Start accepting songs");
    EXPECT_TRUE(qvtest::runMainUntil([&] { return notes.size() == 2; }, 5));
    EXPECT_EQ(notes.back(), "partyServerStopped");

    tap(*nav->startPartyInfo());  // the same name: the same server again
    EXPECT_TRUE(StartPartyInfo::partyServerStarted());
    EXPECT_EQ(StartPartyInfo::partyServer(), first);
    // Stops the party first, because the name can be edited only while it is stopped.
    tap(*nav->startPartyInfo());
    nav->startPartyInfo()->partyName()->setText("Garden Party");
    tap(*nav->startPartyInfo());  // a new name: a new server, the name stored
    EXPECT_TRUE(StartPartyInfo::partyServerStarted());
    // Holding first keeps the old server alive, so a new one cannot reuse its address and pass for
    // it.
    EXPECT_NE(StartPartyInfo::partyServer(), first);
    EXPECT_EQ(StartPartyInfo::partyServer()->name(), "Garden Party");
    EXPECT_EQ(UserData::userData()->wifiPartyServerName(), "Garden Party");
}

TEST_F(PartyScreenTest, AServerThatCannotStartShowsWhy) {
    // An address of no interface of this machine cannot be listened on.
    StartPartyInfo::setServerConfigurator([](PartyServerNetService& s) { s.setInterface("192.0.2.123"); });
    auto nav = openPartyScreen();
    auto& screen = *nav->startPartyInfo();
    screen.partyName()->setText("Nowhere Party");
    tap(screen);
    EXPECT_FALSE(StartPartyInfo::partyServerStarted());
    // The reason's wording depends on the system, so only its presence is checked, and that it is
    // not the ordinary stopped text.
    EXPECT_FALSE(screen.status()->text().empty());
    EXPECT_NE(screen.status()->text(), "WiFi Party Stopped");
    EXPECT_EQ(screen.button()->currentTitle(), "Start accepting songs");
}

// No service directory answers (no avahi-daemon): the party's server listens, but its publication
// fails, and guests could never find it. The screen's party is then stopped and the status says
// so in red, with the reason, where it used to stay a green "WiFi Party Started"; the button
// offers the start again. A start once the directory is back (here the loopback registry) shows
// the party started, without the old reason.
TEST_F(PartyScreenTest, APartyThatCannotBeAnnouncedIsStoppedAndTheScreenSaysWhy) {
    auto nav = openPartyScreen();
    auto& screen = *nav->startPartyInfo();
    screen.partyName()->setText("Hidden Party");
    {
        // The directory is missing only inside this block; the second tap, after it, finds the
        // registry again.
        qvtest::NoServiceDirectory none;
        tap(screen);
        // The server may start before its publication fails, so the test waits for the stop rather
        // than checking right after the tap.
        ASSERT_TRUE(qvtest::runMainUntil([] { return !StartPartyInfo::partyServerStarted(); }, 10));
        drain();
    }
    Shown s = shown(screen);
    EXPECT_EQ(s.status, std::string(StartPartyInfo::kNotAnnouncedText) +
                            "The local network's service directory (avahi-daemon) is not running.");
    EXPECT_EQ(screen.status()->textColor(), platform::Color::fromRGB24(0xFF0000));
    EXPECT_EQ(s.title, "Start accepting songs");
    EXPECT_TRUE(s.nameEditable);
    EXPECT_FALSE(StartPartyInfo::partyServer()->isRunning());
    // The whole reason is shown: the label has the lines for it.
    EXPECT_GE(screen.status()->frame().size.height, 80);

    tap(screen);
    ASSERT_TRUE(StartPartyInfo::partyServerStarted());
    // A started server is not yet an announced one; the published name shows that guests can find
    // it this time.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return StartPartyInfo::partyServer()->publishedName() == "Hidden Party"; }, 10));
    EXPECT_EQ(shown(screen).status, "WiFi Party Started");
    // The old reason must be cleared, or a later screen could still show it.
    EXPECT_EQ(StartPartyInfo::notAnnouncedReason(), "");
}
