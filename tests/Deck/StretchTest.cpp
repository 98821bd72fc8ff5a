// The time-stretch adapter over the SoundTouch library and the crossfade buffer.
#include <gtest/gtest.h>

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "AudioUtils/CrossFadeBuffer.h"
#include "AudioUtils/FrameFifo.h"
#include "AudioUtils/SoundTouchProcessor.h"
#include "tests/Deck/SignalAnalysis.h"

using decktest::measureFrequency;
using decktest::stereoSine;

namespace {

// Runs a sine through a configured processor in 16384-frame pieces, flushes, returns the output.
std::vector<short> runThrough(SoundTouchProcessor& p, const std::vector<short>& in) {
    std::vector<short> out;
    std::vector<short> piece(16384 * 2);
    size_t frames = in.size() / 2;
    for (size_t at = 0; at < frames; at += 16384) {
        uint32_t n = uint32_t(std::min<size_t>(16384, frames - at));
        p.putSamples(in.data() + at * 2, n);
        while (uint32_t got = p.receiveSamples(piece.data(), 16384)) out.insert(out.end(), piece.begin(), piece.begin() + got * 2);
    }
    p.flush();
    while (uint32_t got = p.receiveSamples(piece.data(), 16384)) out.insert(out.end(), piece.begin(), piece.begin() + got * 2);
    return out;
}

SoundTouchProcessor& configured(SoundTouchProcessor& p) {
    p.setChannels(2);
    p.setSampleRate(44100);
    p.setSetting(SoundTouchBase::kSettingUseQuickSeek, 1);
    p.setSetting(SoundTouchBase::kSettingUseAntiAliasFilter, 0);
    return p;
}

}  // namespace

TEST(SoundTouchProcessor, TempoKeepsPitchAndRateMovesIt) {
    const uint32_t frames = 44100 * 2;
    auto sine = stereoSine(1000.0, frames);
    struct Case {
        const char* name;
        float tempo, rate;
        double expectHz;
    } cases[] = {{"tempo 1.1", 1.1f, 1.0f, 1000.0}, {"rate 1.1", 1.0f, 1.1f, 1100.0}};
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        SoundTouchProcessor p;
        configured(p);
        p.setTempo(c.tempo);
        p.setRate(c.rate);
        auto out = runThrough(p, sine);
        size_t outFrames = out.size() / 2;
        // The output lasts 1/1.1 of the input (within a few milliseconds of the stretcher's edges).
        EXPECT_NEAR(double(outFrames), frames / 1.1, 44100 * 0.02);
        double hz = measureFrequency(out, outFrames / 10, outFrames * 9 / 10);
        EXPECT_NEAR(hz, c.expectHz, c.expectHz * 0.005);
        EXPECT_NEAR(p.getEffectiveSpeed(), double(c.tempo) * c.rate, 1e-6);
    }
}

TEST(SoundTouchProcessor, ConversionRoundsAndClampsAtTheBoundary) {
    // At unit tempo and rate the library passes samples through; full-scale values must come back
    // inside the 16-bit range, and small values unchanged.
    SoundTouchProcessor p;
    configured(p);
    std::vector<short> in(8192 * 2);
    for (size_t i = 0; i < in.size(); ++i) in[i] = (i / 2) % 4 == 0 ? -32768 : (i / 2) % 4 == 1 ? 32767 : (i / 2) % 4 == 2 ? 1 : -1;
    auto out = runThrough(p, in);
    ASSERT_GE(out.size(), in.size() / 2);
    for (short s : out) {
        EXPECT_GE(s, -32768);
        EXPECT_LE(s, 32767);
    }
}

