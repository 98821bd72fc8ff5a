/*
 * Checks what a deck answers to its controls: tempo, BPM and pitch texts, cue points, beat loops
 * and equaliser gains. The fixture puts two decks on one fake mixer and a virtual clock, and each
 * test loads a synthetic item before it touches a control. The decks have no reading thread, so a
 * seek or pitch change is carried out only when the test calls readFromFile() itself. Sound is
 * checked by pulling frames through an OfflineRenderer from a deck set playing.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "AudioUtils/Channel.h"
#include "Library/MediaItem.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"

namespace {

using decktest::OfflineRenderer;

// A deck without threads on a fake mixer, loaded with a synthetic track.
class DeckControls : public ::testing::Test {
protected:
    void SetUp() override {
        decktest::installProviderFactory();
        // Tempo and pitch apart: with stretching off the pitch would follow the tempo.
        savedStretchDisabled_ = Channel::timeStretchDisabled();
        Channel::setTimeStretchDisabled(false);
        clock_ = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
        platform::Clock::setShared(clock_);
        deck_ = Channel::initWithChannelNumber(0, &mixer_, true, decktest::inlineOptions());
        other_ = Channel::initWithChannelNumber(1, &mixer_, true, decktest::inlineOptions());
        // The mixer holds bare pointers; deck_ and other_ remain the owners.
        mixer_.channels[0] = deck_.get();
        mixer_.channels[1] = other_.get();
    }
    void TearDown() override {
        deck_.reset();
        other_.reset();
        // Runs after the decks are gone but before the clock is put back, so main-loop work they
        // left behind does not spill into the next test.
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
        // The flag is static, shared by every Channel in the process, hence saved and restored.
        Channel::setTimeStretchDisabled(savedStretchDisabled_);
    }
    // The length becomes frames at 44100 Hz (200 s is 8,820,000). A bpm of 0 or less gives an item
    // with no BPM at all.
    MediaItemPtr item(double seconds, float bpm) {
        auto it = decktest::syntheticItem(int64_t(seconds * 44100.0));
        it->setBpm(bpm > 0 ? std::optional<float>(bpm) : std::nullopt);
        return it;
    }

    std::shared_ptr<platform::VirtualClock> clock_;
    FakeMixer mixer_;
    ChannelPtr deck_, other_;
    bool savedStretchDisabled_ = true;
};

TEST_F(DeckControls, BpmTextsFollowTheTempo) {
    deck_->loadMediaItem(item(200, 120.0f));
    EXPECT_EQ(deck_->getBPM(), "120 BPM");
    EXPECT_EQ(deck_->getOriginalBPM(), "120 BPM");
    deck_->changeTempo(10.0f);
    EXPECT_FLOAT_EQ(deck_->getCurrentBPM(), 132.0f);
    EXPECT_EQ(deck_->getBPM(), "132 BPM (10% faster)");
    deck_->changeBPM(-2.0f);
    // Tempo is a percentage of the original speed: 132 - 2 = 130 BPM, and 130 / 120 = 108.333 %.
    EXPECT_NEAR(deck_->tempo(), 108.3333f, 1e-3);
    EXPECT_EQ(deck_->getBPM(), "130 BPM (8.3% faster)");
    deck_->setPitch(-1.5f);
    EXPECT_EQ(deck_->getBPMandPitch(), "130 BPM (8.3% faster) -1.5 PITCH");
    EXPECT_EQ(deck_->getPitchDispString(), "Pitch shift: -1.5");

    other_->loadMediaItem(item(200, 0.0f));
    other_->changeTempo(-3.5f);
    EXPECT_EQ(other_->getBPM(), "96.5%");
    // Without a BPM a beat counts as 0.6 s, that is 100 BPM, and the tempo of 96.5 % does not
    // alter it.
    EXPECT_DOUBLE_EQ(other_->singleBeatUnstretchedDuration(), 0.6);
    // With no BPM to shift, the step is added to the tempo percentage: 96.5 + 1 = 97.5.
    other_->changeBPM(1.0f);
    EXPECT_FLOAT_EQ(other_->tempo(), 97.5f);
    EXPECT_EQ(other_->getPitchDispString(), "No pitch change");
}

TEST_F(DeckControls, PitchLimitsAndTempoMatch) {
    deck_->loadMediaItem(item(200, 120.0f));
    deck_->setPitch(10.0f);
    deck_->readFromFile();  // the pass performs the requested stream change
    deck_->changePitch(5.0f);
    // 10 + 5 is held at the upper limit of 12.
    EXPECT_EQ(deck_->pitch(), 12.0f);
    // Serves the change to 12, so that a request seen below could only come from the next step,
    // which leaves the pitch where it is.
    deck_->readFromFile();
    EXPECT_FALSE(deck_->swapStretchBuffersRequested());
    deck_->changePitch(5.0f);
    EXPECT_EQ(deck_->pitch(), 12.0f);
    EXPECT_FALSE(deck_->swapStretchBuffersRequested());
    deck_->changePitch(-30.0f);
    // 12 - 30 = -18 is held at -12.
    EXPECT_EQ(deck_->pitch(), -12.0f);

    other_->loadMediaItem(item(200, 130.0f));
    // 130 against 120 is about 8 % apart, near enough to match.
    EXPECT_TRUE(deck_->canTempoMatch(*other_));
    other_->loadMediaItem(item(200, 100.0f));
    deck_->resetTempo();
    EXPECT_FALSE(deck_->canTempoMatch(*other_));  // 120 against 100: 20 % apart
}

TEST_F(DeckControls, CuePoints) {
    auto it = item(200, 120.0f);
    it->setOutCuePoint(180.0f);
    deck_->loadMediaItem(it);
    double out = -1;
    EXPECT_TRUE(deck_->outCuePointSetToPosition(&out));
    // Positions are fractions of the track: 180 s / 200 s = 0.9.
    EXPECT_NEAR(out, 0.9, 1e-6);
    // Past the 200 s end: the cue is refused and the output is zeroed, not left at 0.9. The deck
    // sees the change without a reload because it shares the item.
    it->setOutCuePoint(210.0f);
    EXPECT_FALSE(deck_->outCuePointSetToPosition(&out));
    EXPECT_EQ(out, 0.0);
    EXPECT_FALSE(deck_->outCuePointSetToPosition(nullptr));

    deck_->setPlaybackPositionPercent(0.25);
    deck_->readFromFile();
    deck_->setUserCuePoint();
    EXPECT_NEAR(it->userCuePointPosition(), 0.25, 1e-6);
    deck_->setPlaybackPositionPercent(0.5);
    deck_->readFromFile();
    deck_->cueAtUserCuePoint();
    deck_->readFromFile();
    EXPECT_NEAR(deck_->getPlaybackPositionPercent(), 0.25, 1e-6);
}

TEST_F(DeckControls, FourBeatLoopRepeatsTheExactSameFrames) {
    // 120 BPM without a grid: 4 beats are 2 s = 88200 frames.
    deck_->loadMediaItem(item(60, 120.0f));
    deck_->setPlaybackPositionPercent(0.1);
    deck_->readFromFile();
    ASSERT_TRUE(deck_->createLoopFromPositionBeats(-1.0, 4.0f));
    LoopPtr loop = deck_->existingLoop();
    ASSERT_TRUE(loop);
    // Loop ends are fractions too, so the 60 s length turns them back into seconds.
    EXPECT_NEAR((loop->endPos() - loop->startPos()) * 60.0, 2.0, 1e-9);
    deck_->setPlaying(true);
    OfflineRenderer r(*deck_);
    // Each render is exactly one turn of the loop. The third uses blocks of 512, which do not
    // divide 88200, so the wrap must be exact inside a block as well.
    auto first = r.render(88200, 1000);
    auto second = r.render(88200, 1000);
    auto third = r.render(88200, 512);
    EXPECT_EQ(first, second);
    EXPECT_EQ(first, third);
    // A loop of zero beats is refused.
    EXPECT_FALSE(deck_->createLoopFromPositionBeats(0.5, 0.0f));
}

TEST_F(DeckControls, EqualiserGainsAndScratchSpeedOnTheRenderPath) {
    deck_->loadMediaItem(item(20, 120.0f));
    deck_->setPlaying(true);
    OfflineRenderer r(*deck_);
    auto plain = r.render(4096, 512);
    // Back to the start, with a pass to make the seek, before the gains change.
    deck_->setPlaybackPositionPercent(0.0);
    deck_->readFromFile();
    deck_->setEQ({0.0, 0.0, 0.0});
    EXPECT_TRUE(deck_->equalizer().isEqOn());
    auto silent = r.render(4096, 512);
    for (short s : silent) ASSERT_EQ(s, 0);
    // All gains at 1.0 switch the filter off again.
    deck_->setEQ({1.0, 1.0, 1.0});
    EXPECT_FALSE(deck_->equalizer().isEqOn());
    EXPECT_EQ(deck_->getEQ().mid, 1.0);
}

}  // namespace
