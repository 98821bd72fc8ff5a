// The crash-report alert that nothing installs: its report, its alert with Quit and Continue, the
// backtrace it takes, and how it lets the exception end the process.
#include <gtest/gtest.h>

#include <csignal>
#include <stdexcept>
#include <thread>

#include "App/UncaughtExceptionHandler.h"
#include "Library/LibraryServices.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Alert.h"

using platform::Value;

namespace {

class RecordingServices : public LibraryServices {
public:
    void logEvent(const std::string& name, const Value& parameters) override { events.push_back({name, parameters}); }
    std::vector<std::pair<std::string, Value>> events;
};

UncaughtException sample() {
    UncaughtException e;
    e.name = "NSRangeException";
    e.reason = "index 7 beyond bounds";
    Value addresses = Value::array();
    addresses.push("0x10 main");
    addresses.push("0x20 start");
    e.userInfo.set(UncaughtExceptionHandler::kAddressesKey, addresses);
    e.exception = std::make_exception_ptr(std::out_of_range("index 7 beyond bounds"));
    return e;
}

class UncaughtExceptionHandlerTest : public ::testing::Test {
protected:
    void SetUp() override {
        services = std::make_shared<RecordingServices>();
        LibraryServices::setShared(services);
    }
    void TearDown() override {
        LibraryServices::setShared(nullptr);
        for (auto& a : platform::AlertView::visibleAlerts()) a->dismissWithClickedButtonIndex(0, false);
        platform::RunLoop::main().runUntilIdle();
    }
    std::shared_ptr<RecordingServices> services;
};

}  // namespace

TEST_F(UncaughtExceptionHandlerTest, ReportsTheCallStackAndEndsWithoutAnAlert) {
    auto handler = std::make_shared<UncaughtExceptionHandler>(false);
    int ended = 0;
    handler->setEnding([&](const UncaughtException& e) {
        ++ended;
        EXPECT_EQ(e.reason, "index 7 beyond bounds");
    });
    handler->handleException(sample());
    EXPECT_EQ(ended, 1);
    EXPECT_TRUE(platform::AlertView::visibleAlerts().empty());
    ASSERT_EQ(services->events.size(), 1u);
    EXPECT_EQ(services->events[0].first, "Uncaught Exception");
    EXPECT_EQ(services->events[0].second.get("message")->stringOr(""), "call stack: 0x10 main\n0x20 start");
}

TEST_F(UncaughtExceptionHandlerTest, AlertWaitsForQuitAndContinueKeepsWaiting) {
    auto& loop = platform::RunLoop::main();
    struct Case {
        int button;  // pressed on the alert
        const char* name;
    } cases[] = {{0, "Quit"}, {1, "Continue"}};
    for (const auto& c : cases) {
        auto handler = std::make_shared<UncaughtExceptionHandler>(true);
        bool ended = false;
        handler->setEnding([&](const UncaughtException&) { ended = true; });
        std::string seen;
        std::shared_ptr<platform::AlertView> pressed;
        int passesAfter = 0;
        // Runs on the run loop the handler serves while its alert is up.
        std::function<void()> press = [&] {
            if (!pressed) {
                auto alert = platform::AlertView::topAlert();
                if (alert) {
                    seen = alert->title() + "|" + alert->message() + "|" + alert->buttonTitleAtIndex(0) + "|" +
                           alert->buttonTitleAtIndex(1);
                    pressed = alert;
                    alert->pressButton(c.button);
                    if (c.button == 0) return;  // Quit: the handler stops serving the loop
                }
                loop.perform(press);
                return;
            }
            // Continue closed the alert, but the handler goes on serving the loop: only Quit ends it.
            EXPECT_FALSE(ended) << c.name;
            if (++passesAfter < 20)
                loop.perform(press);
            else
                handler->alertViewClickedButtonAtIndex(*pressed, 0);
        };
        loop.perform(press);
        handler->handleException(sample());
        EXPECT_TRUE(ended) << c.name;
        EXPECT_TRUE(handler->dismissed()) << c.name;
        EXPECT_EQ(passesAfter > 0, c.button == 1) << c.name;
        EXPECT_EQ(seen,
                  "Unhandled exception|You can try to continue but the application may be unstable.\n\nDebug details "
                  "follow:\nindex 7 beyond bounds\n0x10 main\n0x20 start|Quit|Continue")
            << c.name;
        loop.runUntilIdle();
    }
}

TEST_F(UncaughtExceptionHandlerTest, BacktraceGivesEightFramesOfTheCaller) {
    auto frames = UncaughtExceptionHandler::backtrace();
    EXPECT_EQ(frames.size(), 8u);
    for (const auto& f : frames) EXPECT_FALSE(f.empty());
}