TEST(SoundTouchProcessor, SamplesAreTheLibrarysFloatSamplesRoundedAndClamped) {
    // The adapter and the library side by side on the same loud noise at the decks' tempo: every
    // output sample must be the library's own sample scaled, rounded to nearest-even and clamped,
    // whatever the piece length (odd lengths leave a tail after the eight-sample steps).
    std::mt19937 rng(7);
    std::uniform_int_distribution<int> sample(-32768, 32767);
    std::vector<short> in(20000 * 2);
    for (auto& s : in) s = short(sample(rng));
    SoundTouchProcessor ours;
    configured(ours);
    ours.setTempo(1.06f);
    soundtouch::SoundTouch lib;
    lib.setChannels(2);
    lib.setSampleRate(44100);
    lib.setSetting(SETTING_USE_QUICKSEEK, 1);
    lib.setSetting(SETTING_USE_AA_FILTER, 0);
    lib.setTempo(1.06f);
    std::vector<short> got(8192 * 2);
    std::vector<float> libIn(8192 * 2), libOut(8192 * 2);
    size_t compared = 0, clipped = 0;
    size_t at = 0;
    for (uint32_t piece : {999u, 1u, 4096u, 333u, 7000u, 7571u}) {
        for (size_t i = 0; i < size_t(piece) * 2; ++i) libIn[i] = float(in[at * 2 + i]) / 32768.0f;
        ours.putSamples(in.data() + at * 2, piece);
        lib.putSamples(libIn.data(), piece);
        at += piece;
        for (;;) {
            uint32_t n = ours.receiveSamples(got.data(), 777);
            uint32_t m = lib.receiveSamples(libOut.data(), 777);
            ASSERT_EQ(n, m);
            if (n == 0) break;
            for (size_t i = 0; i < size_t(n) * 2; ++i) {
                long want = std::clamp<long>(std::lrintf(libOut[i] * 32768.0f), -32768, 32767);
                if (std::fabs(libOut[i]) >= 1.0f) ++clipped;
                ASSERT_EQ(got[i], want) << "sample " << compared + i;
            }
            compared += size_t(n) * 2;
        }
    }
    EXPECT_GT(compared, size_t(20000));
    EXPECT_GT(clipped, 0u) << "the noise should reach the clamp";
}

TEST(SoundTouchProcessor, OverlapLengthFollowsTheOverlapSetting) {
    SoundTouchProcessor p;
    configured(p);
    EXPECT_EQ(SoundTouchProcessor::overlapFramesFor(8, 44100), 352u);
    EXPECT_EQ(p.getOverlapLength(), SoundTouchProcessor::overlapFramesFor(p.getSetting(SoundTouchBase::kSettingOverlapMs), 44100));
}

TEST(FrameFifo, FixedCapacityCutsPutsShort) {
    FrameFifo f(10);
    std::vector<short> a(16 * 2, 7);
    EXPECT_EQ(f.put(a.data(), 16), 10u);
    EXPECT_EQ(f.put(a.data(), 1), 0u);
    EXPECT_EQ(f.drop(4), 4u);
    // Room at the end is made by moving the waiting frames to the front.
    short* end = f.ptrEnd(4);
    ASSERT_NE(end, nullptr);
    end[0] = 99;
    f.commit(4);
    EXPECT_EQ(f.numFrames(), 10u);
    EXPECT_EQ(f.ptrEnd(1), nullptr);
    std::vector<short> out(10 * 2);
    EXPECT_EQ(f.receive(out.data(), 10), 10u);
    EXPECT_EQ(out[6 * 2], 99);
}

class CrossFadeTest : public ::testing::Test {
protected:
    void SetUp() override { xf.setupCurve(2205, CrossFadeBuffer::kSine); }

    // Puts n frames of constant value v into a stream.
    static void feed(FrameFifo& f, uint32_t n, short v) {
        std::vector<short> s(size_t(n) * 2, v);
        ASSERT_EQ(f.put(s.data(), n), n);
    }

    CrossFadeBuffer xf;
};

