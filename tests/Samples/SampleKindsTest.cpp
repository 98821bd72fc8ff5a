// The three kinds of sample on the mixer's sample player, on the offline backend and the virtual
// clock: the mixer's own channels (without read threads) play synthetic tracks, the test renders
// and lets the mixer's threads and the main run loop deliver the player's reports.
#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "AudioUtils/AppServices.h"
#include "AudioUtils/Channel.h"
#include "AudioUtils/Headphones.h"
#include "AudioUtils/MixSample.h"
#include "AudioUtils/MusicMixer.h"
#include "AudioUtils/RewindEffect.h"
#include "AudioUtils/SimpleSample.h"
#include "Library/MediaItem.h"
#include "platform/audio/AudioSession.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/support/TestSupport.h"
#include "tests/Mixer/OfflineMixerOptions.h"
#include "tests/Deck/fakes/FakeAppServices.h"
#include "tests/audio/RenderAllocationHook.h"

namespace {

// An effect track whose file does not exist: the player cannot open it.
MediaItemPtr missingEffect() {
    auto item = MediaItem::init();
    item->setFileName(std::string("no_such_effect"));
    item->setFileType(std::string("m4a"));
    item->setTitle(std::string("Missing"));
    return item;
}

class SampleKindsTest : public ::testing::Test {
protected:
    void SetUp() override {
        decktest::installProviderFactory();
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        platform::AudioSession::shared().resetForTesting();
        for (int i = 0; i < 3; ++i)
            tracks_.push_back(decktest::syntheticItem(int64_t(20.0 * 44100), "Track " + std::to_string(i + 1)));
        MusicMixer::Options o = decktest::offlineMixerOptions(backend_, decktest::inlineOptions());
        // The library's next track for a deck: track 3.
        o.skipMediaItem = [this](int channel, int delta) {
            nextTrackLoads_.push_back({channel, delta});
            mixer_->getChannel(channel)->loadMediaItem(tracks_[2]);
        };
        mixer_ = MusicMixer::create(std::move(o));
        AppServices::setAppDelegate(std::make_shared<FakeAppServices>(mixer_.get()));
        mixer_->initializeAudio();
        ASSERT_TRUE(mixer_->initialized());
        a_ = mixer_->getChannel(0);
        b_ = mixer_->getChannel(1);
        player_ = mixer_->getChannel(2);
        a_->loadMediaItem(tracks_[0]);
        b_->loadMediaItem(tracks_[1]);
        mixer_->setFaderPosition(0.0f);
        a_->setPlaybackPositionPercent(0.5);
        a_->play(true);
        effect_ = decktest::syntheticItem(22050, "Effect");  // 0.5 s
    }
    void TearDown() override {
        if (mixer_) mixer_->stopMixer();
        platform::RunLoop::main().runUntilIdle();
        AppServices::setAppDelegate(nullptr);
        mixer_.reset();
        platform::Clock::setShared(nullptr);
        Sample::setMixInProgress(false);
    }
    // Lets the mixer's threads and the main thread finish what the last cycles started.
    void settle() { decktest::settleMixerThreads(*mixer_); }
    // Renders 2048-frame cycles until done() holds, for at most `seconds` of audio.
    template <class Pred>
    bool renderUntil(Pred done, double seconds = 5.0) {
        for (int i = 0; i < int(seconds * 44100 / 2048) + 1; ++i) {
            if (done()) return true;
            if (backend_->pull(2048, 2048) != 2048u) return false;
            settle();
        }
        return done();
    }
    void render(double seconds) {
        renderUntil([] { return false; }, seconds);
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    std::shared_ptr<platform::OfflineAudioBackend> backend_;
    MusicMixerPtr mixer_;
    Channel* a_ = nullptr;
    Channel* b_ = nullptr;
    Channel* player_ = nullptr;
    std::vector<MediaItemPtr> tracks_;
    MediaItemPtr effect_;
    std::vector<std::pair<int, int>> nextTrackLoads_;
};

TEST_F(SampleKindsTest, MixSampleFromDeckAWithTheLoadFlagEndsOnDeckB) {
    ASSERT_TRUE(qvtest::renderAllocationHookInstalled());
    qvtest::RenderAllocationCounter allocations;
    auto mix = MixSample::init(effect_, "Spinback and mix (short)");
    mix->measureAudiblePart();  // ahead, as auto-mix does: started on the caller's thread
    mix->setSourceChannelLoadNextTrackOnDone(true);
    mix->start();
    EXPECT_TRUE(mixer_->mixSampleInProgress());
    EXPECT_TRUE(Sample::isMixInProgress());
    // Deck A is heard until the player starts the effect, and stops as it does (the player's
    // loader may have started it already).
    EXPECT_TRUE(a_->playing() || mix->isPlaying());
    EXPECT_EQ(player_->mediaItem(), effect_);

    ASSERT_TRUE(renderUntil([&] { return mix->isPlaying(); }, 1.0));
    EXPECT_TRUE(player_->playing());
    // Deck A fades out under the effect's start and stops once the fade is rendered.
    EXPECT_TRUE(renderUntil([&] { return !a_->playing(); }, 0.1));
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.0f);
    ASSERT_TRUE(renderUntil([&] { return !mix->running(); }, 3.0));

    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b_->playing());
    EXPECT_FALSE(a_->playing());
    EXPECT_EQ(a_->mediaItem(), tracks_[2]);
    EXPECT_EQ(nextTrackLoads_, (std::vector<std::pair<int, int>>{{0, 1}}));
    EXPECT_FALSE(mixer_->mixSampleInProgress());
    EXPECT_FALSE(Sample::isMixInProgress());
    EXPECT_FALSE(mix->isPlaying());
    EXPECT_FALSE(mix->sourceChannelLoadNextTrackOnDone());
    EXPECT_TRUE(player_->delegates().empty());
    // Deck B came in over the effect's last moments, which then play out.
    render(0.2);
    EXPECT_FALSE(player_->playing());
    EXPECT_EQ(allocations.allocations(), 0u);
}

