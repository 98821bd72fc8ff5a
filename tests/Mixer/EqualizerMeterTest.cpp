#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cmath>
#include <limits>
#include <random>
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

// The per-sample step and the sample conversion the deck's equaliser has always used, kept here as
// the reference: whatever the filter becomes inside (registers, vectors), its samples must stay
// these to the bit.
namespace scalar {

double step(tagEQState& s, double sample) {
    constexpr double kVsa = 1.0 / 4294967295.0;
    s.f1p0 += s.lf * (sample - s.f1p0) + kVsa;
    s.f1p1 += s.lf * (s.f1p0 - s.f1p1);
    s.f1p2 += s.lf * (s.f1p1 - s.f1p2);
    s.f1p3 += s.lf * (s.f1p2 - s.f1p3);
    double low = s.f1p3;
    s.f2p0 += s.hf * (sample - s.f2p0) + kVsa;
    s.f2p1 += s.hf * (s.f2p0 - s.f2p1);
    s.f2p2 += s.hf * (s.f2p1 - s.f2p2);
    s.f2p3 += s.hf * (s.f2p2 - s.f2p3);
    double high = s.sdm3 - s.f2p3;
    double mid = s.sdm3 - (high + low);
    s.sdm3 = s.sdm2;
    s.sdm2 = s.sdm1;
    s.sdm1 = sample;
    return low * s.lg + mid * s.mg + high * s.hg;
}

int16_t toSample(double v) {
    const double t = v * 32767.0;
    if (!(t < 32767.0)) return t != t ? int16_t(0) : int16_t(32767);
    if (t <= -32768.0) return -32768;
    return int16_t(int32_t(t));
}

// One render cycle as the deck runs it: the gains of the cycle on both sides, untouched frames
// (and states) while every gain is 1.0.
void process(tagEQState& left, tagEQState& right, const tagEQLevels& g, int16_t* frames, size_t count) {
    if (g.low == 1.0 && g.mid == 1.0 && g.high == 1.0) return;
    for (tagEQState* s : {&left, &right}) {
        s->lg = g.low;
        s->mg = g.mid;
        s->hg = g.high;
    }
    for (size_t i = 0; i < count; ++i) {
        frames[2 * i] = toSample(step(left, frames[2 * i] / 32767.0));
        frames[2 * i + 1] = toSample(step(right, frames[2 * i + 1] / 32767.0));
    }
}

}  // namespace scalar

