// Stretched and resampled audio sits on its track positions: at a play position p the deck
// sounds the track's audio of p. The synthetic track's frames name themselves, so the frame a
// deck renders tells which track frame it came from.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"

namespace {

struct PlacementCase {
    bool stretching;
    float tempo;
    double toleranceMs;  // on the median distance between the sounded and the played position
};

class PlacementTest : public ::testing::TestWithParam<PlacementCase> {
protected:
    void SetUp() override {
        decktest::installProviderFactory();
        saved_ = Channel::timeStretchDisabled();
        clock_ = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
        platform::Clock::setShared(clock_);
    }
    void TearDown() override {
        deck_.reset();
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
        Channel::setTimeStretchDisabled(saved_);
    }
    std::shared_ptr<platform::VirtualClock> clock_;
    FakeMixer mixer_;
    ChannelPtr deck_;
    bool saved_ = true;
};

TEST_P(PlacementTest, TheDeckSoundsTheAudioOfItsPlayPosition) {
    const PlacementCase c = GetParam();
    Channel::setTimeStretchDisabled(!c.stretching);
    deck_ = Channel::initWithChannelNumber(0, &mixer_, true, decktest::inlineOptions(45));
    mixer_.channels[0] = deck_.get();
    const int64_t frames = 44100 * 200;
    deck_->loadMediaItem(decktest::syntheticItem(frames));
    deck_->changeTempo(c.tempo - 100.0f);
    deck_->setPlaybackPositionPercent(0.3);
    deck_->readFromFile();
    deck_->play(true);
    decktest::OfflineRenderer r(*deck_);
    r.render(44100, 1024);  // past the crossfade of the stream change
    std::vector<double> ms;
    for (int k = 0; k < 200; ++k) {
        double at = deck_->currentPacketFetchPosition() * double(frames);
        auto out = r.render(1024, 1024);
        mixer_.runQueued();
        double sounded = double(SyntheticProvider::frameOf(out.data()));
        ms.push_back((sounded - at) / 44.1 / (c.tempo / 100.0));
    }
    std::sort(ms.begin(), ms.end());
    EXPECT_LE(std::fabs(ms[ms.size() / 2]), c.toleranceMs) << "tempo " << c.tempo;
}

// Resampling is exact; the stretcher keeps its own few milliseconds of wander.
INSTANTIATE_TEST_SUITE_P(Tempos, PlacementTest,
                         ::testing::Values(PlacementCase{false, 90.0f, 0.1}, PlacementCase{false, 95.238f, 0.1},
                                           PlacementCase{false, 110.0f, 0.1}, PlacementCase{true, 90.0f, 4.0},
                                           PlacementCase{true, 110.0f, 4.0}));

}  // namespace

namespace {

// Positions made by arithmetic on frame positions land a hair off whole frames; the deck reads
// them as the frame they name, and its play position stays a whole number of frames.
TEST(PositionRounding, SeeksLandOnTheFrameTheirPositionNamesAndPlayKeepsWholeFrames) {
    decktest::installProviderFactory();
    auto clock = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
    platform::Clock::setShared(clock);
    {
        FakeMixer mixer;
        auto deck = Channel::initWithChannelNumber(0, &mixer, true, decktest::inlineOptions(45));
        mixer.channels[0] = deck.get();
        const int64_t frames = 44100 * 60;
        deck->loadMediaItem(decktest::syntheticItem(frames));
        deck->play(true);
        decktest::OfflineRenderer r(*deck);
        for (int m : {5, 10, 15, 250, 500}) {
            const double target = 0.3 + 0.0006 * double(m);  // a whole frame, give or take rounding
            deck->setPlaybackPositionPercent(target);
            mixer.runQueued();
            auto out = r.render(20000, 512);  // crosses a buffer border
            EXPECT_EQ(SyntheticProvider::frameOf(out.data()), std::llround(target * double(frames))) << "m " << m;
            const double at = deck->currentPacketFetchPosition() * double(frames);
            EXPECT_NEAR(at, std::round(at), 1e-6) << "m " << m;
            // A seek relative to where it plays lands a whole number of frames further on.
            const int64_t here = std::llround(at);
            deck->setPlaybackPositionPercent(deck->currentPacketFetchPosition() + 5292.0 / double(frames));
            mixer.runQueued();
            out = r.render(512, 512);
            EXPECT_EQ(SyntheticProvider::frameOf(out.data()), here + 5292) << "m " << m;
        }
        mixer.channels[0] = nullptr;
        deck.reset();
        mixer.runQueued();
    }
    platform::RunLoop::main().runUntilIdle();
    platform::Clock::setShared(nullptr);
}

}  // namespace

namespace {

// Dragging the tempo in small steps with stretching on: every change starts a new stretched run
// at the play position, and that run must already hold the audio there, whether the new tempo is
// below or above normal. A gap shows as a cycle with missing audio and a play position that
// stalls for a cycle.
TEST(TempoDrag, SmallStepsKeepTheAudioComingAndThePositionMoving) {
    decktest::installProviderFactory();
    const bool saved = Channel::timeStretchDisabled();
    Channel::setTimeStretchDisabled(false);
    auto clock = std::make_shared<platform::VirtualClock>(5'000'000'000ull);
    platform::Clock::setShared(clock);
    {
        FakeMixer mixer;
        auto deck = Channel::initWithChannelNumber(0, &mixer, true, decktest::inlineOptions(45));
        mixer.channels[0] = deck.get();
        const int64_t frames = 44100 * 200;
        deck->loadMediaItem(decktest::syntheticItem(frames));
        deck->setPlaybackPositionPercent(0.1);
        deck->readFromFile();
        deck->play(true);
        decktest::OfflineRenderer r(*deck);
        r.render(44100, 512);
        mixer.runQueued();
        ASSERT_EQ(deck->shortReadCycles(), 0u);

        // 0.2 % every 0.1 s: down to 96 %, up to 104 %, back to 100 %.
        std::vector<float> steps;
        for (int k = 0; k < 20; ++k) steps.push_back(-0.2f);
        for (int k = 0; k < 40; ++k) steps.push_back(0.2f);
        for (int k = 0; k < 20; ++k) steps.push_back(-0.2f);
        int stalls = 0;
        int firstShort = -1;
        for (size_t i = 0; i < steps.size(); ++i) {
            ASSERT_TRUE(deck->changeTempo(steps[i]));
            for (int c = 0; c < 9; ++c) {
                const double before = deck->currentPacketFetchPosition() * double(frames);
                r.render(512, 512);
                mixer.runQueued();
                const double after = deck->currentPacketFetchPosition() * double(frames);
                if (!(after - before > 400.0)) ++stalls;  // 512 frames at 96-104 % move 491-532 track frames
            }
            if (firstShort < 0 && deck->shortReadCycles() != 0u) firstShort = int(i);
        }
        EXPECT_EQ(deck->shortReadCycles(), 0u) << "first after change " << firstShort;
        EXPECT_EQ(stalls, 0);
        EXPECT_EQ(deck->shortReadFrames(), 0u);
        mixer.channels[0] = nullptr;
        deck.reset();
        mixer.runQueued();
    }
    platform::RunLoop::main().runUntilIdle();
    platform::Clock::setShared(nullptr);
    Channel::setTimeStretchDisabled(saved);
}

}  // namespace
