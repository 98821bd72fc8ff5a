// The headphones link in one process: a headphones-mode screen and a connect screen on the
// loopback registry, driven through their controls, alerts and notifications.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <fstream>

#include "EarphoneCueing/RemoteHeadphones.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Font.h"
#include "platform/ui/Application.h"
#include "platform/ui/Window.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

class HeadphonesLinkTest : public ::testing::Test {
protected:
    void SetUp() override {
        registry_ = dir_.path() + "/registry";
        ::mkdir(registry_.c_str(), 0700);
        ::setenv(ServiceDirectory::kRegistryEnvironmentVariable, registry_.c_str(), 1);
        AQPlayer::setDefaultOutput(AudioQueue::Output::Null);
        text::setDeterministicMetrics(true);
        Application::shared().configure(DeviceIdiom::Pad, 1);
        window_ = std::make_shared<Window>(Application::shared().screenBounds());
        window_->makeKeyAndVisible();
        root_ = std::make_shared<ViewController>();
        window_->setRootViewController(root_);
        NotificationCenter::defaultCenter().addObserver(this, ConnectToHeadphonesController::kHeadphoneStatusUpdated,
                                                        nullptr, [this](const Notification&) { ++statusNotes_; });
        RemoteHeadphones::MixerControl mixer{[this] { return mixerRunning_; },
                                             [this] {
                                                 mixerRunning_ = false;
                                                 log_.push_back("stop");
                                             },
                                             [this] {
                                                 mixerRunning_ = true;
                                                 log_.push_back("restart");
                                             }};
        headphones_ = std::make_shared<RemoteHeadphones>(mixer);
        mixing_ = std::make_shared<RemoteHeadphones>(mixer);
    }
    void TearDown() override {
        // The alerts a case left open are the process's: the next case would find them on top.
        for (auto& alert : AlertView::visibleAlerts()) alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
        RunLoop::main().runUntilIdle();
        mixing_->terminate();
        headphones_->terminate();
        RunLoop::main().runUntilIdle();
        NotificationCenter::defaultCenter().removeObserver(this);
        window_.reset();
        ::unsetenv(ServiceDirectory::kRegistryEnvironmentVariable);
    }
    bool until(const std::function<bool()>& pred, double seconds = 10) { return qvtest::runMainUntil(pred, seconds); }

    // Opens the connect screen and waits for its "Search Failed" alert (null when none comes).
    std::shared_ptr<AlertView> searchFailedAlert() {
        mixing_->connectToRemoteHeadphones(nullptr);
        auto screen = mixing_->connectToHeadphonesController();
        screen->beginAppearanceTransition(true, false);
        screen->endAppearanceTransition();
        std::shared_ptr<AlertView> failed;
        until([&] {
            for (auto& a : AlertView::visibleAlerts())
                if (a->title() == "Search Failed") failed = a;
            return failed != nullptr;
        });
        return failed;
    }
    static std::string serviceName() { return EarphoneConnectionServer::serviceNameForDevice(); }

    // Headphones mode shown, published and waiting.
    std::shared_ptr<HeadphonesModeController> startHeadphonesMode() {
        headphones_->startHeadphonesMode(root_.get());
        auto screen = headphones_->headphonesModeController();
        EXPECT_TRUE(until([&] { return screen->errorLabel->text() == "Waiting for Quorvane on another device to send headphones audio..."; }));
        return screen;
    }
    // The connect screen shown and the headphones picked from its table.
    std::shared_ptr<ConnectToHeadphonesController> connect() {
        // On its own device the connect screen would be presented; here the headphones-mode screen
        // holds the window, so the connect screen is shown off-window.
        mixing_->connectToRemoteHeadphones(nullptr);
        auto screen = mixing_->connectToHeadphonesController();
        screen->beginAppearanceTransition(true, false);
        screen->endAppearanceTransition();
        EXPECT_TRUE(until([&] { return !screen->shownNames().empty(); }));
        EXPECT_EQ(screen->shownNames(), std::vector<std::string>{serviceName()});
        screen->didSelectRowAtIndexPath(*screen->tableView, IndexPath{0, 0});
        return screen;
    }

