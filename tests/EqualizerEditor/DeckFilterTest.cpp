// A designed filter on a deck: white noise played through it comes out with the band gains the
// editor asked for, and the render cycles allocate nothing.
#include <gtest/gtest.h>

#include <fftw3.h>

#include <cmath>
#include <vector>

#include "AudioUtils/FIRFilterEQ.h"
#include "Mixer/SpectrumVisualizer.h"
#include "platform/foundation/Files.h"
#include "platform/foundation/RunLoop.h"
#include "tests/Deck/DeckTestSupport.h"
#include "tests/audio/RenderAllocationHook.h"

namespace {

// Power spectrum of the left side of `frames` interleaved stereo frames (one transform of them all).
std::vector<double> powerSpectrum(const std::vector<short>& v, size_t from, size_t frames) {
    std::vector<float> in(frames);
    for (size_t i = 0; i < frames; ++i) in[i] = float(v[2 * (from + i)]);
    std::vector<fftwf_complex> out(frames / 2 + 1);
    fftwf_plan p = fftwf_plan_dft_r2c_1d(int(frames), in.data(), out.data(), FFTW_ESTIMATE);
    fftwf_execute(p);
    fftwf_destroy_plan(p);
    std::vector<double> power(frames / 2 + 1);
    for (size_t k = 0; k < power.size(); ++k) power[k] = double(out[k][0]) * out[k][0] + double(out[k][1]) * out[k][1];
    return power;
}

// Output over input power in a band of +-3 % around `hz`, in dB.
double gainDbAt(const std::vector<double>& in, const std::vector<double>& out, size_t frames, double hz) {
    size_t lo = size_t(hz * 0.97 * frames / 44100.0), hi = size_t(hz * 1.03 * frames / 44100.0);
    double a = 0, b = 0;
    for (size_t k = lo; k <= hi; ++k) {
        a += in[k];
        b += out[k];
    }
    return 10.0 * std::log10(b / a);
}

}  // namespace

class DeckFilter : public ::testing::Test {
protected:
    void SetUp() override {
        decktest::benchDocumentsFolder("deck-fir");
        decktest::installProviderFactory();
        deck_ = Channel::initWithChannelNumber(0, &mixer_, true, decktest::inlineOptions());
        mixer_.channels[0] = deck_.get();
    }
    void TearDown() override {
        deck_->loadMediaItem(nullptr);
        mixer_.runQueued();
        platform::RunLoop::main().runUntilIdle();
        deck_.reset();
    }
    FakeMixer mixer_;
    ChannelPtr deck_;
};

TEST_F(DeckFilter, WhiteNoiseComesOutWithTheDesignedBandGains) {
    auto item = decktest::fileItem("noise");
    const std::string path = MediaItem::documentsPath() + "/noise.wav";
    std::string cmd = "sox -R -n -r 44100 -c 2 -b 16 '" + path + "' synth 5 whitenoise vol 0.25 2>/dev/null";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "sox missing";

    auto fir = std::make_shared<FIRFilterEQ>();
    deck_->setFIRFilterEQ(fir);
    EXPECT_EQ(deck_->FIRFilterEQ(), fir.get());
    EXPECT_FALSE(deck_->filterEQBypass());
    // The editor on the deck: bands at 0, 0, +6 and -6 dB, 168 taps over 1024 bins.
    auto view = std::make_shared<SpectrumVisualizer>(platform::Rect{0, 0, 400, 300}, deck_);
    ASSERT_EQ(view->eq(), fir.get());
    view->setEQBands(4);
    view->setTapCount(168, 1024);
    view->handleTouchOnPoint({250, 0});
    view->handleTouchOnPoint({350, 300});
    ASSERT_EQ(fir->getLength(), 168u);

    deck_->loadMediaItem(item);
    deck_->readFromFile();
    deck_->setPlaying(true);
    decktest::OfflineRenderer r(*deck_);
    constexpr size_t kFrames = 131072;
    deck_->setFilterEQBypass(true);
    EXPECT_TRUE(deck_->filterEQBypass());
    const auto plain = r.render(kFrames + 4096, 512);
    deck_->setPlaybackPositionPercent(0.0);
    deck_->readFromFile();
    deck_->setFilterEQBypass(false);
    std::vector<short> filtered;
    {
        qvtest::RenderAllocationCounter counter;
        filtered = r.render(kFrames + 4096, 512);
        EXPECT_EQ(counter.allocations(), 0u);
    }
    const auto in = powerSpectrum(plain, 4096, kFrames);
    const auto out = powerSpectrum(filtered, 4096, kFrames);

    // The band centres on the design grid (bin k of 1024 is k x 22050 / 1024 Hz).
    const double bin = 22050.0 / 1024.0;
    const double g1 = gainDbAt(in, out, kFrames, 13 * bin);   // 0 dB band
    const double g2 = gainDbAt(in, out, kFrames, 76 * bin);   // +6 dB band
    const double g3 = gainDbAt(in, out, kFrames, 430 * bin);  // -6 dB band
    // What the design says it realises there, relative to the second band.
    const auto& resp = *view->resultSpectrum();
    auto realisedDb = [&](int k) { return 20.0 * std::log10(std::hypot(resp.realp[k], resp.imagp[k])); };
    EXPECT_NEAR(g2 - g1, realisedDb(76) - realisedDb(13), 1.0);
    EXPECT_NEAR(g3 - g1, realisedDb(430) - realisedDb(13), 1.0);
    // And near what the editor asked for: 10^(L/10) per bin, +-6 dB giving +-12 dB in amplitude;
    // 168 taps resolve about 260 Hz, so the 280 Hz and 1.6 kHz bands bleed into each other a little.
    EXPECT_NEAR(g2 - g1, 12.0, 2.5);
    EXPECT_NEAR(g3 - g1, -12.0, 2.5);
}