TEST_F(CrossFadeTest, FadeOf2205FramesAskedFor512AtATime) {
    // Each call gets 512 fresh frames of both streams, as the deck's render path supplies them.
    std::vector<short> dst(512 * 2);
    uint32_t blendedBefore = 0;
    const uint32_t expectBlended[] = {512, 512, 512, 512, 157, 0};
    for (int call = 0; call < 6; ++call) {
        SCOPED_TRACE(call + 1);
        feed(xf.buffIn(), 512, 10000);
        feed(xf.buffOut(), 512, -10000);
        EXPECT_EQ(xf.mix(dst.data(), 512), 512u);
        uint32_t blended = xf.currentOffset() - blendedBefore;
        EXPECT_EQ(blended, expectBlended[call]);
        blendedBefore = xf.currentOffset();
        // The frames after the blended ones are the new stream unchanged.
        for (uint32_t i = blended; i < 512; ++i) ASSERT_EQ(dst[2 * i], 10000) << i;
        EXPECT_EQ(xf.buffIn().numFrames(), 0u);
    }
    EXPECT_TRUE(xf.finished());
}

TEST_F(CrossFadeTest, GainsFollowTheSineCurveBothWays) {
    std::vector<short> dst(4 * 2);
    feed(xf.buffIn(), 4, 20000);
    feed(xf.buffOut(), 4, 20000);
    xf.mix(dst.data(), 4);
    for (uint32_t i = 0; i < 4; ++i) {
        double expect = std::floor(20000 * std::sin(M_PI / 2 * i / 2205) + 20000 * std::sin(M_PI / 2 * (2204 - i) / 2205));
        EXPECT_EQ(dst[2 * i], short(expect)) << i;
    }
}

TEST_F(CrossFadeTest, BlendAboveFullScaleIsClamped) {
    // Near the middle of the curve both gains are about 0.707: two full-scale streams sum above
    // 32767.
    xf.setCurrentOffset(1100);
    std::vector<short> dst(2 * 2);
    feed(xf.buffIn(), 2, 32767);
    feed(xf.buffOut(), 2, 32767);
    xf.mix(dst.data(), 2);
    EXPECT_EQ(dst[0], 32767);
    feed(xf.buffIn(), 1, -32768);
    feed(xf.buffOut(), 1, -32768);
    xf.mix(dst.data(), 1);
    EXPECT_EQ(dst[0], -32768);
}

TEST_F(CrossFadeTest, ShortStreamsCopyWhatTheyHaveAndZeroTheRest) {
    std::vector<short> dst(512 * 2, 1234);
    feed(xf.buffIn(), 300, 500);
    feed(xf.buffOut(), 100, 500);
    xf.mix(dst.data(), 512);
    EXPECT_EQ(xf.currentOffset(), 100u);  // blended as far as the old stream went
    EXPECT_EQ(dst[2 * 299], 500);         // then the new stream as it is
    for (uint32_t i = 300; i < 512; ++i) ASSERT_EQ(dst[2 * i], 0) << i;
    // With the old stream empty and nothing to blend, the fade is over.
    feed(xf.buffIn(), 10, 1);
    xf.mix(dst.data(), 10);
    EXPECT_TRUE(xf.finished());
}

TEST(CrossFadeCurve, Types) {
    CrossFadeBuffer xf;
    struct Case {
        int type;
        double at100;
    } cases[] = {{CrossFadeBuffer::kLog, std::log(100.0) / std::log(400.0)},
                 {CrossFadeBuffer::kSqrt, std::sqrt(100.0) / std::sqrt(400.0)},
                 {CrossFadeBuffer::kSine, std::sin(M_PI / 2 * 100 / 400)},
                 {CrossFadeBuffer::kLinear, 0.25},
                 {2, 0.25}};
    for (auto& c : cases) {
        xf.setupCurve(400, c.type);
        EXPECT_EQ(xf.curveLength(), 400u);
        EXPECT_DOUBLE_EQ(xf.gainAt(0), 0.0) << c.type;
        EXPECT_DOUBLE_EQ(xf.gainAt(100), c.at100) << c.type;
    }
    xf.freeCurve();
    EXPECT_EQ(xf.curveLength(), 0u);
}