// An effect whose file begins with a silence (0.1 s of its 0.5 s): the player starts it where
// its sound begins, and deck A is heard until the player does, so not one rendered frame from
// the start of the transition to the effect's sound is silence.
TEST_F(SampleKindsTest, MixSamplePlaysFromTheEffectsFirstSoundRightAfterTheSourceDeck) {
    auto effect = decktest::syntheticItem(22050, "Effect");
    effect->setFileName("synthetic-22050-lead4410");
    auto mix = MixSample::init(effect, "Spinback and mix (short)");
    EXPECT_NEAR(mix->audibleStartPosition(), 0.2, 1e-9);
    mix->start();
    std::vector<int16_t> out(2 * 2048);
    int cycles = 0, silentFrames = 0, afterStart = 0;
    while (cycles < 40 && afterStart < 3) {
        ASSERT_EQ(backend_->pull(2048, 2048, out.data()), 2048u);
        settle();
        ++cycles;
        for (size_t f = 0; f < 2048; ++f) silentFrames += out[2 * f] == 0 && out[2 * f + 1] == 0;
        if (mix->isPlaying()) ++afterStart;
    }
    ASSERT_EQ(afterStart, 3) << "the effect never started";
    EXPECT_EQ(silentFrames, 0) << "in " << cycles << " cycles";
    EXPECT_FALSE(a_->playing());
    EXPECT_TRUE(player_->playing());
}

// A transition sample not measured yet, started from the lists (the main thread): the main thread
// neither reads the effect's file nor waits for a measuring under way; the mixer's work thread
// (held here until the start has returned) measures it and starts it.
TEST_F(SampleKindsTest, AMixSampleNotMeasuredYetIsStartedOnTheMixersWorkThread) {
    auto mix = MixSample::init(effect_, "Drum roll mix");
    qvtest::HeldThread held([&](auto call) { mixer_->audioTimersThread().perform(std::move(call)); });
    mix->start();
    EXPECT_FALSE(mix->audiblePartMeasured()) << "the caller read the effect's file";
    EXPECT_FALSE(mixer_->mixSampleInProgress());
    EXPECT_EQ(player_->mediaItem(), nullptr);
    held.release();
    settle();
    EXPECT_TRUE(mix->audiblePartMeasured());
    EXPECT_TRUE(mixer_->mixSampleInProgress());
    EXPECT_EQ(player_->mediaItem(), effect_);
    ASSERT_TRUE(renderUntil([&] { return !mix->running(); }, 3.0));
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b_->playing());
}

