// Render-cycle time stamps: counted in frames from an anchor, re-anchored only on a start or a
// discontinuity. The null backend runs on a virtual clock here, so the thread that renders the
// cycles can be as late as it likes without the stamps showing it.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <chrono>
#include <thread>

#include "platform/audio/AudioGraph.h"
#include "platform/audio/NullAudioBackend.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "tests/audio/RenderAllocationHook.h"

using namespace platform;

namespace {

constexpr uint64_t kHost0 = 5'000'000'000ull;

// Host times of the cycles a graph's single bus is asked for, kept without allocating.
struct StampLog {
    std::array<uint64_t, 4096> stamps{};
    std::array<uint32_t, 4096> frames{};
    std::atomic<size_t> count{0};
    RenderInputCallback callback() {
        return [this](const AudioTimeStamp& ts, uint32_t, uint32_t n, int16_t* out) {
            size_t i = count.load();
            if (i < stamps.size()) {
                stamps[i] = ts.mHostTime;
                frames[i] = n;
                count.store(i + 1);
            }
            std::fill(out, out + size_t(n) * 2, int16_t(0));
            return kAudioNoErr;
        };
    }
};

// Waits (real time, generous) until the log holds at least `cycles` cycles.
bool waitForCycles(const StampLog& log, size_t cycles) {
    auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (log.count.load() < cycles) {
        if (std::chrono::steady_clock::now() > give_up) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

class CycleTimeStampTest : public ::testing::Test {
protected:
    void SetUp() override {
        clock = std::make_shared<VirtualClock>(kHost0);
        Clock::setShared(clock);
    }
    void TearDown() override { Clock::setShared(nullptr); }
    std::shared_ptr<VirtualClock> clock;
};

TEST(CycleHostTimes, CountsFramesExactlyFromTheAnchor) {
    struct Case {
        uint64_t frames;
        uint64_t ns;
    };
    for (Case c : {Case{0, 0}, Case{1, 22675}, Case{441, 10'000'000}, Case{512, 11'609'977}, Case{44100, 1'000'000'000},
                   Case{44100ull * 3600 * 24 * 400 + 1, 34'560'000'000'000'000ull + 22675}})
        EXPECT_EQ(CycleHostTimes::framesToNanos(c.frames), c.ns) << c.frames;
    CycleHostTimes t;
    t.reanchor(kHost0);
    for (int k = 0; k < 1000; ++k) EXPECT_EQ(t.take(1000), kHost0 + CycleHostTimes::framesToNanos(uint64_t(k) * 1000));
}

TEST_F(CycleTimeStampTest, NullBackendStampsCountFramesWhateverTheRenderThreadsTiming) {
    constexpr uint32_t kFrames = 512;
    AudioGraph graph(1);
    auto backend = std::make_shared<NullAudioBackend>(kFrames);
    graph.setBackend(backend);
    StampLog log;
    graph.setInputCallback(0, log.callback());
    ASSERT_EQ(graph.initialize(), kAudioNoErr);
    qvtest::RenderAllocationCounter allocations;
    ASSERT_EQ(graph.start(), kAudioNoErr);
    ASSERT_TRUE(waitForCycles(log, 1));

    // The clock moves in uneven steps (several cycles at once, parts of a cycle): each cycle that
    // falls due renders, late as the thread may be, and is stamped by the frames before it.
    const double steps[] = {0.003, 0.05, 0.0116, 0.2, 0.001, 0.0005, 0.09, 0.3};
    size_t due = 1;
    for (double s : steps) {
        clock->advance(s);
        while (kHost0 + CycleHostTimes::framesToNanos(uint64_t(due) * kFrames) <= clock->hostTime()) ++due;
        ASSERT_TRUE(waitForCycles(log, due));
    }
    size_t counted = log.count.load();
    for (size_t k = 0; k < counted; ++k) {
        ASSERT_EQ(log.frames[k], kFrames);
        EXPECT_EQ(log.stamps[k], kHost0 + CycleHostTimes::framesToNanos(uint64_t(k) * kFrames)) << "cycle " << k;
        if (k > 0) {
            // Consecutive stamps differ by the cycle's length, to within the nanosecond's rounding.
            int64_t d = int64_t(log.stamps[k] - log.stamps[k - 1]);
            EXPECT_NEAR(double(d), kFrames / 44100.0 * 1e9, 1.0);
        }
    }

    // Falling behind by more than the backend catches up on: the next cycle re-anchors at the
    // clock's time, and the count goes on from there.
    size_t before = log.count.load();
    clock->advance(2.5);
    const uint64_t anchor = clock->hostTime();
    ASSERT_TRUE(waitForCycles(log, before + 1));
    clock->advance(0.1);
    ASSERT_TRUE(waitForCycles(log, before + 1 + 8));
    graph.stop();
    EXPECT_EQ(allocations.allocations(), 0u);
    size_t reanchored = 0;
    for (size_t k = before; k < log.count.load(); ++k)
        if (log.stamps[k] == anchor) reanchored = k;
    ASSERT_NE(reanchored, 0u) << "no cycle was stamped with the clock's time after the gap";
    for (size_t k = reanchored; k < log.count.load(); ++k)
        EXPECT_EQ(log.stamps[k], anchor + CycleHostTimes::framesToNanos(uint64_t(k - reanchored) * kFrames));

    // A new start anchors at the clock's time again.
    clock->advance(1.0);
    const uint64_t restart = clock->hostTime();
    size_t atStart = log.count.load();
    ASSERT_EQ(graph.start(), kAudioNoErr);
    ASSERT_TRUE(waitForCycles(log, atStart + 1));
    graph.stop();
    EXPECT_EQ(log.stamps[atStart], restart);
    graph.dispose();
}

TEST_F(CycleTimeStampTest, OfflineBackendStampsCountFramesAcrossPulls) {
    AudioGraph graph(1);
    auto backend = std::make_shared<OfflineAudioBackend>();
    graph.setBackend(backend);
    StampLog log;
    graph.setInputCallback(0, log.callback());
    ASSERT_EQ(graph.initialize(), kAudioNoErr);
    ASSERT_EQ(graph.start(), kAudioNoErr);
    backend->pull(5000, 1000);
    backend->pull(3000, 512);
    ASSERT_EQ(log.count.load(), 5u + 6u);
    uint64_t frames = 0;
    for (size_t k = 0; k < log.count.load(); ++k) {
        EXPECT_EQ(log.stamps[k], kHost0 + CycleHostTimes::framesToNanos(frames)) << "cycle " << k;
        frames += log.frames[k];
    }
    graph.dispose();
}

}  // namespace
