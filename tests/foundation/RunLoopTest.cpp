#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/foundation/Thread.h"

using namespace platform;

TEST(RunLoop, QueuedCallsRunInOrderAndNotInline) {
    std::vector<int> seen;
    RunLoop::main().perform([&] { seen.push_back(1); });
    RunLoop::main().perform([&] { seen.push_back(2); });
    EXPECT_TRUE(seen.empty());
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
}

TEST(RunLoop, NestedPassServesTheSameQueueInOrder) {
    std::vector<int> seen;
    auto& loop = RunLoop::main();
    loop.perform([&] {
        seen.push_back(1);
        loop.perform([&] { seen.push_back(3); });
        loop.runOnce(0);  // nested: serves 2 (queued before), then 3 in a later pass
        loop.runOnce(0);
    });
    loop.perform([&] { seen.push_back(2); });
    loop.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
}

TEST(RunLoop, PerformOnMainWaitingFromWorkerAndInlineFromMain) {
    int inlineValue = 0;
    performOnMainThread([&] { inlineValue = 7; }, true);
    EXPECT_EQ(inlineValue, 7);

    std::atomic<bool> done{false};
    int fromWorker = 0;
    std::thread t([&] {
        performOnMainThread([&] { fromWorker = 5; }, true);
        done = true;
    });
    while (!done) RunLoop::main().runOnce(0.01);
    t.join();
    EXPECT_EQ(fromWorker, 5);
}

TEST(RunLoop, OrderIsKeptPerPostingThread) {
    std::vector<std::pair<int, int>> seen;
    std::thread a([&] {
        for (int i = 0; i < 100; ++i) RunLoop::main().perform([&, i] { seen.push_back({0, i}); });
    });
    std::thread b([&] {
        for (int i = 0; i < 100; ++i) RunLoop::main().perform([&, i] { seen.push_back({1, i}); });
    });
    a.join();
    b.join();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(seen.size(), 200u);
    int last[2] = {-1, -1};
    for (auto [who, i] : seen) {
        EXPECT_EQ(i, last[who] + 1);
        last[who] = i;
    }
}

TEST(RunLoop, TimersOnVirtualTime) {
    auto clock = std::make_shared<VirtualClock>();
    Clock::setShared(clock);
    auto& loop = RunLoop::main();
    int repeating = 0, once = 0, cancelled = 0;
    auto t = loop.addTimer(0.1, true, [&](Timer&) { ++repeating; });
    loop.addTimer(0.25, false, [&](Timer&) { ++once; });
    int target;
    loop.performAfter(0.2, &target, [&] { ++cancelled; });
    loop.cancelPerforms(&target);

    for (int i = 0; i < 5; ++i) {
        clock->advance(0.1);
        loop.runUntilIdle();
    }
    EXPECT_EQ(repeating, 5);
    EXPECT_EQ(once, 1);
    EXPECT_EQ(cancelled, 0);
    t->invalidate();
    clock->advance(1.0);
    loop.runUntilIdle();
    EXPECT_EQ(repeating, 5);
    Clock::setShared(nullptr);
}

TEST(RunLoop, TimerFiresInNestedPass) {
    auto& loop = RunLoop::main();
    std::atomic<int> fired{0};
    loop.perform([&] {
        loop.addTimer(0.01, false, [&](Timer&) { ++fired; });
        auto end = hostTime() + 2'000'000'000ull;
        while (fired == 0 && hostTime() < end) loop.runOnce(0.5);
    });
    loop.runOnce(0);
    EXPECT_EQ(fired, 1);
}

TEST(RunLoop, FdSourceWakesTheLoop) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    auto& loop = RunLoop::main();
    int reads = 0;
    int id = loop.addFdSource(fds[0], [&] {
        char c;
        if (::read(fds[0], &c, 1) == 1) ++reads;
    });
    std::thread w([&] { (void)!::write(fds[1], "x", 1); });
    w.join();
    loop.runOnce(1.0);
    EXPECT_EQ(reads, 1);
    loop.removeFdSource(id);
    close(fds[0]);
    close(fds[1]);
}

