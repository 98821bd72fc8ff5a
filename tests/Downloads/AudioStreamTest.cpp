// Previews: fetched once into the temporary folder and reused while larger than 204800 bytes;
// stop ends a running fetch so a stream let go never plays later; a failed fetch is an error.
#include <gtest/gtest.h>

#include "Networking/AudioStream.h"
#include "Support/Utils.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Downloads/DownloadsTestSupport.h"
#include "tests/Downloads/FakePreviewPlayer.h"

namespace {

class Events : public AudioStreamDelegate {
public:
    void playbackStarted() override { names.push_back("started"); }
    void playbackStopped() override { names.push_back("stopped"); }
    void playbackEnded() override { names.push_back("ended"); }
    void playbackError() override { names.push_back("error"); }
    void buffering(float fraction) override { lastBuffering = fraction; }
    std::vector<std::string> names;
    float lastBuffering = -1;
};

class AudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!service.running()) GTEST_SKIP() << "python3 fixture server did not start";
        events = std::make_shared<Events>();
    }
    AudioStreamPtr stream(const std::string& rel, const std::string& fileName) {
        auto s = AudioStream::init(service.server().baseUrl() + rel, 30.0f, fileName);
        s->setDelegate(events);
        return s;
    }
    bool waitFor(const std::string& name) {
        return qvtest::runMainUntil(
            [&] { return std::find(events->names.begin(), events->names.end(), name) != events->names.end(); }, 30.0);
    }
    dltest::Service service;
    dltest::FakeNetwork network;
    dltest::FakePlayers players;
    std::shared_ptr<Events> events;
};

TEST_F(AudioStreamTest, AFetchedPreviewIsReusedOnlyWhenLargerThanTheLimit) {
    struct Case {
        size_t bytes;
        size_t fetchesForTwoPlays;
    } cases[] = {{204801, 1}, {204800, 2}, {1000, 2}};
    for (const auto& c : cases) {
        std::string name = "p" + std::to_string(c.bytes) + "-" + platform::newUuid().substr(0, 6) + ".wav";
        service.put("pv/" + name, std::string(c.bytes, 'x'));
        for (int i = 0; i < 2; ++i) {
            events->names.clear();
            auto s = stream("pv/" + name, name);
            s->play();
            ASSERT_TRUE(waitFor("started")) << c.bytes;
            EXPECT_TRUE(s->isPlaying());
            s->stop();
        }
        EXPECT_EQ(service.countRequests("/pv/" + name), c.fetchesForTwoPlays) << c.bytes;
        EXPECT_FALSE(platform::files::exists(platform::paths::append(Utils::getTempDirPath(), name + ".part")));
    }
}

TEST_F(AudioStreamTest, StopEndsARunningFetch) {
    // A fetch that sends part of its body and then stalls.
    auto s = stream("stall?send=1000&claim=500000&seconds=5", "stalled.wav");
    s->play();
    ASSERT_TRUE(qvtest::runMainUntil([&] { return s->isFetching() && events->lastBuffering > 0; }, 10.0));
    s->stop();
    EXPECT_FALSE(s->isFetching());
    ASSERT_TRUE(waitFor("stopped"));
    qvtest::runMainUntil([] { return false; }, 0.3);
    EXPECT_EQ(events->names, (std::vector<std::string>{"stopped"}));
    EXPECT_EQ(players.log().plays, 0);
    std::string file = platform::paths::append(Utils::getTempDirPath(), "stalled.wav");
    EXPECT_FALSE(platform::files::exists(file));
    EXPECT_FALSE(platform::files::exists(file + ".part"));
}

TEST_F(AudioStreamTest, FetchFailuresAndNoNetworkGiveNoPlayback) {
    dltest::AlertRecorder alerts;
    auto missing = stream("pv/none.wav", "none-" + platform::newUuid() + ".wav");
    missing->play();
    ASSERT_TRUE(waitFor("error"));
    EXPECT_EQ(players.log().plays, 0);

    network.set(0, 0);
    events->names.clear();
    auto offline = stream("pv/none.wav", "off-" + platform::newUuid() + ".wav");
    offline->play();
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].first, "No Internet Connection");
    network.set(2, 0);
    offline->play();
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(alerts.alerts.size(), 2u);
    EXPECT_EQ(alerts.alerts[1], std::make_pair(std::string("Cannot Connect to server"), std::string("Music server is down. Please try again later")));
    EXPECT_TRUE(events->names.empty());
}

TEST_F(AudioStreamTest, TheDefaultPlayerEndsAfterTheFilesLength) {
    AudioStream::setPlayerFactory(nullptr);
    service.putWav("pv/tone.wav", 44100, 0.3);
    // Bigger than the reuse limit is not needed: the first play always fetches.
    auto s = stream("pv/tone.wav", "tone-" + platform::newUuid() + ".wav");
    s->play();
    ASSERT_TRUE(waitFor("started"));
    ASSERT_TRUE(waitFor("ended"));
    EXPECT_DOUBLE_EQ(s->progressValue(), 1.0);
    EXPECT_FALSE(s->isPlaying());
}

}  // namespace
