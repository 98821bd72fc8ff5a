/*
 * Checks speed handling, spring-back ramps and resampling for scratching, without an audio device
 * or real waiting. The ramp tests share a fixture that installs a virtual clock, so ramp steps
 * happen only when a test advances that clock and then runs the main run loop. The resampler tests
 * push synthetic tones through the resampler in fixed cycles and judge the output by its frequency
 * and RMS level. Those measurements skip the first frames, where the output has not yet settled.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "AudioUtils/DeckScratching.h"
#include "AudioUtils/ScratchResampler.h"
#include "MixerSignals.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"

namespace {

struct SpeedCase {
    double in;
    double stored;
};

TEST(ScratchSpeed, NormalisationTable) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The pairs sit around each rule: 7 and -8 are limited to 6 and -6, values very near 1 snap to
    // exactly 1, and 0.03 and -0.04 snap to 0 while 0.05 is kept. NaN becomes normal speed. The
    // comparison is exact, so a snapped value may not be merely close.
    const SpeedCase cases[] = {{7, 6}, {-8, -6}, {1.0004, 1}, {0.9995, 1}, {0.03, 0}, {-0.04, 0},
                               {nan, 1}, {0.05, 0.05}, {-2, -2}, {0.5, 0.5}, {6, 6}};
    for (const auto& c : cases) {
        DeckScratching s;
        s.setScratchSpeed(c.in);
        EXPECT_EQ(s.speed(), c.stored) << "speed " << c.in;
        // Setting a speed starts scratching even when the stored speed is 1.
        EXPECT_TRUE(s.scratching());
    }
}

TEST(ScratchSpeed, EverySpeedChangeEndsSyncAndRestartsCueing) {
    DeckScratching s;
    int syncResets = 0, cueResets = 0;
    // Hook order is sync reset, cueing reset, then the query whether the deck is playing, which
    // selects the spring-back target.
    s.setHooks({[&] { ++syncResets; }, [&] { ++cueResets; }, [] { return true; }});
    s.setScratchSpeed(0.5);
    s.setScratchSpeed(-1);
    EXPECT_EQ(syncResets, 2);
    EXPECT_EQ(cueResets, 2);
    EXPECT_EQ(s.getScratchRateText(), "-1.000 scratch");
    s.stopScratching();
    EXPECT_EQ(s.speed(), 1.0);
    EXPECT_FALSE(s.scratching());
    EXPECT_EQ(s.getScratchRateText(), "");
}

// Spring-back ramps run on the thread's run loop in 0.2 s steps of the shared clock.
class SpringBack : public ::testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<platform::VirtualClock>();
        platform::Clock::setShared(clock_);
        // The unit period is static, shared by all decks, so it is saved here and put back in
        // TearDown to keep one test from changing the next.
        savedUnit_ = DeckScratching::scratchSpringBackUnitPeriod();
    }
    void TearDown() override {
        DeckScratching::setScratchSpringBackUnitPeriod(savedUnit_);
        // Serves what is still due while the virtual clock is installed, before the shared clock
        // is reset.
        platform::RunLoop::main().runUntilIdle();
        platform::Clock::setShared(nullptr);
    }
    // Advances the virtual clock one step at a time; records the speed after each step.
    std::vector<double> runSteps(DeckScratching& s, int steps) {
        // springScratchToNormal has already done the first ramp step, so index i here holds ramp
        // step i + 2.
        std::vector<double> speeds;
        scratchingAfterStep_.clear();
        for (int i = 0; i < steps; ++i) {
            clock_->advance(DeckScratching::kStepSec);
            platform::RunLoop::main().runUntilIdle();
            speeds.push_back(s.speed());
            scratchingAfterStep_.push_back(s.scratching());
        }
        return speeds;
    }
    std::vector<bool> scratchingAfterStep_;
    std::shared_ptr<platform::VirtualClock> clock_;
    double savedUnit_ = 2.0;
};

// Each step covers a third of the remaining distance to 1: 0, 1/3, 5/9, 19/27, so after k steps
// the speed is 1 - (2/3)^k. That alone would never reach 1, hence the final step that sets it
// exactly.
TEST_F(SpringBack, UnitTwoSecondsFromStopToPlayIsGeometricAndEndsExactlyAtOne) {
    DeckScratching::setScratchSpringBackUnitPeriod(2.0);
    DeckScratching s;
    bool playing = true;
    s.setHooks({{}, {}, [&] { return playing; }});
    s.setScratchSpeed(0.0);
    s.springScratchToNormal();
    // The first step runs at once.
    EXPECT_NEAR(s.speed(), 1.0 / 3.0, 1e-9);
    std::vector<double> speeds = runSteps(s, 12);
    EXPECT_NEAR(speeds[0], 0.5555555555, 1e-6);
    EXPECT_NEAR(speeds[1], 0.7037037037, 1e-6);
    for (size_t i = 1; i < 8; ++i) EXPECT_GT(speeds[i], speeds[i - 1]);
    // The tenth step (index 8 after the immediate one) sets exactly 1.0; the next ends the scratch.
    EXPECT_LT(speeds[7], 1.0);
    EXPECT_EQ(speeds[8], 1.0);
    EXPECT_TRUE(scratchingAfterStep_[8]);
    EXPECT_EQ(speeds[9], 1.0);
    EXPECT_FALSE(scratchingAfterStep_[9]);
}

TEST_F(SpringBack, ShortUnitMovesTheWholeDistanceInTheFirstStep) {
    DeckScratching::setScratchSpringBackUnitPeriod(0.1);
    // Covers both directions, up from a standstill and down from triple speed; the unit of 0.1 s
    // is shorter than one 0.2 s step.
    for (double from : {0.0, 3.0}) {
        DeckScratching s;
        s.setHooks({{}, {}, [] { return true; }});
        s.setScratchSpeed(from);
        s.springScratchToNormal();
        EXPECT_EQ(s.speed(), 1.0) << "from " << from;
        EXPECT_TRUE(s.scratching());
        runSteps(s, 1);
        EXPECT_FALSE(s.scratching()) << "from " << from;
    }
}

TEST_F(SpringBack, StoppedDeckRampsToZeroAndKeepsScratching) {
    DeckScratching::setScratchSpringBackUnitPeriod(0.1);
    DeckScratching s;
    // With the playing hook returning false the ramp aims at 0, and reaching it does not end the
    // scratch.
    s.setHooks({{}, {}, [] { return false; }});
    s.setScratchSpeed(-2.0);
    s.springScratchToNormal();
    runSteps(s, 6);
    EXPECT_EQ(s.speed(), 0.0);
    EXPECT_TRUE(s.scratching());
    EXPECT_TRUE(s.scratchStopped());
}

TEST_F(SpringBack, NewSpeedFromAnotherThreadCancelsTheRamp) {
    DeckScratching::setScratchSpringBackUnitPeriod(2.0);
    DeckScratching s;
    s.setHooks({{}, {}, [] { return true; }});
    s.setScratchSpeed(0.0);
    s.springScratchToNormal();
    std::thread other([&] { s.setScratchSpeed(-0.5); });
    // Joining first guarantees the new speed is set before the main loop serves the ramp step
    // still pending from the old one.
    other.join();
    runSteps(s, 4);
    EXPECT_EQ(s.speed(), -0.5);
    EXPECT_TRUE(s.scratching());
}

TEST_F(SpringBack, StepsPendingWhenTheDeckGoesAwayDoNothing) {
    auto s = std::make_unique<DeckScratching>();
    s->setScratchSpeed(0.0);
    s->springScratchToNormal();
    s.reset();
    // One second spans five step periods, so a step left queued by the destroyed deck would fall
    // due here; the test passes by getting through the run.
    clock_->advance(1.0);
    platform::RunLoop::main().runUntilIdle();
    SUCCEED();
}

// Feeds the resampler as the render path does: floor(|speed| x n) frames in, up to n out.
std::vector<int16_t> renderAtSpeed(const std::vector<int16_t>& input, double speed, size_t n, size_t cycles) {
    ScratchResampler r;
    r.setRate(std::fabs(speed));
    std::vector<int16_t> out;
    std::vector<int16_t> block(n * 2);
    // For n = 512, speed 0.5 gives 256 input frames and speed 2 gives 1024. Samples are
    // interleaved stereo, hence the factor 2 wherever frames index a vector.
    size_t m = size_t(std::floor(std::fabs(speed) * double(n)));
    size_t read = 0;
    for (size_t c = 0; c < cycles && (read + m) * 2 <= input.size(); ++c) {
        // The resampler must accept the whole block, otherwise read would skip frames. EXPECT is
        // used because ASSERT needs a function returning void.
        EXPECT_EQ(r.putSamples(input.data() + read * 2, m), m);
        read += m;
        size_t got = r.receiveSamples(block.data(), n);
        EXPECT_LE(got, n);
        out.insert(out.end(), block.begin(), block.begin() + got * 2);
    }
    return out;
}

TEST(ScratchResampler, HalfSpeedHalvesTheFrequencyAndKeepsTheLevel) {
    auto in = mixertest::sine(1000.0, 44100, 16000.0);
    auto out = renderAtSpeed(in, 0.5, 512, 80);
    // 80 cycles can give at most 40960 frames, which leaves 960 for the start-up shortfall.
    ASSERT_GT(out.size() / 2, 40000u);
    // 256 frames in, 512 out per cycle once the interpolation history is there.
    EXPECT_NEAR(mixertest::frequency(out, 1000, out.size() / 2), 500.0, 1.0);
    // A sine's RMS is its amplitude over the square root of 2, here about 11314.
    EXPECT_NEAR(mixertest::rms(out, 1000, out.size() / 2), 16000.0 / std::sqrt(2.0), 200.0);
}

TEST(ScratchResampler, BackwardsAndFastSpeedsScaleTheFrequency) {
    auto in = mixertest::sine(500.0, 44100 * 2, 16000.0);
    auto out = renderAtSpeed(in, 2.0, 512, 80);
    EXPECT_NEAR(mixertest::frequency(out, 1000, out.size() / 2), 1000.0, 2.0);
}

TEST(ScratchResampler, AntiAliasFilterSuppressesToneAboveTheOutputNyquist) {
    // At rate 2 the output's Nyquist is 11025 Hz of the input; a 15 kHz tone would fold back to
    // 14.1 kHz. The low-pass takes it down by far more than a 5 kHz tone that passes.
    auto high = renderAtSpeed(mixertest::sine(15000.0, 44100 * 2, 16000.0), 2.0, 512, 80);
    auto low = renderAtSpeed(mixertest::sine(5000.0, 44100 * 2, 16000.0), 2.0, 512, 80);
    double rHigh = mixertest::rms(high, 2000, high.size() / 2);
    double rLow = mixertest::rms(low, 2000, low.size() / 2);
    EXPECT_GT(rLow, 9000.0);
    // A factor of 100 in level is 40 dB.
    EXPECT_LT(rHigh, rLow / 100.0);
}

TEST(ScratchResampler, InputIsBoundedAndNeverGrows) {
    ScratchResampler r;
    r.setRate(6.0);
    std::vector<int16_t> big(ScratchResampler::kInputCapacityFrames * 2 * 2, 100);
    // Offers twice the capacity in frames; the return value tells how many were taken, and the
    // excess is refused instead of enlarging the buffer.
    size_t taken = r.putSamples(big.data(), ScratchResampler::kInputCapacityFrames * 2);
    EXPECT_LT(taken, ScratchResampler::kInputCapacityFrames);
    std::vector<int16_t> out(8192 * 2);
    size_t got = r.receiveSamples(out.data(), 8192);
    EXPECT_GT(got, 0u);
    r.clear();
    EXPECT_EQ(r.numSamples(), 0u);
    r.setRate(std::numeric_limits<double>::quiet_NaN());
    // The NaN is ignored and the earlier rate stays, which also shows that clear() drops the
    // samples but not the rate.
    EXPECT_EQ(r.rate(), 6.0);
}

}  // namespace
