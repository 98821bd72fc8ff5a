// Recording warnings while the application is in the background, on virtual time with a fake
// recording and fake free storage: the three texts, the repeating warning and its cancellation on
// return to the foreground, at most one warning per 60 s and the reset of that spacing.
#include <thread>

#include "ShellTestSupport.h"
#include "Support/StringAdditions.h"

using namespace shelltest;

class RecordingWarningsTest : public ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        auto o = options();
        o.isRecording = [this] { return recording.load(); };
        o.recordingDuration = [this] { return duration.load(); };
        o.availableStorage = [this] { return freeBytes.load(); };
        launch(platform::DeviceIdiom::Pad, o);
        takeAlerts();
        takeNotices();
    }
    std::string lowSpace(uint64_t bytes) {
        return "Quorvane is recording and there are only " + Utils::formatStorageSpace(bytes) + " of storage space left.";
    }
    std::atomic<bool> recording{true};
    std::atomic<double> duration{10.0};
    std::atomic<uint64_t> freeBytes{5'000'000'000ull};
};

TEST_F(RecordingWarningsTest, BackgroundWhileRecordingRepeatsTheFreeSpaceUntilForeground) {
    const std::string text = "Quorvane is recording. There are " + Utils::formatStorageSpace(5'000'000'000ull) +
                             " of storage space left.";
    platform::Application::shared().enterBackground();
    EXPECT_TRUE(delegate->isInBackground());
    EXPECT_EQ(takeNotices(), std::vector<std::string>{text});
    // The text stays the one scheduled, whatever the free space does meanwhile.
    freeBytes = 4'000'000'000ull;
    advance(60.2, 0.1);
    EXPECT_EQ(takeNotices(), std::vector<std::string>{text});
    advance(60.0, 0.1);
    EXPECT_EQ(takeNotices(), std::vector<std::string>{text});
    platform::Application::shared().enterForeground();
    EXPECT_FALSE(delegate->isInBackground());
    EXPECT_EQ(delegate->lastRecordingWarningTime(), 0.0);
    advance(180.0, 0.5);
    EXPECT_TRUE(takeNotices().empty());
    EXPECT_TRUE(platform::LocalNotifications::shared().scheduledBodies().empty());
}

TEST_F(RecordingWarningsTest, WhatEnteringTheBackgroundPosts) {
    struct Case {
        const char* what;
        bool recording;
        double durationSec;
        uint64_t freeBytes;
        bool repeats;
    };
    const Case cases[] = {
        {"not recording", false, 10, 5'000'000'000ull, false},
        {"free space exactly at the threshold", true, 10, 67108864ull, false},
        {"free space below the threshold", true, 4000, 1'000'000ull, false},
        {"an hour recorded", true, 3600.0, 5'000'000'000ull, false},
        {"ample space, short recording", true, 3599.9, 67108865ull, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        recording = c.recording;
        duration = c.durationSec;
        freeBytes = c.freeBytes;
        platform::Application::shared().enterBackground();
        std::vector<std::string> got = takeNotices();
        std::string want;
        if (!c.recording) want = "";
        else if (c.freeBytes <= 67108864ull) want = lowSpace(c.freeBytes);
        else if (c.durationSec >= 3600.0) want = "Quorvane recording duration: " + NSStringAdditions::stringForTime(c.durationSec, 0);
        else want = "Quorvane is recording. There are " + Utils::formatStorageSpace(c.freeBytes) + " of storage space left.";
        if (want.empty()) EXPECT_TRUE(got.empty());
        else EXPECT_EQ(got, std::vector<std::string>{want});
        advance(61.0, 0.5);
        // Only the free-space warning of a shorter recording repeats.
        EXPECT_EQ(takeNotices().size(), c.repeats ? 1u : 0u);
        platform::Application::shared().enterForeground();
        takeNotices();
    }
}

TEST_F(RecordingWarningsTest, OverflowWarningsAreSpacedByMoreThanSixtySeconds) {
    duration = 3600.0;
    platform::Application::shared().enterBackground();
    ASSERT_EQ(takeNotices().size(), 1u);  // the duration warning on entering
    const std::string text = "Quorvane recording duration: " + NSStringAdditions::stringForTime(3600.0, 0);
    // The mixer's tick asks on a background thread; here the calls come straight.
    delegate->showRecordingOverflowNotification();
    EXPECT_TRUE(takeNotices().empty());
    advance(60.0, 0.5);  // exactly 60 s later: still held back
    delegate->showRecordingOverflowNotification();
    EXPECT_TRUE(takeNotices().empty());
    advance(0.5);
    delegate->showRecordingOverflowNotification();
    EXPECT_EQ(takeNotices(), std::vector<std::string>{text});
    advance(30.0, 0.5);
    delegate->showRecordingOverflowNotification();
    EXPECT_TRUE(takeNotices().empty());
    // Back in the foreground nothing is posted; a new background period starts without spacing.
    platform::Application::shared().enterForeground();
    delegate->showRecordingOverflowNotification();
    EXPECT_TRUE(takeNotices().empty());
    platform::Application::shared().enterBackground();
    EXPECT_EQ(takeNotices(), std::vector<std::string>{text});
}

TEST_F(RecordingWarningsTest, TheInterfaceTickWarnsFromABackgroundThread) {
    freeBytes = 1'000'000ull;
    recording = true;
    platform::Application::shared().enterBackground();
    takeNotices();
    advance(61.0, 0.5);
    // The mixer's "updateMixerUI" tick reaches the delegate, which warns from a thread of its own.
    platform::NotificationCenter::defaultCenter().post("updateMixerUI", delegate->musicMixer());
    // Real time passes for the thread; virtual time stands still meanwhile.
    for (int i = 0; i < 2000; ++i) {
        platform::RunLoop::main().runUntilIdle();
        std::lock_guard lock(mutex);
        if (!notices.empty()) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    EXPECT_EQ(takeNotices(), std::vector<std::string>{lowSpace(1'000'000ull)});
}
