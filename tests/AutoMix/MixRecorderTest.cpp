// Mix recording on the offline backend: what lands in the file, when, under which name, and what
// standard readers make of it.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <thread>
#include <vector>

#include "AudioUtils/MixRecorder.h"
#include "AudioUtils/MusicMixer.h"
#include "Support/UserData.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/support/TestSupport.h"

namespace {

std::atomic<uint32_t> gSourceFrame{0};

platform::Date localDate(int y, int mo, int d, int h, int mi, int s) {
    struct tm t {};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    t.tm_sec = s;
    t.tm_isdst = -1;
    return platform::Date::fromUnixTime(double(mktime(&t)));
}

class MixRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Recordings of its own: the names a case expects depend on the recordings already there.
        formerDocuments_ = platform::paths::documentsFolder();
        platform::paths::setDocumentsFolder(docs_.path());
        clock_ = std::make_shared<platform::VirtualClock>(1'000'000'000ull, localDate(2011, 2, 3, 9, 5, 7));
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
        auto& nc = platform::NotificationCenter::defaultCenter();
        nc.addObserver(this, "mixerRecordStarted", nullptr, [this](const platform::Notification&) { ++started_; });
        nc.addObserver(this, "mixerRecordEnded", nullptr, [this](const platform::Notification&) { ++ended_; });

        ChannelOptions decks;
        decks.startThreads = false;
        MusicMixer::Options o = decktest::offlineMixerOptions(backend_, decks);
        // A ramp that differs on every frame, so a shifted or dropped block shows.
        o.testBusSource = [](uint32_t bus, uint32_t frames, int16_t* out) {
            for (uint32_t i = 0; i < frames; ++i) {
                uint32_t f = gSourceFrame.load(std::memory_order_relaxed) + (bus == 0 ? i : 0);
                out[2 * i] = bus == 0 ? int16_t((f * 7) % 20000 - 10000) : 0;
                out[2 * i + 1] = bus == 0 ? int16_t((f * 13) % 16000 - 8000) : 0;
            }
            if (bus == 0) gSourceFrame.fetch_add(frames, std::memory_order_relaxed);
        };
        mixer_ = MusicMixer::create(std::move(o));
        recorder_ = MixRecorder::create(mixer_);
        mixer_->initializeAudio();
        ASSERT_TRUE(mixer_->initialized());
    }
    void TearDown() override {
        recorder_.reset();
        mixer_.reset();
        platform::NotificationCenter::defaultCenter().removeObserver(this);
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
        platform::paths::setDocumentsFolder(formerDocuments_);
    }

    // Renders one cycle and lets the main thread serve what became due.
    std::vector<int16_t> cycle(uint32_t frames) {
        std::vector<int16_t> out(size_t(frames) * 2);
        EXPECT_EQ(backend_->pull(frames, frames, out.data()), frames);
        platform::RunLoop::main().runUntilIdle();
        return out;
    }

    qvtest::TempDir docs_;
    std::string formerDocuments_;
    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    std::shared_ptr<MixRecorder> recorder_;
    int started_ = 0, ended_ = 0;
};

TEST_F(MixRecorderTest, NameCarriesTheStartSecondAndAVSecondStartInThatSecondGetsASuffix) {
    std::string expected = UserData::productName() + ".mix.20110203_090507.wav";
    EXPECT_EQ(MixRecorder::mixFileNameForDate(platform::Date::now()), expected);

    // Each recording holds audio (one that holds none is not kept).
    auto record = [this] {
        ASSERT_TRUE(recorder_->startRecordingMix());
        while (!recorder_->isRecording()) cycle(441);
        cycle(441);
        recorder_->stopRecordingMix();
    };
    record();
    record();
    auto names = recorder_->recordedMixFileNames();
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names[0], expected);
    EXPECT_EQ(names[1], UserData::productName() + ".mix.20110203_090507-2.wav");
    std::string folder = platform::paths::documentsFolder();
    EXPECT_TRUE(platform::files::exists(platform::paths::append(folder, names[0])));
    EXPECT_TRUE(platform::files::exists(platform::paths::append(folder, names[1])));
}

