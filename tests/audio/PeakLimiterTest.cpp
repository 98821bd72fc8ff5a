// The graph's output limiter: a loud sum is turned down, not clipped; a sum that fits is not touched.
// Two buses play tones (a deck's music and a horn over it) through the offline backend, once with
// the limiter and once without, and the outputs are compared.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/audio/AudioGraph.h"
#include "platform/audio/OfflineAudioBackend.h"
#include "tests/audio/AudioTestUtil.h"
#include "tests/audio/RenderAllocationHook.h"

using namespace platform;

namespace {

constexpr double kPi = 3.14159265358979323846;

// A tone on one bus: a sine or a sawtooth of `peak` (fraction of full scale), sounding from
// startFrame for `frames` frames; the right channel a little lower than the left.
struct Tone {
    double hz;
    double peak;
    bool saw;
    int64_t startFrame;
    int64_t frames;
    double at(int64_t f, int c) const {
        if (f < startFrame || f >= startFrame + frames) return 0.0;
        double phase = std::fmod(double(f - startFrame) * hz / 44100.0, 1.0);
        double v = saw ? 2.0 * phase - 1.0 : std::sin(2 * kPi * phase);
        return v * peak * (c == 0 ? 1.0 : 0.93) * 32767.0;
    }
};

std::vector<int16_t> render(const std::vector<Tone>& tones, const std::vector<float>& gains, bool limiter,
                            uint32_t cycle, int64_t frames) {
    AudioGraph graph(uint32_t(tones.size()));
    auto backend = std::make_shared<OfflineAudioBackend>();
    graph.setBackend(backend);
    std::vector<int64_t> served(tones.size(), 0);
    for (uint32_t b = 0; b < tones.size(); ++b) {
        graph.setInputCallback(b, [&, b](const AudioTimeStamp&, uint32_t, uint32_t n, int16_t* out) {
            for (uint32_t i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c) out[2 * i + c] = int16_t(std::lround(tones[b].at(served[b] + i, c)));
            served[b] += n;
            return kAudioNoErr;
        });
        graph.setBusVolume(b, gains[b]);
    }
    graph.setOutputLimiter(limiter);
    EXPECT_EQ(graph.initialize(), kAudioNoErr);
    EXPECT_EQ(graph.start(), kAudioNoErr);
    std::vector<int16_t> out(size_t(frames) * 2);
    qvtest::RenderAllocationCounter allocations;
    EXPECT_EQ(backend->pull(uint64_t(frames), cycle, out.data()), uint64_t(frames));
    EXPECT_EQ(allocations.allocations(), 0u);
    graph.stop();
    return out;
}

}  // namespace

TEST(PeakLimiter, ALoudSumIsTurnedDownAndAQuietOneIsLeftAlone) {
    const int64_t kFrames = 44100 * 5;
    struct Case {
        const char* what;
        std::vector<Tone> tones;
        std::vector<float> gains;
        uint32_t cycle;
        bool loud;
    };
    const Tone music{220, 0.9, false, 0, kFrames};
    const Tone bass{55, 0.95, false, 0, kFrames};
    const Tone horn{520, 0.95, true, 30000, 40000};  // about 0.9 s, from the middle of a cycle
    const std::vector<Case> cases = {
        {"a deck and a horn that fit", {music, {520, 0.3, true, 30000, 40000}}, {0.7f, 1.0f}, 512, false},
        {"a horn alone", {music, horn}, {0.0f, 1.0f}, 1024, false},
        {"a deck at full scale alone", {{220, 1.0, false, 0, kFrames}, horn}, {1.0f, 0.0f}, 1024, false},
        {"a horn over a deck", {music, horn}, {0.7f, 1.0f}, 512, true},
        {"a horn over a bass line, large cycles", {bass, horn}, {0.7f, 1.0f}, 4096, true},
        {"a horn that starts with a cycle", {music, {520, 0.95, true, 32768, 40000}}, {0.7f, 1.0f}, 1024, true},
        {"two decks and a horn, small cycles", {{220, 0.6, false, 0, kFrames}, {330, 0.6, false, 0, kFrames}, horn}, {0.7f, 0.7f, 1.0f}, 256, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<int16_t> plain = render(c.tones, c.gains, false, c.cycle, kFrames);
        std::vector<int16_t> limited = render(c.tones, c.gains, true, c.cycle, kFrames);
        if (!c.loud) {
            EXPECT_EQ(limited, plain);
            continue;
        }
        // Without the limiter the sum is clipped flat; with it no top is flattened.
        EXPECT_GT(qvtest::longestRunAtTheRails(plain), 3);
        EXPECT_LE(qvtest::longestRunAtTheRails(limited), 1);
        // The limited output is the sum turned down: same sign, never louder, and never lower
        // than the sum's peak would ask for (the gain stays above a third).
        int wrongSign = 0, louder = 0, tooQuiet = 0;
        for (int64_t f = 0; f < kFrames; ++f)
            for (int ch = 0; ch < 2; ++ch) {
                double sum = 0;
                for (size_t b = 0; b < c.tones.size(); ++b) sum += std::round(c.tones[b].at(f, ch)) * double(c.gains[b]);
                const double out = limited[size_t(f) * 2 + size_t(ch)];
                if (std::fabs(sum) < 2000) continue;
                if ((out > 0) != (sum > 0)) ++wrongSign;
                if (std::fabs(out) > std::fabs(sum) + 0.5) ++louder;
                if (std::fabs(out) < std::fabs(sum) / 3) ++tooQuiet;
            }
        EXPECT_EQ(wrongSign, 0);
        EXPECT_EQ(louder, 0);
        EXPECT_EQ(tooQuiet, 0);
        // Before the horn the output is the plain mix; some seconds after it, it is again.
        const size_t hornStart = size_t(c.tones.back().startFrame) * 2 - 2 * c.cycle;
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + std::ptrdiff_t(hornStart), limited.begin()));
        const size_t settled = size_t(c.tones.back().startFrame + c.tones.back().frames + 3 * 44100) * 2;
        EXPECT_TRUE(std::equal(plain.begin() + std::ptrdiff_t(settled), plain.end(), limited.begin() + std::ptrdiff_t(settled)));
    }
}
