// The remote-cue feed follows the headphones link's connection: started on connect, stopped on
// disconnect, told by "headphoneStatusUpdated" on the main thread.
#include <gtest/gtest.h>

#include <atomic>

#include "App/RemoteCueStarter.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "Support/Utils.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/support/TestSupport.h"

namespace {

// Stands in for the headphones link: a test sets the connection state by hand and counts the audio
// blocks that arrive. Both fields are atomic because sendAudio runs on the cue thread while the
// test thread reads the count.
class FakeHeadphones : public Headphones {
public:
    std::atomic<bool> connected{false};
    std::atomic<int> blocks{0};
    bool connectedToHeadphones() const override { return connected; }
    void sendAudio(const short*, uint32_t, double, const StreamFormat&) override { ++blocks; }
    void sendResetAudioQueue() override {}
    void disconnectFromRemoteHeadphones() override { connected = false; }
};

// Two playing decks on a mixer without a sound device: audio is rendered only when a test pulls it
// from backend_. Each test makes its starter as a local, so it is gone before TearDown stops and
// releases the mixer.
class RemoteCueStarterTest : public ::testing::Test {
protected:
    void SetUp() override {
        decktest::installProviderFactory();
        platform::AudioSession::shared().resetForTesting();
        MusicMixer::Options o = decktest::offlineMixerOptions(backend_, decktest::inlineOptions());
        mixer_ = MusicMixer::create(std::move(o));
        mixer_->initializeAudio();
        ASSERT_TRUE(mixer_->initialized());
        for (int i = 0; i < 2; ++i) {
            Channel* deck = mixer_->getChannel(i);
            // 60 s at 44100 per second gives a length of 2,646,000.
            deck->loadMediaItem(decktest::syntheticItem(int64_t(60.0 * 44100), "Deck " + std::to_string(i)));
            deck->play(true);
        }
        mixer_->setFaderPosition(0.0f);  // deck B is faded out: it is the one cued
    }
    void TearDown() override {
        mixer_->stopMixer();
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
    }
    // Draining the main run loop here lets the starter's handler finish before this returns, so a
    // test can check feedRunning() on the next line.
    void announce() {
        Utils::sendNotification(RemoteCueStarter::kHeadphoneStatusUpdated, nullptr);
        platform::RunLoop::main().runUntilIdle();
    }

    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    FakeHeadphones link_;
};

TEST_F(RemoteCueStarterTest, TheFeedRunsWhileTheLinkIsConnected) {
    RemoteCueStarter starter(mixer_, [this] { return &link_; });
    EXPECT_FALSE(starter.feedRunning());
    backend_->pull(16384, 512);
    EXPECT_EQ(link_.blocks.load(), 0);

    link_.connected = true;
    EXPECT_FALSE(starter.feedRunning()) << "nothing changes before the link announces it";
    announce();
    ASSERT_TRUE(starter.feedRunning());
    // The cue thread sends the faded-out deck's audio as the mix renders.
    EXPECT_TRUE(qvtest::runMainUntil([&] {
        // The condition itself drives the mix: without this pull nothing would be rendered for the
        // cue thread to send, and the wait would run out its 30 s.
        backend_->pull(4096, 512);
        return link_.blocks.load() > 0;
    }, 30.0));

    link_.connected = false;
    announce();
    EXPECT_FALSE(starter.feedRunning());
    // Read after the stop, so blocks sent while connected are already in it; the check is for no
    // growth, not for zero.
    int sent = link_.blocks.load();
    backend_->pull(16384, 512);
    EXPECT_EQ(link_.blocks.load(), sent) << "a stopped feed sends nothing";

    announce();  // a repeated announcement changes nothing
    EXPECT_FALSE(starter.feedRunning());
}

// No announcement comes before the check, so the constructor itself has to look at the link's
// state.
TEST_F(RemoteCueStarterTest, ALinkConnectedAtStartStartsTheFeedAtOnce) {
    link_.connected = true;
    {
        RemoteCueStarter starter(mixer_, [this] { return &link_; });
        EXPECT_TRUE(starter.feedRunning());
    }
    // Gone with the starter: a later announcement reaches nobody.
    announce();
}

}  // namespace
