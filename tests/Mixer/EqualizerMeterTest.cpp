#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <thread>
#include <vector>

#include "AudioUtils/DeckEqualizer.h"
#include "AudioUtils/LoudnessMeter.h"
#include "MixerSignals.h"

namespace {

std::vector<int16_t> equalise(DeckEqualizer& eq, std::vector<int16_t> v, size_t block = 512) {
    for (size_t at = 0; at < v.size() / 2; at += block) eq.process(v.data() + at * 2, std::min(block, v.size() / 2 - at));
    return v;
}

TEST(DeckEqualizer, UnityGainsLeaveTheFramesBitIdentical) {
    DeckEqualizer eq;
    auto in = mixertest::sine(440.0, 8192, 30000.0);
    eq.setEQ({1.0, 1.0, 1.0});
    EXPECT_FALSE(eq.isEqOn());
    EXPECT_EQ(equalise(eq, in), in);
    // The smallest change switches the filter on for every frame (the output lags three samples).
    eq.setEQ({1.0, 1.0, 1.0001});
    EXPECT_TRUE(eq.isEqOn());
    auto out = equalise(eq, in);
    EXPECT_NE(out, in);
    EXPECT_NEAR(out[2 * 1003], in[2 * 1000], 8);
}

// The deck's equaliser against the filter's own one-sample step, sample by sample: loud noise and
// tones at cuts, boosts that clip, and blocks of several sizes give the same samples.
TEST(DeckEqualizer, MatchesTheOneSampleStepExactly) {
    std::vector<int16_t> in;
    uint32_t seed = 12345;
    for (int i = 0; i < 20000; ++i) {
        seed = seed * 1664525u + 1013904223u;
        double tone = 12000.0 * std::sin(i * 0.05) + 9000.0 * std::sin(i * 0.61);
        double noise = double(int32_t(seed >> 16) - 32768) * 0.3;
        in.push_back(int16_t(std::clamp(tone + noise, -32768.0, 32767.0)));
        in.push_back(int16_t(std::clamp(noise - tone, -32768.0, 32767.0)));
    }
    const tagEQLevels gains[] = {{1.2, 0.8, 1.1}, {0.0, 1.0, 2.5}, {3.0, 3.0, 3.0}, {0.5, 0.0, 0.25}};
    for (const tagEQLevels& g : gains) {
        for (size_t block : {size_t(1), size_t(333), size_t(4096)}) {
            SCOPED_TRACE(testing::Message() << g.low << " " << g.mid << " " << g.high << " block " << block);
            DeckEqualizer eq;
            eq.setEQ(g);
            auto out = equalise(eq, in, block);
            tagEQState left, right;
            initEQState(&left);
            initEQState(&right);
            for (tagEQState* s : {&left, &right}) {
                s->lg = g.low;
                s->mg = g.mid;
                s->hg = g.high;
            }
            auto reference = [](tagEQState* s, int16_t x) {
                double t = std::trunc(eqStateProcessSample(s, x / 32767.0) * 32767.0);
                return int16_t(std::clamp(t, -32768.0, 32767.0));
            };
            int differing = 0;
            for (size_t i = 0; i < in.size() / 2; ++i) {
                differing += out[2 * i] != reference(&left, in[2 * i]);
                differing += out[2 * i + 1] != reference(&right, in[2 * i + 1]);
            }
            EXPECT_EQ(differing, 0);
        }
    }
}

TEST(DeckEqualizer, ZeroGainsGiveSilence) {
    DeckEqualizer eq;
    eq.setEQ({0.0, 0.0, 0.0});
    auto out = equalise(eq, mixertest::sine(1000.0, 44100, 32767.0));
    for (int16_t s : out) ASSERT_EQ(s, 0);
}

TEST(DeckEqualizer, BoostClipsInsteadOfWrappingRound) {
    DeckEqualizer eq;
    eq.setEQ({1.25, 1.25, 1.25});
    auto in = mixertest::sine(100.0, 44100, 32767.0);
    auto out = equalise(eq, in);
    int clipped = 0;
    for (size_t i = 3; i < in.size() / 2; ++i) {
        int a = in[2 * (i - 3)], b = out[2 * i];
        // The bands sum to the input three samples late; a boost keeps the sign.
        if (std::abs(a) > 200) { ASSERT_EQ(a > 0, b > 0) << "frame " << i; }
        if (b == 32767 || b == -32768) ++clipped;
    }
    EXPECT_GT(clipped, 100);
}

TEST(DeckEqualizer, BandsActOnTheirOwnRange) {
    struct Case { double hz; tagEQLevels gains; double minRatio, maxRatio; };
    const Case cases[] = {
        // The split is gentle: a cut band keeps what the phase difference of the chains leaves.
        {80.0, {0.0, 1.0, 1.0}, 0.0, 0.4},     // bass cut takes a low tone down
        {80.0, {1.0, 1.0, 0.0}, 0.85, 1.1},    // treble cut leaves it
        {80.0, {2.0, 1.0, 1.0}, 1.6, 2.1},     // bass boost lifts it
        {10000.0, {1.0, 1.0, 0.0}, 0.0, 0.4},  // treble cut takes a high tone down
        {10000.0, {0.0, 1.0, 1.0}, 0.85, 1.1},
    };
    for (const auto& c : cases) {
        DeckEqualizer eq;
        eq.setEQ(c.gains);
        auto in = mixertest::sine(c.hz, 44100, 16000.0);
        auto out = equalise(eq, in);
        double ratio = mixertest::rms(out, 22050, 44100) / mixertest::rms(in, 22050, 44100);
        EXPECT_GE(ratio, c.minRatio) << c.hz;
        EXPECT_LE(ratio, c.maxRatio) << c.hz;
    }
}

TEST(DeckEqualizer, GainsThatAreNotNumbersAreIgnored) {
    DeckEqualizer eq;
    eq.setEQ({0.5, std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()});
    tagEQLevels l = eq.getEQ();
    EXPECT_EQ(l.low, 0.5);
    EXPECT_EQ(l.mid, 1.0);
    EXPECT_EQ(l.high, 1.0);
    eq.initEQ();
    EXPECT_FALSE(eq.isEqOn());
}

TEST(LoudnessMeter, FullScaleSquareAndSineReadTheirRms) {
    struct Case { std::vector<int16_t> frames; double expected; };
    const Case cases[] = {
        {mixertest::square(4410, 32767), 32767.0 / 32768.0},
        {mixertest::sine(1000.0, 44100, 20000.0), 20000.0 / std::sqrt(2.0) / 32768.0},
    };
    for (const auto& c : cases) {
        LoudnessMeter m;
        m.pushFrames(c.frames.data(), c.frames.size() / 2);
        m.measureLoudnessLevel();
        EXPECT_NEAR(m.currentLoudness(), c.expected, 1e-4);
        EXPECT_EQ(m.fifoFrames(), 0u);
    }
}

TEST(LoudnessMeter, PeakModeReadsTheLargestSample) {
    LoudnessMeter::setMeterMode(1);
    LoudnessMeter m;
    auto s = mixertest::sine(1000.0, 4410, 20000.0);
    m.pushFrames(s.data(), 4410);
    m.measureLoudnessLevel();
    LoudnessMeter::setMeterMode(0);
    EXPECT_NEAR(m.currentLoudness(), 20000.0 / 32768.0, 1e-3);
}

TEST(LoudnessMeter, SilentChannelReadsZeroAndTheFifoStaysBounded) {
    LoudnessMeter m;
    bool canMeasure = false;
    m.setHooks({[&] { return canMeasure; }, [] { return uint64_t(77); }});
    auto s = mixertest::square(1024, 32767);
    // Ten seconds of render cycles while the deck is held at speed 0.
    for (int i = 0; i < 431; ++i) {
        m.pushFrames(s.data(), 1024);
        m.measureLoudnessLevel();
    }
    EXPECT_EQ(m.currentLoudness(), 0.0);
    EXPECT_EQ(m.fifoFrames(), LoudnessMeter::kFifoCapacityFrames);
    canMeasure = true;
    m.measureLoudnessLevel();
    EXPECT_NEAR(m.currentLoudness(), 32767.0 / 32768.0, 1e-6);
    EXPECT_EQ(m.lastMaxLoudnessHostTime(), 77u);
    // A level that does not rise drops the held maximum.
    m.pushFrames(s.data(), 1024);
    m.measureLoudnessLevel();
    EXPECT_EQ(m.lastMaxLoudness(), 0.0);
}

TEST(LoudnessMeter, AsksForAMeasurementEvery4410FramesOrALittleMore) {
    LoudnessMeter m;
    auto s = mixertest::square(1024, 1000);
    std::vector<int> asked;
    for (int i = 1; i <= 12; ++i)
        if (m.pushFrames(s.data(), 1024)) asked.push_back(i);
    // 1024 x 5 = 5120 >= 4410 is seen on the sixth block.
    EXPECT_EQ(asked, (std::vector<int>{6, 12}));
}

TEST(LoudnessMeter, MeteringThreadMeasuresWhatTheRenderThreadPushed) {
    LoudnessMeter m;
    m.startThread("meter-test");
    auto s = mixertest::square(1024, 32767);
    std::thread render([&] {
        for (int i = 0; i < 6; ++i) m.pushFrames(s.data(), 1024);
    });
    render.join();
    for (int i = 0; i < 500 && m.currentLoudness() == 0.0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_NEAR(m.currentLoudness(), 32767.0 / 32768.0, 1e-6);
    m.stopThread();
}

}  // namespace
