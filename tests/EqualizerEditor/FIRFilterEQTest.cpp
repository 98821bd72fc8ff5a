// The FIR equaliser's design (tap counts, scaling, the realised response checked by an outside
// DFT) and its Q14 filter on the render path.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <random>
#include <thread>
#include <unistd.h>

#include <vector>

#include "AudioUtils/FIRFilterEQ.h"
#include "platform/foundation/Files.h"

namespace {

SplitComplexWrapper flatSpectrum(uint32_t n, float value = 1.0f) {
    SplitComplexWrapper s(n);
    for (uint32_t i = 0; i < n; ++i) s.realp[i] = value;
    s.imagp[0] = value;
    return s;
}

// A spectrum with a step: `low` up to bin `edge`, `high` above.
SplitComplexWrapper stepSpectrum(uint32_t n, uint32_t edge, float low, float high) {
    SplitComplexWrapper s(n);
    for (uint32_t i = 0; i < n; ++i) s.realp[i] = i <= edge ? low : high;
    s.imagp[0] = high;
    return s;
}

int largestTap(const std::vector<int16_t>& taps) {
    int m = 0;
    for (int16_t t : taps) m = std::max(m, std::abs(int(t)));
    return m;
}

// The largest gain the taps can give an output sample, in Q14 (16384 is 1.0).
long tapMagnitudeSum(const std::vector<int16_t>& taps) {
    long sum = 0;
    for (int16_t t : taps) sum += std::abs(int(t));
    return sum;
}

// The straightforward convolution the filter must match: y[n] = round(sum h[k] x[n-k] / 2^14).
std::vector<int16_t> referenceFilter(const std::vector<int16_t>& taps, const std::vector<int16_t>& in) {
    std::vector<int16_t> out(in.size());
    const size_t frames = in.size() / 2;
    for (size_t c = 0; c < 2; ++c)
        for (size_t n = 0; n < frames; ++n) {
            int64_t s = 0;
            for (size_t k = 0; k < taps.size() && k <= n; ++k) s += int64_t(taps[k]) * in[2 * (n - k) + c];
            out[2 * n + c] = int16_t(std::clamp<int64_t>((s + 8192) >> 14, -32768, 32767));
        }
    return out;
}

std::vector<int16_t> noise(size_t frames, int amplitude, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-amplitude, amplitude);
    std::vector<int16_t> v(frames * 2);
    for (auto& s : v) s = int16_t(d(rng));
    return v;
}

std::string tempPath(const std::string& name) {
    return platform::paths::tempBase() + "/fireq-" + std::to_string(::getpid()) + "-" + name;
}

}  // namespace

TEST(FIRFilterEQDesign, TapCountsAndRefusals) {
    struct Case { uint32_t n, T; bool ok; uint32_t taps; };
    const Case cases[] = {
        {1024, 100, true, 96},  {1024, 8, true, 8},     {1024, 168, true, 168}, {256, 15, true, 8},
        {1024, 7, false, 0},    {1024, 0, false, 0},    {4, 16, false, 0},      // more taps than 2n points
        {1000, 96, false, 0},   {1024, 2048, false, 0},  // not a power of two; past the largest filter
    };
    for (const auto& c : cases) {
        FIRFilterEQ eq;
        auto s = flatSpectrum(std::max<uint32_t>(c.n, 1));
        EXPECT_EQ(FIRFilterEQ::design(&eq, s, c.n, c.T, FIRFilterEQ::kHamming), c.ok) << c.n << " " << c.T;
        EXPECT_EQ(eq.getLength(), c.taps) << c.n << " " << c.T;
        EXPECT_EQ(eq.taps().size(), c.taps);
        EXPECT_EQ(eq.spectrum() != nullptr, c.ok);
    }
    // No equaliser: nothing to design into.
    auto s = flatSpectrum(1024);
    SplitComplexWrapper r(1024);
    r.realp[5] = 7.0f;
    EXPECT_FALSE(FIRFilterEQ::design(nullptr, s, 1024, 96, FIRFilterEQ::kHamming, &r));
    EXPECT_EQ(r.realp[5], 7.0f);
}