    qvtest::TempDir dir_;
    std::string registry_;
    std::shared_ptr<Window> window_;
    std::shared_ptr<ViewController> root_;
    std::shared_ptr<RemoteHeadphones> headphones_, mixing_;
    bool mixerRunning_ = true;
    std::vector<std::string> log_;
    int statusNotes_ = 0;
};

std::vector<short> engineTone(uint32_t frames) {
    std::vector<short> v(size_t(frames) * 2);
    for (uint32_t i = 0; i < frames; ++i) v[2 * i] = v[2 * i + 1] = short(8000 * std::sin(2 * M_PI * 440.0 * i / 44100.0));
    return v;
}

}  // namespace

TEST_F(HeadphonesLinkTest, ConnectingSendingAndTheMixerClosing) {
    auto mode = startHeadphonesMode();
    EXPECT_EQ(log_, std::vector<std::string>{"stop"});
    EXPECT_TRUE(headphones_->restartMixerOnHeadphonesShutdown());
    EXPECT_EQ(mode->color(), HeadphonesModeController::kGray);
    EXPECT_FALSE(headphones_->headphonesModeOn());

    auto connectScreen = connect();
    EXPECT_TRUE(mixing_->connectedToHeadphones());
    EXPECT_EQ(connectScreen->selectedConnectionName(), serviceName());
    ASSERT_TRUE(until([&] { return mode->color() == HeadphonesModeController::kGreen && headphones_->headphonesModeOn(); }));
    EXPECT_TRUE(until([&] { return statusNotes_ >= 1; }));

    // Cancelling the connect screen keeps the connection.
    connectScreen->cancelButton->sendActionsForControlEvents(TouchUpInside);
    EXPECT_EQ(root_->modalViewController(), mode.get());
    EXPECT_TRUE(mixing_->connectedToHeadphones());

    // Audio sent through the engine's side is scheduled on the headphones once synchronised.
    // The connection's state is its thread's: it is asked there.
    ASSERT_TRUE(until([&] {
        bool synced = false;
        mode->performOnConnectionThread([&] {
            auto c = mode->earphoneConnection();
            synced = c && c->syncDone();
        });
        return synced;
    }));
    auto frames = engineTone(4096);
    auto& player = EarphoneInputConnection::sharedPlayer();
    uint64_t before = player.queue()->buffersPlayed();
    for (int k = 0; k < 4; ++k)
        mixing_->sendAudio(frames.data(), 4096, Date::now().secondsSinceReferenceDate + 0.25 + k * 4096 / 44100.0,
                           Headphones::StreamFormat{});
    EXPECT_TRUE(until([&] { return player.queue()->buffersPlayed() >= before + 4; }));

    // The mixing side disconnecting: the headphones ask whether to leave; "No" publishes again.
    int notesBefore = statusNotes_;
    mixing_->disconnectFromRemoteHeadphones();
    ASSERT_TRUE(until([&] { return AlertView::topAlert() != nullptr; }));
    EXPECT_TRUE(mode->mixerDisconnected());
    EXPECT_EQ(AlertView::topAlert()->message(), RemoteHeadphones::kMixerDisconnectedMessage);
    EXPECT_TRUE(until([&] { return !mixing_->connectedToHeadphones() && statusNotes_ > notesBefore; }));
    AlertView::topAlert()->pressButton(AlertView::topAlert()->cancelButtonIndex());  // "No"
    EXPECT_TRUE(until([&] { return mode->connectionServer().serviceRunning(); }));
    EXPECT_EQ(log_, std::vector<std::string>{"stop"});

    // Leaving for good: "Yes" dismisses the screen and restarts the mixer. No mixing device has
    // connected since the last one left, so the question still names the mixer.
    mode->cancelButton->sendActionsForControlEvents(TouchUpInside);
    ASSERT_TRUE(until([&] { return AlertView::topAlert() != nullptr; }));
    EXPECT_EQ(AlertView::topAlert()->message(), RemoteHeadphones::kMixerDisconnectedMessage);
    AlertView::topAlert()->pressButton(1);
    EXPECT_EQ(log_, (std::vector<std::string>{"stop", "restart"}));
    EXPECT_EQ(root_->modalViewController(), nullptr);
}

