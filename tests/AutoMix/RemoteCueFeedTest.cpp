// The remote-cue feed against a fake headphones link, driven by hand on the test thread.
#include <gtest/gtest.h>

#include <vector>

#include "AudioUtils/Channel.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/RemoteCueFeed.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"

namespace {

// Keeps only the length and date of each block, because the cases judge timing and routing and not
// sample values. A case plays the part of the remote side by flipping connected between two calls
// into the feed.
class FakeHeadphones : public Headphones {
public:
    bool connected = true;
    struct Block {
        uint32_t frames;
        double date;
    };
    std::vector<Block> blocks;
    int resets = 0;
    bool connectedToHeadphones() const override { return connected; }
    void sendAudio(const short*, uint32_t frames, double startDate, const StreamFormat& f) override {
        EXPECT_EQ(f.sampleRate, 44100.0);
        blocks.push_back({frames, startDate});
    }
    void sendResetAudioQueue() override { ++resets; }
    void disconnectFromRemoteHeadphones() override { connected = false; }
};

// Both decks play on an offline backend under a virtual clock. The feed asks a callback for its
// link, so it meets the same FakeHeadphones each time, and a case can change the link's state
// without rebuilding the feed.
class RemoteCueFeedTest : public ::testing::Test {
protected:
    void SetUp() override {
        decktest::installProviderFactory();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
        MusicMixer::Options o = decktest::offlineMixerOptions(backend_, decktest::inlineOptions());
        mixer_ = MusicMixer::create(std::move(o));
        mixer_->initializeAudio();
        ASSERT_TRUE(mixer_->initialized());
        // The callback hands out the address of a member, so the feed must not outlive link_.
        // Declaring feed_ after link_ and resetting it first in TearDown both keep that order.
        feed_ = std::make_unique<RemoteCueFeed>(mixer_, [this] { return &link_; });
        for (int i = 0; i < 2; ++i) {
            Channel* deck = mixer_->getChannel(i);
            // Sixty seconds are 2,646,000 frames, far more than the longest case asks for, so
            // neither deck reaches its end.
            deck->loadMediaItem(decktest::syntheticItem(int64_t(60.0 * 44100), "Deck " + std::to_string(i)));
            deck->play(true);
        }
        // Audio is rendered before the case begins, so the feed is first called on a mixer that
        // has already run with both decks started.
        backend_->pull(8192, 512);
    }
    void TearDown() override {
        // The feed was built on the mixer and goes first. The main loop is drained while the
        // virtual clock is still installed, so work left over from this case does not run in the
        // next one.
        feed_.reset();
        mixer_->stopMixer();
        mixer_.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    FakeHeadphones link_;
    std::unique_ptr<RemoteCueFeed> feed_;
};

TEST_F(RemoteCueFeedTest, CuesTheFadedOutDeckInDatedBlocksAndResetsOncePerSwitch) {
    Channel* a = mixer_->getChannel(0);
    Channel* b = mixer_->getChannel(1);
    mixer_->setFaderPosition(0.5f);
    feed_->processFrames(10000);
    ASSERT_FALSE(link_.blocks.empty());
    uint32_t total = 0;
    for (size_t i = 0; i < link_.blocks.size(); ++i) {
        EXPECT_LE(link_.blocks[i].frames, RemoteCueFeed::kBlockFrames);
        if (i > 0) {
            // Blocks must follow each other without gap or overlap: the next date is the previous
            // one plus that block's own length. After 441 frames, for example, it lies 0.01 s
            // later.
            EXPECT_NEAR(link_.blocks[i].date - link_.blocks[i - 1].date, link_.blocks[i - 1].frames / 44100.0, 1e-6);
        }
        total += link_.blocks[i].frames;
    }
    EXPECT_LE(total, 10000u);
    // At exactly 0.5 deck 0 is cued, and at 0.49 below it is deck 1, so the middle position
    // belongs to deck 0's side of the switch.
    EXPECT_TRUE(a->cueingOnHeadphones());
    EXPECT_FALSE(b->cueingOnHeadphones());
    EXPECT_EQ(link_.resets, 0);

    mixer_->setFaderPosition(0.49f);
    link_.blocks.clear();
    feed_->processFrames(4096);
    feed_->processFrames(4096);
    // Two calls follow the fader move but only one reset is allowed: it belongs to the change of
    // deck, not to each call. Starting the first cue needed none, as the check for zero above
    // shows.
    EXPECT_EQ(link_.resets, 1);
    EXPECT_FALSE(a->cueingOnHeadphones());
    EXPECT_TRUE(b->cueingOnHeadphones());
    EXPECT_FALSE(link_.blocks.empty());
}

TEST_F(RemoteCueFeedTest, NothingIsSentWithoutAConnection) {
    mixer_->setFaderPosition(0.5f);
    feed_->processFrames(4096);
    // The cue is first established with the link up; otherwise the false expected at the end could
    // simply mean that no deck had ever been cued.
    ASSERT_TRUE(mixer_->getChannel(0)->cueingOnHeadphones());
    link_.connected = false;
    link_.blocks.clear();
    feed_->processFrames(4096);
    EXPECT_TRUE(link_.blocks.empty());
    EXPECT_FALSE(mixer_->getChannel(0)->cueingOnHeadphones());
    EXPECT_FALSE(mixer_->getChannel(1)->cueingOnHeadphones());
}

}  // namespace
