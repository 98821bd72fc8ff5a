/*
 * Takes the shared audio session through activation, interruptions and deactivation, and checks
 * that a reported interruption reaches the listener only when the main run loop turns. Reports
 * come first from a second thread, then from the main one, and the listener appends them to
 * `seen`. The session outlives the test, so it is reset at both ends.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "platform/audio/AudioSession.h"
#include "platform/foundation/RunLoop.h"
#include "tests/support/TestSupport.h"

using namespace platform;

TEST(AudioSession, InterruptionsArriveOnTheMainThreadInOrder) {
    AudioSession& s = AudioSession::shared();
    s.resetForTesting();
    EXPECT_EQ(s.setCategory(AudioSession::Category::MediaPlayback), kAudioNoErr);
    EXPECT_EQ(s.setMixWithOthers(true), kAudioNoErr);
    EXPECT_EQ(s.setActive(true), kAudioNoErr);
    EXPECT_TRUE(s.isActive());
    EXPECT_EQ(s.category(), AudioSession::Category::MediaPlayback);

    std::vector<AudioSession::InterruptionState> seen;
    s.setInterruptionListener([&](AudioSession::InterruptionState st) {
        EXPECT_TRUE(RunLoop::isMainThread());
        seen.push_back(st);
    });
    std::thread other([&] {
        s.simulateInterruption(AudioSession::InterruptionState::Begin);
        s.simulateInterruption(AudioSession::InterruptionState::End);
    });
    // The main thread blocks here without turning its loop, so both reports are made before the
    // checks below and neither can have been delivered yet.
    other.join();
    EXPECT_TRUE(seen.empty());  // queued, never delivered inside the report
    EXPECT_FALSE(s.isActive());  // a begin deactivates the session
    ASSERT_TRUE(qvtest::runMainUntil([&] { return seen.size() == 2; }));
    EXPECT_EQ(seen, (std::vector<AudioSession::InterruptionState>{AudioSession::InterruptionState::Begin,
                                                                   AudioSession::InterruptionState::End}));

    // From the main thread too: still queued.
    s.simulateInterruption(AudioSession::InterruptionState::Begin);
    EXPECT_EQ(seen.size(), 2u);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(seen.size(), 3u);

    s.setActive(false, true);
    EXPECT_TRUE(s.othersNotifiedOnLastDeactivation());
    // Clearing the listener makes the next report go nowhere, so the count stays at 3. It also
    // drops the lambda's reference to the local `seen`.
    s.setInterruptionListener(nullptr);
    s.simulateInterruption(AudioSession::InterruptionState::End);
    RunLoop::main().runUntilIdle();
    EXPECT_EQ(seen.size(), 3u);
    s.resetForTesting();
}