TEST_F(HeadphonesLinkTest, TheHeadphonesUserClosingEndsTheLinkWithoutReconnecting) {
    auto mode = startHeadphonesMode();
    auto connectScreen = connect();
    ASSERT_TRUE(until([&] { return headphones_->headphonesModeOn(); }));
    // Leaving headphones mode closes its connection with headphone status 1.
    mode->cancelButton->sendActionsForControlEvents(TouchUpInside);
    ASSERT_TRUE(until([&] { return AlertView::topAlert() != nullptr; }));
    AlertView::topAlert()->pressButton(1);
    EXPECT_TRUE(until([&] { return !mixing_->connectedToHeadphones(); }));
    // Published again, the headphones are not reconnected to: the user closed them.
    auto again = startHeadphonesMode();
    RunLoop::main().runFor(1.5);
    EXPECT_FALSE(mixing_->connectedToHeadphones());
    EXPECT_EQ(connectScreen->selectedConnectionName(), serviceName());
}

TEST_F(HeadphonesLinkTest, TheHeadphonesGoingAwayReconnectsOnceTheyAreBack) {
    auto mode = startHeadphonesMode();
    auto connectScreen = connect();
    ASSERT_TRUE(until([&] { return headphones_->headphonesModeOn(); }));
    // The headphones vanish without a word: their socket is reset.
    mode->performOnConnectionThread([&] {
        if (auto c = mode->connectionServer().connection()) c->abortForTesting();
        mode->connectionServer().stop();
    });
    EXPECT_TRUE(until([&] { return !mixing_->connectedToHeadphones(); }));
    mode->restartServerAsync(true);
    // The connect screen tries again once a second: how soon it gets through depends on the
    // machine's load, so only a link that does not come back fails here.
    EXPECT_TRUE(until([&] { return mixing_->connectedToHeadphones(); }));
}

TEST_F(HeadphonesLinkTest, StatusColoursAndTroubleBlue) {
    auto mode = headphones_->headphonesModeController();
    mode->view();
    mode->turnRed();
    EXPECT_EQ(mode->color(), HeadphonesModeController::kRed);
    EXPECT_TRUE(mode->statusIcon->image());
    mode->turnToColor(4);
    mode->turnToColor(HeadphonesModeController::kRed);
    EXPECT_EQ(mode->color(), HeadphonesModeController::kRed);
    // The blue lasts half a second of real time, which a loaded machine can spend inside one
    // pass of the main loop: each colour is looked at as soon as the pass that sets it ends, and
    // the end of the blue is checked from below only (a timer never fires early).
    NetError trouble{"kelvora", -1, "Timestamp is 0.300000 seconds overdue"};
    mode->earphoneInputConnectionConnectionTrouble(nullptr, &trouble);
    EXPECT_TRUE(until([&] { return mode->color() == HeadphonesModeController::kBlue; }));
    EXPECT_EQ(mode->errorLabel->text(), trouble.description);
    RunLoop::main().runFor(0.3);
    // A second trouble inside the blue: the blue now lasts until half a second after it.
    NetError again{"kelvora", -1, "Timestamp is 0.400000 seconds overdue"};
    auto secondSent = std::chrono::steady_clock::now();
    mode->earphoneInputConnectionConnectionTrouble(nullptr, &again);
    EXPECT_TRUE(until([&] { return mode->errorLabel->text() == again.description; }));
    EXPECT_TRUE(until([&] { return mode->color() == HeadphonesModeController::kRed; }, 5));
    EXPECT_GE(std::chrono::duration<double>(std::chrono::steady_clock::now() - secondSent).count(),
              HeadphonesModeController::kTroubleSeconds)
        << "the first trouble's end cut the second one's blue short";
    mode->turnGray();
    EXPECT_FALSE(mode->statusIcon->image());
    // Without a connect screen, disconnecting does nothing.
    headphones_->disconnectFromRemoteHeadphones();
    EXPECT_FALSE(headphones_->connectedToHeadphones());
}