// The deck's equaliser against the scalar reference, sample by sample, over render cycles whose
// gains and lengths follow a schedule (each cycle takes the next entry of both, round and round):
// loud noise, tones, full-scale squares and silence; cuts, boosts that clip, boosts that take a
// sample past the 32-bit range, gains so large that the bands overflow (inf and NaN before conversion), negative gains, a unity cycle that leaves
// the filter idle, gains changing every cycle; single frames, odd counts and long cycles. Every
// build of the filter this processor runs is compared.
TEST(DeckEqualizer, MatchesTheScalarStepSampleForSample) {
    std::mt19937 rng(20261214);
    auto noise = [&](size_t frames) {
        std::uniform_int_distribution<int> d(-32768, 32767);
        std::vector<int16_t> v(frames * 2);
        for (auto& x : v) x = int16_t(d(rng));
        return v;
    };
    auto tonesAndNoise = [] {
        std::vector<int16_t> v;
        uint32_t seed = 12345;
        for (int i = 0; i < 20000; ++i) {
            seed = seed * 1664525u + 1013904223u;
            double tone = 12000.0 * std::sin(i * 0.05) + 9000.0 * std::sin(i * 0.61);
            double n = double(int32_t(seed >> 16) - 32768) * 0.3;
            v.push_back(int16_t(std::clamp(tone + n, -32768.0, 32767.0)));
            v.push_back(int16_t(std::clamp(n - tone, -32768.0, 32767.0)));
        }
        return v;
    };
    // Full scale both ways, the sides at different periods. At the left side's period, gains at the
    // largest double with alternating signs overflow two bands to infinities of opposite signs:
    // hundreds of frames come out of the filter as no number.
    auto squares = [](size_t frames) {
        std::vector<int16_t> v(frames * 2);
        for (size_t i = 0; i < frames; ++i) {
            v[2 * i] = (i / 47) % 2 ? int16_t(-32768) : int16_t(32767);
            v[2 * i + 1] = (i / 5) % 2 ? int16_t(32767) : int16_t(-32768);
        }
        return v;
    };
    // Silence long enough for the anti-denormal offset to settle the states, then a burst.
    auto silenceThenBurst = [&] {
        std::vector<int16_t> v(30000 * 2, 0);
        auto b = noise(2000);
        std::copy(b.begin(), b.end(), v.begin() + 26000 * 2);
        return v;
    };
    const std::pair<const char*, std::vector<int16_t>> signals[] = {
        {"noise", noise(20000)},
        {"tones and noise", tonesAndNoise()},
        {"full-scale squares", squares(20000)},
        {"silence, then a burst", silenceThenBurst()},
    };

    constexpr double kHuge = std::numeric_limits<double>::max();
    std::vector<tagEQLevels> randomGains;
    std::uniform_real_distribution<double> gain(0.0, 4.0);
    for (int i = 0; i < 64; ++i)
        randomGains.push_back({i % 5 == 0 ? 0.0 : gain(rng), i % 7 == 0 ? 0.0 : gain(rng), i % 3 == 0 ? 0.0 : gain(rng)});
    const std::pair<const char*, std::vector<tagEQLevels>> schedules[] = {
        {"gentle", {{1.2, 0.8, 1.1}}},
        {"bass out", {{0.0, 1.0, 2.5}}},
        {"all up", {{3.0, 3.0, 3.0}}},
        {"mid out", {{0.5, 0.0, 0.25}}},
        {"all out", {{0.0, 0.0, 0.0}}},
        {"clipping boosts", {{8.0, 8.0, 8.0}, {40.0, 0.1, 40.0}}},
        {"boosts past 16 bits by far", {{1000.0, -1000.0, 1000.0}, {-1000.0, 1000.0, -1000.0}, {1e5, 1e5, 1e5}}},
        {"overflowing gains", {{1e300, 1e300, -1e300}, {kHuge, kHuge, -kHuge}, {kHuge, -kHuge, kHuge}}},
        {"negative gains", {{-1.0, 0.5, -2.0}}},
        {"unity between", {{1.2, 0.8, 1.1}, {1.0, 1.0, 1.0}, {0.3, 2.0, 1.0}}},
        {"random every cycle", randomGains},
    };
    const std::pair<const char*, std::vector<size_t>> lengths[] = {
        {"1", {1}},
        {"333", {333}},
        {"4096", {4096}},
        {"odd mix", {7, 1, 511, 3, 1024, 13}},
    };

    const std::pair<const char*, EQFilterPath> paths[] = {
        {"scalar", EQFilterPath::scalar}, {"sse2", EQFilterPath::sse2}, {"avx", EQFilterPath::avx}};
    for (const auto& [pathName, path] : paths) {
        if (!eqFilterPathAvailable(path)) {
            std::printf("the %s filter does not run on this processor: not compared\n", pathName);
            continue;
        }
        for (const auto& [signalName, in] : signals)
        for (const auto& [scheduleName, gains] : schedules)
            for (const auto& [lengthName, counts] : lengths) {
                SCOPED_TRACE(testing::Message() << pathName << ": " << signalName << ", " << scheduleName
                                                << ", cycles of " << lengthName);
                DeckEqualizer eq;
                ASSERT_TRUE(eq.useFilterPath(path));
                tagEQState left, right;
                initEQState(&left);
                initEQState(&right);
                std::vector<int16_t> out = in, expected = in;
                const size_t frames = in.size() / 2;
                for (size_t at = 0, cycle = 0; at < frames; ++cycle) {
                    const size_t n = std::min(counts[cycle % counts.size()], frames - at);
                    const tagEQLevels& g = gains[cycle % gains.size()];
                    eq.setEQ(g);
                    eq.process(out.data() + at * 2, n);
                    scalar::process(left, right, g, expected.data() + at * 2, n);
                    at += n;
                }
                size_t differing = 0, first = 0;
                for (size_t i = out.size(); i-- > 0;)
                    if (out[i] != expected[i]) ++differing, first = i;
                EXPECT_EQ(differing, 0u) << "first at frame " << first / 2 << (first % 2 ? " right" : " left") << ": "
                                         << out[first] << " instead of " << expected[first];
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
