// Previews: fetched once into the temporary folder and reused while larger than 204800 bytes;
// stop ends a running fetch so a stream let go never plays later; a failed fetch is an error.
#include <gtest/gtest.h>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "Networking/AudioStream.h"
#include "platform/audio/AudioSession.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Deck/fakes/FakeAppServices.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "Support/Utils.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Downloads/DownloadsTestSupport.h"
#include "tests/Downloads/FakePreviewPlayer.h"

namespace {

// Runs AudioStream against a local HTTP service and checks what its delegate hears, which files
// stay in the temporary folder and how often a player was started. Events stores the playback
// callbacks by name in arrival order, and the tests pump the main run loop until a name appears or
// the loop is idle. The fixture supplies the service, network state, fake players and a fresh
// Events for each test. The last test does without the fixture and joins a stream to a mixer whose
// decks are playing.
class Events : public AudioStreamDelegate {
public:
    void playbackStarted() override { names.push_back("started"); }
    void playbackStopped() override { names.push_back("stopped"); }
    void playbackEnded() override { names.push_back("ended"); }
    void playbackError() override { names.push_back("error"); }
    // Kept out of names, so progress reports cannot disturb the exact list comparisons. The
    // initial -1 lets a test tell "no report yet" from real progress.
    void buffering(float fraction) override { lastBuffering = fraction; }
    std::vector<std::string> names;
    float lastBuffering = -1;
};

class AudioStreamTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The skip returns from SetUp and keeps the test body from running, so no test sees a null
        // events.
        if (!service.running()) GTEST_SKIP() << "python3 fixture server did not start";
        events = std::make_shared<Events>();
    }
    AudioStreamPtr stream(const std::string& rel, const std::string& fileName) {
        auto s = AudioStream::init(service.server().baseUrl() + rel, 30.0f, fileName);
        s->setDelegate(events);
        return s;
    }
    // Succeeds at once if the name is already in the list, so clear names before waiting for a
    // second event of the same kind.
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
    // 204801 bytes is one over the limit, so the second play sends no request. Exactly 204800 is
    // not larger, so both plays fetch.
    for (const auto& c : cases) {
        // The random part keeps a file left by an earlier run from serving the first play, which
        // would lower the request count.
        std::string name = "p" + std::to_string(c.bytes) + "-" + platform::newUuid().substr(0, 6) + ".wav";
        service.put("pv/" + name, std::string(c.bytes, 'x'));
        for (int i = 0; i < 2; ++i) {
            events->names.clear();
            // A new stream for each round, so reuse can only come from the file on disk and not
            // from state in the object.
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
    // Waits until part of the body has arrived, so stop interrupts a transfer in progress: 1000 of
    // the claimed 500000 bytes.
    ASSERT_TRUE(qvtest::runMainUntil([&] { return s->isFetching() && events->lastBuffering > 0; }, 10.0));
    s->stop();
    EXPECT_FALSE(s->isFetching());
    ASSERT_TRUE(waitFor("stopped"));
    // The condition is never true, so this pumps the loop for the full 0.3 seconds and gives a
    // late callback time to show up.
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
    // The recorder has been listening since before the failed fetch, so a count of one also shows
    // that the failure raised no alert.
    ASSERT_EQ(alerts.alerts.size(), 1u);
    EXPECT_EQ(alerts.alerts[0].first, "No Internet Connection");
    network.set(2, 0);
    offline->play();
    platform::RunLoop::main().runUntilIdle();
    ASSERT_EQ(alerts.alerts.size(), 2u);
    EXPECT_EQ(alerts.alerts[1], std::make_pair(std::string("Downloads Service Not Reachable"), Utils::serviceUnreachableMessage()));
    // A play refused for lack of network is told by alert only; the delegate gets no error
    // callback.
    EXPECT_TRUE(events->names.empty());
}

TEST_F(AudioStreamTest, TheDefaultPlayerEndsAfterTheFilesLength) {
    // Replaces the fixture's fake factory, so this test runs on the default player.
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

TEST(AudioStreamDecksTest, StartingAPreviewStopsBothDecksAndTheSamplePlayer) {
    dltest::FakePlayers players;
    decktest::installProviderFactory();
    auto clock = std::make_shared<platform::VirtualClock>();
    platform::Clock::setShared(clock);
    platform::AudioSession::shared().resetForTesting();
    std::shared_ptr<platform::OfflineAudioBackend> backend;
    MusicMixerPtr mixer = MusicMixer::create(decktest::offlineMixerOptions(backend, decktest::inlineOptions()));
    // The delegate is built on the mixer's raw pointer, so it must be cleared before the mixer is
    // released.
    AppServices::setAppDelegate(std::make_shared<FakeAppServices>(mixer.get()));
    mixer->initializeAudio();
    ASSERT_TRUE(mixer->initialized());
    for (int deck = 0; deck < 2; ++deck) {
        mixer->getChannel(deck)->loadMediaItem(decktest::syntheticItem(int64_t(10.0 * 44100), "Deck"));
        mixer->getChannel(deck)->play(true);
        // Without this, the later check that the decks are silent could pass on decks that never
        // played.
        ASSERT_TRUE(mixer->getChannel(deck)->isPlaying());
    }
    // A preview fetched earlier plays without a fetch.
    std::string name = "decks-" + platform::newUuid() + ".wav";
    // 300000 bytes is above the 204800 limit, so the file counts as already fetched.
    ASSERT_TRUE(platform::files::writeAtomically(platform::paths::append(Utils::getTempDirPath(), name),
                                                 std::string_view(std::string(300000, 'p'))));
    auto events = std::make_shared<Events>();
    auto s = AudioStream::init("http://127.0.0.1:1/unused", 30.0f, name);
    s->setDelegate(events);
    s->play();
    // Checked before the run loop is pumped: the channels must have stopped by the time play
    // returns. Index 2 lies past the two decks.
    for (int ch = 0; ch < 3; ++ch)
        if (Channel* c = mixer->getChannel(ch)) { EXPECT_FALSE(c->isPlaying()) << ch; }
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(events->names, (std::vector<std::string>{"started"}));
    EXPECT_EQ(players.log().plays, 1);
    s->stop();
    mixer->stopMixer();
    platform::RunLoop::main().runUntilIdle();
    // Teardown runs from user to used: delegate, then mixer, then the shared virtual clock, which
    // would otherwise leak into later tests.
    AppServices::setAppDelegate(nullptr);
    mixer.reset();
    platform::Clock::setShared(nullptr);
}

}  // namespace