TEST(FIRFilterEQDesign, FlatSpectrumGivesOneFullScaleTapAndAFlatResponseWithEveryWindow) {
    for (int kind : {int(FIRFilterEQ::kHann), int(FIRFilterEQ::kHamming), int(FIRFilterEQ::kBlackman), 0}) {
        FIRFilterEQ eq;
        auto s = flatSpectrum(1024);
        SplitComplexWrapper r(1024);
        ASSERT_TRUE(FIRFilterEQ::design(&eq, s, 1024, 96, kind, &r)) << kind;
        const auto& taps = eq.taps();
        EXPECT_EQ(largestTap(taps), 16384) << kind;
        // A pure delay of half the taps.
        for (size_t i = 0; i < taps.size(); ++i) EXPECT_EQ(taps[i], i == 48 ? 16384 : 0) << kind << " tap " << i;
        for (uint32_t k = 1; k < 1024; ++k)
            ASSERT_NEAR(std::hypot(r.realp[k], r.imagp[k]), 1.0, 1e-4) << kind << " bin " << k;
        EXPECT_NEAR(std::fabs(r.realp[0]), 1.0, 1e-4);
        EXPECT_NEAR(std::fabs(r.imagp[0]), 1.0, 1e-4);
    }
}

// Whatever the band levels, the taps' magnitudes sum to 1.0 (Q14) at most: no output can pass the
// largest input, so a boost gives the same shape lower instead of clipped tops, and nothing more is
// given up than that needs (all but a rounding step of 1.0). A flat design stays one tap of 1.0.
// A design that only cuts is not lifted: every band at -6 dB is the whole signal 6 dB down (it was
// once lifted back to 1.0, so the cut was not heard).
TEST(FIRFilterEQDesign, TapsLeaveTheHeadroomTheirLargestGainNeeds) {
    struct Case {
        const char* what;
        std::vector<float> levels;  // dB per band, the editor's 10^(L/10) per bin
        uint32_t taps, width;
    } cases[] = {
        {"flat", {0, 0, 0, 0}, 96, 1024},       {"bass +6", {6, 0, 0, 0}, 96, 1024},
        {"bass +6, 168 taps", {6, 0, 0, 0}, 168, 1024}, {"treble +6", {0, 0, 0, 6}, 96, 1024},
        {"mids +6", {0, 0, 6, 0}, 168, 4096},  {"bass -6", {-6, 0, 0, 0}, 168, 1024},
        {"every band +6", {6, 6, 6, 6}, 96, 256}, {"alternating", {6, -6, 6, -6}, 168, 2048},
        {"8 taps", {6, 0, 0, 6}, 8, 512},       {"every band -6", {-6, -6, -6, -6}, 96, 1024},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The editor's desired curve: each band's level up to its centre, straight lines between.
        SplitComplexWrapper s(c.width);
        std::vector<double> centres;
        for (size_t i = 0; i < c.levels.size(); ++i)
            centres.push_back(std::floor(std::exp2(std::log2(double(c.width)) / 8.0 * double(2 * i + 1)) + 1e-9));
        for (uint32_t j = 0; j < c.width; ++j) {
            double level = c.levels.back();
            if (j <= centres[0]) level = c.levels[0];
            else
                for (size_t b = 0; b + 1 < centres.size(); ++b)
                    if (j <= centres[b + 1]) {
                        level = c.levels[b] + (j - centres[b]) / (centres[b + 1] - centres[b]) * (c.levels[b + 1] - c.levels[b]);
                        break;
                    }
            s.realp[j] = float(std::pow(10.0, level / 10.0));
        }
        s.imagp[0] = s.realp[c.width - 1];
        FIRFilterEQ eq;
        SplitComplexWrapper r(c.width);
        ASSERT_TRUE(FIRFilterEQ::design(&eq, s, c.width, c.taps, FIRFilterEQ::kHamming, &r));
        const long sum = tapMagnitudeSum(eq.taps());
        EXPECT_LE(sum, 16384);
        const bool cutsOnly = *std::max_element(c.levels.begin(), c.levels.end()) <= 0.0f;
        if (!cutsOnly) { EXPECT_GE(sum, 16384 - long(c.taps) / 2); }
        if (c.levels == std::vector<float>{-6, -6, -6, -6}) {
            // The editor's 10^(L/10): one tap of 0.251, the whole signal 6 dB down.
            for (size_t i = 0; i < eq.taps().size(); ++i)
                EXPECT_EQ(eq.taps()[i], i == c.taps / 2 ? std::lround(16384 * std::pow(10.0, -0.6)) : 0) << i;
            for (uint32_t k = 1; k < c.width; k += 97) EXPECT_NEAR(std::hypot(r.realp[k], r.imagp[k]), std::pow(10.0, -0.6), 1e-3) << k;
        }
        // The realised response never rises above 0 dB.
        for (uint32_t k = 1; k < c.width; ++k) ASSERT_LE(std::hypot(r.realp[k], r.imagp[k]), 1.0 + 1e-3) << k;
        if (c.levels == std::vector<float>{0, 0, 0, 0} || c.levels == std::vector<float>{6, 6, 6, 6}) {
            for (size_t i = 0; i < eq.taps().size(); ++i) EXPECT_EQ(eq.taps()[i], i == c.taps / 2 ? 16384 : 0) << i;
            // Bit-exact: full-scale noise comes out as it went in, half the taps later.
            const auto in = noise(4096, 32767, 11);
            auto out = in;
            eq.process(out.data(), 4096);
            for (size_t f = c.taps / 2; f < 4096; ++f) ASSERT_EQ(out[2 * f], in[2 * (f - c.taps / 2)]) << f;
        }
    }
}