TEST_F(SampleKindsTest, MixSampleFromDeckBWithoutTheFlagLeavesBsTrack) {
    mixer_->setFaderPosition(1.0f);
    b_->play(true);
    auto mix = MixSample::init(effect_, "Drum roll mix");
    mix->measureAudiblePart();
    mix->setSourceChannelNumber(1);
    mix->start();
    EXPECT_TRUE(b_->playing() || mix->isPlaying());  // heard until the player starts the effect
    ASSERT_TRUE(renderUntil([&] { return mix->isPlaying(); }, 1.0));
    EXPECT_TRUE(renderUntil([&] { return !b_->playing(); }, 0.1)) << "faded out, then stopped";
    ASSERT_TRUE(renderUntil([&] { return !mix->running(); }, 3.0));
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.0f);
    EXPECT_TRUE(a_->playing());
    EXPECT_FALSE(b_->playing());
    EXPECT_EQ(b_->mediaItem(), tracks_[1]);
    EXPECT_TRUE(nextTrackLoads_.empty());
}

TEST_F(SampleKindsTest, RewindStopsTheDeckPlaysTheEffectAndRestartsTheDeckFromItsBeginning) {
    qvtest::RenderAllocationCounter allocations;
    auto rewind = RewindEffect::init(effect_, "Spinback (short)");
    rewind->start();
    EXPECT_TRUE(Sample::isMixInProgress());
    EXPECT_FALSE(a_->playing());
    ASSERT_TRUE(renderUntil([&] { return player_->playing(); }, 1.0));
    EXPECT_FALSE(a_->playing());
    EXPECT_LT(a_->getPlaybackPositionPercent(), 0.01);
    ASSERT_TRUE(renderUntil([&] { return !rewind->running(); }, 3.0));
    EXPECT_TRUE(a_->playing());
    EXPECT_FALSE(Sample::isMixInProgress());
    EXPECT_TRUE(player_->delegates().empty());
    render(0.2);
    // Playing again from the start, not from where it was stopped.
    EXPECT_GT(a_->getPlaybackPositionPercent(), 0.0);
    EXPECT_LT(a_->getPlaybackPositionPercent(), 0.1);
    EXPECT_EQ(mixer_->crossFaderPosition(), 0.0f);
    EXPECT_EQ(allocations.allocations(), 0u);
}

// A rewind whose effect ends in silence (a file of 1.5 s whose sound is its first 0.5 s, as the
// spinbacks end in a quarter of a second of silence): deck A starts again from its beginning where
// the effect's sound ends, not one render block of silence between the effect and the deck. It
// once waited for the end of the effect's file: dead air before the track came back.
TEST_F(SampleKindsTest, RewindRestartsTheDeckWhereTheEffectsSoundEnds) {
    auto effect = decktest::syntheticItem(66150, "Effect");
    effect->setFileName("synthetic-66150-quiet22050");
    auto rewind = RewindEffect::init(effect, "Spinback (short)");
    rewind->start();
    std::vector<int16_t> out(2 * 1024);
    bool effectHeard = false, deckHeard = false;
    int silentBlocks = 0;
    for (int i = 0; i < 200 && !deckHeard; ++i) {
        ASSERT_EQ(backend_->pull(1024, 1024, out.data()), 1024u);
        settle();
        bool sound = false;
        for (int16_t v : out) sound = sound || v != 0;
        effectHeard = effectHeard || (sound && player_->playing());
        if (!effectHeard) continue;
        if (!sound) ++silentBlocks;
        deckHeard = sound && a_->playing();
    }
    ASSERT_TRUE(effectHeard);
    ASSERT_TRUE(deckHeard);
    EXPECT_EQ(silentBlocks, 0);
    EXPECT_NEAR(rewind->audibleEndPosition(), 1.0 / 3.0, 0.001);
    EXPECT_LT(a_->getPlaybackPositionPercent(), 0.01) << "from its beginning";
    EXPECT_FALSE(rewind->running());
    EXPECT_FALSE(Sample::isMixInProgress());
}