TEST(WorkerThread, RunsQueuedWorkAndStopsByJoin) {
    WorkerThread w;
    std::atomic<int> count{0};
    w.start("test-worker");
    for (int i = 0; i < 10; ++i) w.perform([&] { ++count; });
    w.perform([] {}, true);
    EXPECT_EQ(count, 10);
    auto t0 = hostTime();
    w.stop();
    EXPECT_FALSE(w.isRunning());
    // Stopping wakes the loop: it must not wait out its 10-second slice.
    EXPECT_LT(hostTimeToSeconds(int64_t(hostTime() - t0)), 5.0);
}

namespace {
// An object that, like a network link, cancels its delayed performs when it goes away.
struct CancelsOnDestruction {
    platform::RunLoop* loop;
    std::atomic<bool>* gone;
    ~CancelsOnDestruction() {
        loop->cancelPerforms(this);
        loop->perform([] {});  // and may even queue more
        gone->store(true);
    }
};
}  // namespace

// A thread ends with work still queued that holds the last reference to such an object: the
// loop releases it while it is still whole (under AddressSanitizer this read freed timers).
TEST(RunLoopTest, PendingWorkReleasedWhenItsLoopEndsMayStillUseTheLoop) {
    std::atomic<bool> gone{false};
    std::thread([&] {
        auto& loop = platform::RunLoop::current();
        auto holder = std::make_shared<CancelsOnDestruction>(CancelsOnDestruction{&loop, &gone});
        loop.performAfter(60, holder.get(), [] {});
        loop.perform([holder] {});
        holder.reset();
    }).join();
    EXPECT_TRUE(gone.load());
}

// A FastClock runs the system's time `rate` times as fast from where the system's was, and a run
// loop waiting for one of its timers sleeps the real time the timer's host time takes at that
// rate: a 4 s timer at 20 times fires in about 0.2 s (a loop that slept the host time as real
// time would take the whole 4 s).
TEST(RunLoop, TimersOnAFastClockFireAtItsRate) {
    const uint64_t before = hostTime();
    auto fast = std::make_shared<FastClock>(20.0);
    EXPECT_GE(fast->hostTime(), before);
    EXPECT_LT(fast->hostTime() - before, secondsToHostTime(1.0));
    EXPECT_EQ(fast->realNanosFor(20'000), 1'000u);
    EXPECT_EQ(SystemClock().realNanosFor(20'000), 20'000u);
    Clock::setShared(fast);
    const auto realStart = std::chrono::steady_clock::now();
    const uint64_t hostStart = hostTime();
    bool fired = false;
    RunLoop::main().addTimer(4.0, false, [&](Timer&) { fired = true; });
    while (!fired && std::chrono::steady_clock::now() - realStart < std::chrono::seconds(10)) RunLoop::main().runOnce(10.0);
    const double realSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - realStart).count();
    const double hostSec = hostTimeToSeconds(int64_t(hostTime() - hostStart));
    Clock::setShared(nullptr);
    ASSERT_TRUE(fired);
    EXPECT_GE(hostSec, 4.0);
    EXPECT_LT(realSec, 2.0) << "the loop slept the timer's host time as real time";
    // The date moves at the same rate.
    const Date d0 = fast->now();
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_GE(fast->now().secondsSinceReferenceDate - d0.secondsSinceReferenceDate, 20 * 0.05);
}

// A thread still at work as the process ends may post to the main thread after the main thread's
// loop has gone with it: it takes the loop's place, as it always did, but without an error, which
// a window run that ended on SIGTERM as its launch began once logged.
TEST(RunLoopDeathTest, AskedForAfterTheMainLoopEndedTheAskingThreadTakesItsPlaceQuietly) {
    EXPECT_EXIT(
        {
            std::thread([] { platform::RunLoop::setMainThread(); }).join();  // its loop ends with it
            platform::RunLoop::main().perform([] {});
            std::fprintf(stderr, "asked\n");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        ::testing::AllOf(::testing::HasSubstr("asked"), ::testing::Not(::testing::HasSubstr("used before setMainThread"))));
}