TEST_F(MixRecorderTest, FileHoldsTheRenderedMixFromTheDelayedResumeOnward) {
    ASSERT_TRUE(recorder_->startRecordingMix());
    std::string path = recorder_->currentFilePath();
    std::vector<int16_t> expected;
    int cyclesBefore = 0;
    // Cycles of 441 frames are 10 ms each: the resume falls due after 0.3 s of audio.
    while (!recorder_->isRecording()) {
        cycle(441);
        ASSERT_LT(++cyclesBefore, 100);
    }
    EXPECT_GE(cyclesBefore, 29);
    EXPECT_LE(cyclesBefore, 31);
    EXPECT_EQ(started_, 1);
    for (int i = 0; i < 100; ++i) {
        auto out = cycle(441);
        expected.insert(expected.end(), out.begin(), out.end());
    }
    EXPECT_DOUBLE_EQ(recorder_->currentRecordingDuration(), 1.0);
    recorder_->stopRecordingMix();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(ended_, 1);
    EXPECT_FALSE(recorder_->hasFile());

    std::ifstream in(path, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_EQ(bytes.size(), 44 + expected.size() * 2);
    std::vector<int16_t> data(expected.size());
    std::memcpy(data.data(), bytes.data() + 44, bytes.size() - 44);
    EXPECT_EQ(data, expected);

    std::string out;
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 -c \"import wave,sys; w=wave.open(sys.argv[1]); "
                                 "print(w.getnchannels(), w.getsampwidth()*8, w.getframerate(), w.getnframes())\" '" +
                                     path + "'",
                                 &out),
              0);
    EXPECT_EQ(out, "2 16 44100 44100\n");
    if (qvtest::haveProgram("soxi")) {
        ASSERT_EQ(qvtest::runCommand("soxi -c '" + path + "'; soxi -b '" + path + "'; soxi -r '" + path + "'; soxi -s '" + path + "'", &out), 0);
        EXPECT_EQ(out, "2\n16\n44100\n44100\n");
    }
}

// A stop before the delayed resume: nothing was recorded, so no file is kept and no name listed.
TEST_F(MixRecorderTest, StopBeforeTheResumeStartsNothingAndKeepsNoFile) {
    ASSERT_TRUE(recorder_->startRecordingMix());
    const std::string path = recorder_->currentFilePath();
    ASSERT_TRUE(platform::files::exists(path));
    cycle(4410);  // 0.1 s
    testing::internal::CaptureStderr();
    recorder_->stopRecordingMix();
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("no mix recorded"), std::string::npos) << log;
    EXPECT_FALSE(platform::files::exists(path));
    EXPECT_TRUE(recorder_->recordedMixFileNames().empty());
    for (int i = 0; i < 10; ++i) cycle(4410);
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_EQ(started_, 0);
    EXPECT_EQ(ended_, 0);
    EXPECT_EQ(recorder_->recordedFrames(), 0u);
    // Stopping again, without a file, posts nothing either.
    recorder_->stopRecordingMix();
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(ended_, 0);
}

TEST_F(MixRecorderTest, FileThatCannotBeCreatedLeavesTheMixerNotRecording) {
    testing::internal::CaptureStderr();
    EXPECT_FALSE(recorder_->startRecordingMixToFileNamed("no-such-folder/x.wav"));
    std::string log = testing::internal::GetCapturedStderr();
    // The status in words, not as a bare number.
    EXPECT_NE(log.find("no-such-folder/x.wav: !crt (the file could not be created)"), std::string::npos) << log;
    for (int i = 0; i < 40; ++i) cycle(441);
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_FALSE(recorder_->hasFile());
    EXPECT_EQ(started_, 0);
}

// The process must end at once (LastSaves.h): another thread closes the file while the render
// thread goes on. The file holds exactly the frames rendered before the close under a header that
// counts them; rendering after it adds nothing, and no recording starts afterwards.
TEST_F(MixRecorderTest, ClosedForTheExitFromAnotherThreadTheHeaderCountsTheData) {
    ASSERT_TRUE(recorder_->startRecordingMix());
    std::string path = recorder_->currentFilePath();
    while (!recorder_->isRecording()) cycle(441);
    for (int i = 0; i < 50; ++i) cycle(441);
    uint64_t frames = recorder_->recordedFrames();
    EXPECT_EQ(frames, 50u * 441u);
    std::thread([this] { recorder_->closeForExit(); }).join();
    for (int i = 0; i < 20; ++i) cycle(441);
    EXPECT_FALSE(recorder_->hasFile());
    EXPECT_FALSE(recorder_->isRecording());
    EXPECT_FALSE(recorder_->startRecordingMix());

    std::string out;
    ASSERT_EQ(qvtest::runCommand("/usr/bin/python3 -c \"import wave,sys,os; w=wave.open(sys.argv[1]); "
                                 "print(w.getnframes(), (os.path.getsize(sys.argv[1]) - 44) // 4)\" '" + path + "'",
                                 &out),
              0)
        << out;
    EXPECT_EQ(out, std::to_string(frames) + " " + std::to_string(frames) + "\n");
}

}  // namespace