// An effect the player cannot open ends the sample at once instead of leaving the deck paused.
TEST_F(SampleKindsTest, AnEffectThatCannotBeOpenedFinishesAtOnce) {
    auto rewind = RewindEffect::init(missingEffect(), "Spinback (short)");
    rewind->start();
    EXPECT_FALSE(rewind->running());
    EXPECT_TRUE(a_->playing());
    EXPECT_LT(a_->getPlaybackPositionPercent(), 0.01);
    EXPECT_FALSE(Sample::isMixInProgress());
    EXPECT_TRUE(player_->delegates().empty());

    auto mix = MixSample::init(missingEffect(), "Drum roll mix");
    mix->measureAudiblePart();
    mix->setSourceChannelLoadNextTrackOnDone(true);
    mix->start();
    EXPECT_FALSE(mix->running());
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b_->playing());
    EXPECT_FALSE(a_->playing());
    EXPECT_EQ(a_->mediaItem(), tracks_[2]);
    EXPECT_FALSE(mixer_->mixSampleInProgress());
    EXPECT_FALSE(Sample::isMixInProgress());
    EXPECT_TRUE(player_->delegates().empty());

    // For auto-mix the first half answers NO and changes nothing.
    auto again = MixSample::init(missingEffect(), "Drum roll mix");
    EXPECT_FALSE(again->startEffect());
    EXPECT_TRUE(b_->playing());
    EXPECT_FALSE(mixer_->mixSampleInProgress());

    auto plain = SimpleSample::init(missingEffect(), "Yo");
    plain->start();
    EXPECT_FALSE(player_->playing());
}

TEST_F(SampleKindsTest, APlainSampleTappedWhileItPlaysRestartsFromItsBeginning) {
    qvtest::RenderAllocationCounter allocations;
    auto plain = SimpleSample::init(decktest::syntheticItem(88200, "Horn"), "Long horn");  // 2 s
    plain->start();
    EXPECT_TRUE(player_->playing());
    render(1.0);
    double halfway = player_->getPlaybackPositionPercent();
    EXPECT_GT(halfway, 0.4);
    // The decks are not touched.
    EXPECT_TRUE(a_->playing());
    plain->start();
    render(0.1);
    EXPECT_TRUE(player_->playing());
    EXPECT_LT(player_->getPlaybackPositionPercent(), 0.1);
    EXPECT_EQ(allocations.allocations(), 0u);
}

// A plain sample tapped while a mix sample plays takes the player over; the transition is made at
// once instead of waiting for an end that will not come (auto-mix would otherwise stop for good).
TEST_F(SampleKindsTest, APlainSampleOverARunningMixSampleMakesTheTransitionAtOnce) {
    auto mix = MixSample::init(decktest::syntheticItem(88200, "Effect"), "Drum roll mix");  // 2 s
    mix->setSourceChannelLoadNextTrackOnDone(true);
    mix->start();
    ASSERT_TRUE(renderUntil([&] { return mix->isPlaying(); }, 1.0));
    auto horn = SimpleSample::init(decktest::syntheticItem(44100, "Horn"), "Party horn");
    horn->start();
    ASSERT_TRUE(renderUntil([&] { return !mix->running() && !mixer_->mixSampleInProgress(); }, 0.5));
    EXPECT_EQ(mixer_->crossFaderPosition(), 1.0f);
    EXPECT_TRUE(b_->playing());
    EXPECT_EQ(a_->mediaItem(), tracks_[2]);
    EXPECT_FALSE(Sample::isMixInProgress());
    EXPECT_TRUE(player_->delegates().empty());
    // The horn plays on.
    EXPECT_TRUE(player_->playing());
    EXPECT_EQ(player_->mediaItem(), horn->sample());
}

}  // namespace