TEST_F(HeadphonesLinkTest, AnOldAnswerIsIgnoredAfterTheMixerClosed) {
    auto mode = startHeadphonesMode();
    // The user asks to leave...
    mode->cancelButton->sendActionsForControlEvents(TouchUpInside);
    ASSERT_TRUE(until([&] { return AlertView::topAlert() != nullptr; }));
    auto first = AlertView::topAlert();
    // ...and the mixing device closes while the question is shown.
    auto connectScreen = connect();
    ASSERT_TRUE(until([&] { return headphones_->headphonesModeOn(); }));
    mixing_->disconnectFromRemoteHeadphones();
    ASSERT_TRUE(until([&] { return mode->mixerDisconnected() && AlertView::visibleAlerts().size() == 2; }));
    first->pressButton(1);  // "Yes" to the old question: ignored
    EXPECT_EQ(log_, std::vector<std::string>{"stop"});
    AlertView::topAlert()->pressButton(1);  // "Yes" to the new one
    EXPECT_EQ(log_, (std::vector<std::string>{"stop", "restart"}));
}

TEST_F(HeadphonesLinkTest, ATakenNameShowsRedAndSaysWhy) {
    // Another device already answers to this name: no renaming, so no publication.
    std::ofstream(registry_ + "/other.json") << "{\"name\": \"" << serviceName()
                                             << "\", \"type\": \"_kelvora-earphone._tcp.\", \"port\": 9}";
    headphones_->startHeadphonesMode(root_.get());
    auto mode = headphones_->headphonesModeController();
    ASSERT_TRUE(until([&] { return mode->color() == HeadphonesModeController::kRed; }));
    EXPECT_NE(mode->errorLabel->text().find("is already in use"), std::string::npos) << mode->errorLabel->text();
    EXPECT_FALSE(mode->connectionServer().serviceRunning());
}

// The connect screen's search cannot run (here the registry's folder cannot be made; on a device,
// no service directory answers): the "Search Failed" alert says why, not nothing.
TEST_F(HeadphonesLinkTest, ASearchThatCannotRunSaysWhy) {
    std::ofstream(dir_.path() + "/not-a-folder") << "x";
    ::setenv(ServiceDirectory::kRegistryEnvironmentVariable, (dir_.path() + "/not-a-folder/registry").c_str(), 1);
    std::shared_ptr<AlertView> failed = searchFailedAlert();
    ASSERT_TRUE(failed);
    EXPECT_NE(failed->message().find("Cannot look for headphones devices on the local network."), std::string::npos)
        << failed->message();
    EXPECT_NE(failed->message().find("cannot be made"), std::string::npos) << failed->message();
}

// No service directory answers (no avahi-daemon): the headphones-mode screen turns red and says
// that these headphones could not be announced and why, and the connect screen's "Search Failed"
// says why it cannot look for them, both in words a user can act on.
TEST_F(HeadphonesLinkTest, WithoutAServiceDirectoryBothScreensSayWhy) {
    qvtest::NoServiceDirectory none;
    const std::string why = "The local network's service directory (avahi-daemon) is not running.";
    headphones_->startHeadphonesMode(root_.get());
    auto mode = headphones_->headphonesModeController();
    ASSERT_TRUE(until([&] { return mode->color() == HeadphonesModeController::kRed; }));
    EXPECT_EQ(mode->errorLabel->text(), std::string(HeadphonesModeController::kNotAnnouncedText) + why);

    std::shared_ptr<AlertView> failed = searchFailedAlert();
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->message(), "Cannot look for headphones devices on the local network. " + why);
}