TEST(UncaughtExceptionHandlerDeathTest, TheExceptionOrItsSignalEndsTheProcess) {
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    // A signal exception sends its signal with the default handling back.
    EXPECT_EXIT(
        {
            std::signal(SIGPIPE, SIG_IGN);  // ignored until the handler puts the default back
            UncaughtException e;
            e.name = UncaughtExceptionHandler::kSignalExceptionName;
            e.userInfo.set(UncaughtExceptionHandler::kSignalKey, SIGPIPE);
            UncaughtExceptionHandler::endThroughException(e);
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGPIPE), "");
    // Any other exception is raised again, and nothing catches it now.
    EXPECT_EXIT(
        {
            std::set_terminate([] { std::_Exit(3); });  // replaced by the default ending: abort
            // On a thread of its own, as an uncaught exception is: nothing around it catches.
            std::thread([] { UncaughtExceptionHandler::endThroughException(sample()); }).join();
            std::exit(0);
        },
        ::testing::KilledBySignal(SIGABRT), "");
}

namespace {
// Where each raiser was called from, for the frames its raise is known by.
void* gOutOfRangeCaller = nullptr;
void* gRuntimeErrorCaller = nullptr;

[[gnu::noinline]] void raiseOutOfRange() {
    gOutOfRangeCaller = __builtin_return_address(0);
    throw std::out_of_range("index 7 beyond bounds");
}

[[gnu::noinline]] void raiseRuntimeError() {
    gRuntimeErrorCaller = __builtin_return_address(0);
    throw std::runtime_error("boom");
}

[[gnu::noinline]] void raiseThroughNoexcept() noexcept { raiseRuntimeError(); }

std::string joined(const std::vector<std::string>& frames) { return UncaughtExceptionHandler::callStackText(frames); }

// True when a frame's text names the return address ("... [0x...]").
bool names(const std::vector<std::string>& frames, void* returnAddress) {
    char address[40];
    std::snprintf(address, sizeof address, "[%p]", returnAddress);
    for (const auto& f : frames)
        if (f.find(address) != std::string::npos) return true;
    return false;
}
}  // namespace

// An exception caught far from its raise (as main catches one) is known by where it was raised:
// the frames from its raiser on, the raiser's caller among them, each exception by its own raise
// though another was raised and caught after it. One nobody noted is "(not available)".
TEST(ThrowSites, ACaughtExceptionIsKnownByWhereItWasRaised) {
    std::exception_ptr first, second;
    try {
        raiseOutOfRange();
    } catch (...) {
        first = std::current_exception();
    }
    try {
        raiseRuntimeError();
    } catch (...) {
        second = std::current_exception();
    }
    auto firstFrames = UncaughtExceptionHandler::callStackSymbols(first);
    auto secondFrames = UncaughtExceptionHandler::callStackSymbols(second);
    ASSERT_FALSE(firstFrames.empty());
    EXPECT_LE(firstFrames.size(), 8u);
    // From the raiser on: the second frame is its caller's.
    ASSERT_GE(firstFrames.size(), 2u);
    EXPECT_TRUE(names({firstFrames[1]}, gOutOfRangeCaller)) << joined(firstFrames);
    EXPECT_TRUE(names(firstFrames, gOutOfRangeCaller)) << joined(firstFrames);
    EXPECT_FALSE(names(firstFrames, gRuntimeErrorCaller)) << joined(firstFrames);
    EXPECT_TRUE(names(secondFrames, gRuntimeErrorCaller)) << joined(secondFrames);
    std::exception_ptr elsewhere;
    std::thread([&] {
        try {
            raiseOutOfRange();
        } catch (...) {
            elsewhere = std::current_exception();
        }
    }).join();
    EXPECT_EQ(UncaughtExceptionHandler::callStackText(UncaughtExceptionHandler::callStackSymbols(elsewhere)), "(not available)");
}

// An exception nobody catches is logged by the terminate handler with its message and where it
// was raised, the raiser first.
TEST(ThrowSitesDeathTest, AnUncaughtExceptionsLogSaysWhereItWasRaised) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            std::set_terminate([] {
                UncaughtExceptionHandler::logUncaughtException();
                std::abort();
            });
            raiseThroughNoexcept();
        },
        "Uncaught Exception: boom\\. call stack: [^ |]+ \\[0x[0-9a-f]+\\] \\| [^ |]+ \\[0x[0-9a-f]+\\]");
}