TEST(FIRFilterEQDesign, SpectrumIsKeptAndReplacedOnlyForANewWidth) {
    FIRFilterEQ eq;
    auto a = flatSpectrum(512, 2.0f);
    ASSERT_TRUE(FIRFilterEQ::design(&eq, a, 512, 64, FIRFilterEQ::kHann));
    const SplitComplexWrapper* first = eq.spectrum();
    EXPECT_EQ(first->count, 512u);
    EXPECT_EQ(first->realp[100], 2.0f);
    auto b = flatSpectrum(512, 3.0f);
    ASSERT_TRUE(FIRFilterEQ::design(&eq, b, 512, 64, FIRFilterEQ::kHann));
    EXPECT_EQ(eq.spectrum(), first);
    EXPECT_EQ(eq.spectrum()->realp[100], 3.0f);
    auto c = flatSpectrum(2048, 1.0f);
    ASSERT_TRUE(FIRFilterEQ::design(&eq, c, 2048, 64, FIRFilterEQ::kHann));
    EXPECT_EQ(eq.spectrum()->count, 2048u);
}

// The realised response the design reports, and the desired one, against a DFT of the rounded taps
// computed by python3 (numpy when present).
TEST(FIRFilterEQDesign, RealisedResponseAgreesWithAnOutsideDft) {
    if (std::system("python3 -c 'import cmath' 2>/dev/null") != 0) GTEST_SKIP() << "python3 missing";
    FIRFilterEQ eq;
    const uint32_t n = 1024;
    auto s = stepSpectrum(n, 100, 1.0f, 0.25f);  // a shelf down 12 dB above bin 100
    SplitComplexWrapper r(n);
    ASSERT_TRUE(FIRFilterEQ::design(&eq, s, n, 168, FIRFilterEQ::kHamming, &r));
    ASSERT_LE(tapMagnitudeSum(eq.taps()), 16384);

    const std::string tapsPath = tempPath("taps.txt"), respPath = tempPath("resp.txt"), outPath = tempPath("out.txt");
    {
        std::ofstream f(tapsPath);
        for (int16_t t : eq.taps()) f << t << "\n";
        std::ofstream g(respPath);
        for (uint32_t k = 1; k < n; ++k) g << std::hypot(r.realp[k], r.imagp[k]) << "\n";
    }
    const std::string script =
        "import cmath, math, sys\n"
        "taps = [int(l) for l in open(sys.argv[1])]\n"
        "resp = [float(l) for l in open(sys.argv[2])]\n"
        "N = 2048\n"
        "def mag(k): return abs(sum(t * cmath.exp(-2j * math.pi * k * i / N) for i, t in enumerate(taps)))\n"
        "ks = list(range(1, 1024, 7))\n"
        "h = {k: mag(k) for k in ks}\n"
        "scale = 16384.0\n"
        "worst = max(abs(h[k] / scale - resp[k - 1]) / max(resp[k - 1], 1e-3) for k in ks)\n"
        "low = sum(h[k] for k in ks if 10 <= k <= 60) / len([k for k in ks if 10 <= k <= 60])\n"
        "high = sum(h[k] for k in ks if k >= 300) / len([k for k in ks if k >= 300])\n"
        "open(sys.argv[3], 'w').write('%f %f\\n' % (worst, high / low))\n";
    const std::string scriptPath = tempPath("dft.py");
    std::ofstream(scriptPath) << script;
    ASSERT_EQ(std::system(("python3 " + scriptPath + " " + tapsPath + " " + respPath + " " + outPath).c_str()), 0);
    double worst = 1, ratio = 0;
    std::ifstream(outPath) >> worst >> ratio;
    // The reported response is the one the taps give, headroom included (so no fitted scale):
    // rounding to 16 bits moves it by far less than a percent.
    EXPECT_LT(worst, 0.01);
    // The shelf is realised: a quarter above bin 100 against the level below it.
    EXPECT_NEAR(ratio, 0.25, 0.02);
    for (const auto& p : {tapsPath, respPath, outPath, scriptPath}) std::remove(p.c_str());
}

TEST(FIRFilterEQFilter, MatchesAStraightConvolutionWhateverTheCycleSize) {
    FIRFilterEQ eq;
    auto s = stepSpectrum(512, 40, 1.0f, 0.3f);
    ASSERT_TRUE(FIRFilterEQ::design(&eq, s, 512, 96, FIRFilterEQ::kBlackman));
    const auto in = noise(5000, 20000, 7);
    const auto expected = referenceFilter(eq.taps(), in);
    for (size_t cycle : {size_t(1), size_t(7), size_t(512), size_t(1500), size_t(5000)}) {
        FIRFilterEQ f;
        ASSERT_TRUE(FIRFilterEQ::design(&f, s, 512, 96, FIRFilterEQ::kBlackman));
        auto out = in;
        for (size_t at = 0; at < 5000; at += cycle) f.process(out.data() + at * 2, std::min(cycle, 5000 - at));
        ASSERT_EQ(out, expected) << "cycle " << cycle;
    }
}

TEST(FIRFilterEQFilter, PassesFramesUntouchedBeforeADesignAndWhileBypassedAndClipsLoudSums) {
    FIRFilterEQ eq;
    const auto in = noise(2048, 30000, 3);
    auto out = in;
    eq.process(out.data(), 2048);
    EXPECT_EQ(out, in);

    auto s = flatSpectrum(256);
    ASSERT_TRUE(FIRFilterEQ::design(&eq, s, 256, 16, FIRFilterEQ::kHamming));
    eq.setBypass(true);
    out = in;
    eq.process(out.data(), 2048);
    EXPECT_EQ(out, in);
    eq.setBypass(false);

    // A treble boost over a full-scale square, and over the input that is worst for its taps
    // (every sample at full scale with its tap's sign): the sums stay inside 16 bits, the worst one
    // reaching full scale, and match the straight convolution.
    SplitComplexWrapper boost(256);
    for (uint32_t i = 0; i < 256; ++i) boost.realp[i] = 2.0f - std::cos(M_PI * i / 256.0);  // high shelf
    boost.imagp[0] = 3.0f;
    ASSERT_TRUE(FIRFilterEQ::design(&eq, boost, 256, 16, FIRFilterEQ::kHann));
    const auto& taps = eq.taps();
    std::vector<int16_t> square(2 * 4096);
    for (size_t f = 0; f < 4096; ++f) square[2 * f] = square[2 * f + 1] = (f / 256) % 2 ? -32767 : 32767;
    for (size_t k = 0; k < taps.size(); ++k)  // output frame 2047 sums these against the taps
        square[2 * (2047 - k)] = square[2 * (2047 - k) + 1] = taps[k] < 0 ? -32767 : 32767;
    auto filtered = square;
    eq.process(filtered.data(), 4096);
    EXPECT_EQ(filtered, referenceFilter(taps, square));
    EXPECT_NEAR(filtered[2 * 2047], 32767 * tapMagnitudeSum(taps) / 16384.0, 1.0);
    EXPECT_GT(filtered[2 * 2047], 32767 - 32767 * 16 / 16384);
}

// The render thread keeps filtering while the editor designs: every cycle sees one whole set of
// taps (all designs here are unit-gain delays of DC, so a torn set would show as a wrong level).
TEST(FIRFilterEQFilter, DesignsReachARunningRenderThreadWhole) {
    FIRFilterEQ eq;
    auto s = flatSpectrum(1024);
    ASSERT_TRUE(FIRFilterEQ::design(&eq, s, 1024, 16, FIRFilterEQ::kHamming));
    std::atomic<bool> stop{false};
    std::atomic<int> wrong{0};
    std::thread render([&] {
        std::vector<int16_t> block(2 * 512);
        int cycles = 0;
        while (!stop.load() || cycles < 50) {
            std::fill(block.begin(), block.end(), int16_t(1000));
            eq.process(block.data(), 512);
            if (++cycles > 2)
                for (int16_t v : block) wrong += v != 1000;
        }
    });
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(FIRFilterEQ::design(&eq, s, 1024, 8 * (1 + i % 21), FIRFilterEQ::kHamming));
    stop = true;
    render.join();
    EXPECT_EQ(wrong.load(), 0);
}
