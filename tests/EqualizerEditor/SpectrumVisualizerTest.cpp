// The equaliser editor: band centres and the desired curve, touches and double taps, the console's
// sliders and labels, and what its layers draw.
#include <gtest/gtest.h>

#include <cmath>

#include "Mixer/EQConsole.h"
#include "Mixer/SpectrumVisualizer.h"
#include "platform/graphics/Context.h"
#include "platform/ui/Layout.h"
#include "platform/ui/Window.h"
#include "tests/Deck/DeckTestSupport.h"

namespace {

// A visualiser on its own FIR equaliser (no deck), 400 x 300 points.
struct Editor {
    FIRFilterEQ eq;
    std::shared_ptr<SpectrumVisualizer> view =
        std::make_shared<SpectrumVisualizer>(platform::Rect{0, 0, 400, 300}, nullptr);
    explicit Editor(uint32_t bands = 4, uint32_t taps = 96, uint32_t width = 1024) {
        view->attachEQ(&eq);
        view->setEQBands(bands);
        view->setTapCount(taps, width);
    }
};

// Renders one of the view's layers on its own into a bitmap and answers it.
platform::ImagePtr renderLayer(platform::Layer& layer) {
    layer.displayIfNeeded();
    auto ctx = platform::Context::createBitmapForSize(layer.bounds().size);
    ctx->drawImage(layer.bounds(), layer.contents());
    return ctx->makeImage();
}

// Whether any pixel of the column range [x0, x1) has the colour (within a little for smoothing).
int pixelsOfColour(const platform::ImagePtr& img, const platform::Color& c, int x0, int x1) {
    int count = 0;
    for (int y = 0; y < img->pixelHeight(); ++y)
        for (int x = x0; x < x1; ++x) {
            uint32_t p = img->pixels()[size_t(y) * img->pixelWidth() + x];
            int a = int(p >> 24), r = int((p >> 16) & 255), g = int((p >> 8) & 255), b = int(p & 255);
            if (a > 200 && std::abs(r - int(c.r * 255)) < 20 && std::abs(g - int(c.g * 255)) < 20 &&
                std::abs(b - int(c.b * 255)) < 20)
                ++count;
        }
    return count;
}

}  // namespace

TEST(SpectrumVisualizer, BandCentresAreTheMiddlesOfLogarithmicBands) {
    struct Case { uint32_t bands, w; std::vector<uint32_t> centres; };
    const Case cases[] = {
        {4, 1024, {2, 13, 76, 430}},
        {1, 1024, {32}},
        {2, 256, {4, 64}},
        {4, 4096, {2, 22, 181, 1448}},
    };
    for (const auto& c : cases) EXPECT_EQ(SpectrumVisualizer::bandCentres(c.bands, c.w), c.centres) << c.bands << " " << c.w;
}

TEST(SpectrumVisualizer, DesiredCurveFollowsTheBandLevels) {
    Editor e;
    // Levels: +6 dB, 0, -6 dB, 0 through touches in each band's column (h = 300: y 0 is +6 dB).
    e.view->handleTouchOnPoint({50, 0});
    e.view->handleTouchOnPoint({250, 300});
    EXPECT_EQ(e.view->bandLevels(), (std::vector<float>{6.0f, 0.0f, -6.0f, 0.0f}));
    const auto& s = *e.view->originalSpectrum();
    ASSERT_EQ(s.count, 1024u);
    const double up = std::pow(10.0, 0.6), down = std::pow(10.0, -0.6);
    EXPECT_NEAR(s.realp[0], up, 1e-4);        // the first band's level up to its centre
    EXPECT_NEAR(s.realp[2], up, 1e-4);
    EXPECT_NEAR(s.realp[13], 1.0, 1e-4);
    EXPECT_NEAR(s.realp[76], down, 1e-4);
    EXPECT_NEAR(s.realp[430], 1.0, 1e-4);
    EXPECT_NEAR(s.realp[1023], 1.0, 1e-4);    // the last band's level held to the end
    // Half way between two centres in bins, half way in dB.
    EXPECT_NEAR(s.realp[(13 + 76) / 2], std::pow(10.0, (-6.0 * (44 - 13) / 63.0) / 10.0), 1e-4);
    EXPECT_EQ(s.imagp[0], s.realp[1023]);
    // The design went through: taps and a realised response.
    EXPECT_EQ(e.eq.getLength(), 96u);
    EXPECT_EQ(e.view->spectrumWidth(), 1024u);
    EXPECT_EQ(e.view->tapCount(), 96u);
    EXPECT_GT(std::hypot(e.view->resultSpectrum()->realp[5], e.view->resultSpectrum()->imagp[5]), 0.0f);
}

TEST(SpectrumVisualizer, TouchesPickTheirBandEvenOutsideTheView) {
    Editor e;
    struct Case { platform::Point p; uint32_t band; float level; };
    const Case cases[] = {
        {{0, 150}, 0, 0.0f},    {{99, 75}, 0, 3.0f},     {{100, 225}, 1, -3.0f}, {{399.9, 0}, 3, 6.0f},
        {{-50, 0}, 0, 6.0f},    {{1000, 300}, 3, -6.0f},  // left and right of the view
        {{150, -300}, 1, 6.0f}, {{350, 900}, 3, -6.0f},   // dragged above and below: the scale's ends
    };
    for (const auto& c : cases) {
        EXPECT_EQ(e.view->getBandForPoint(c.p), c.band) << c.p.x;
        e.view->handleTouchOnPoint(c.p);
        EXPECT_FLOAT_EQ(e.view->bandLevels()[c.band], c.level) << c.p.x << "," << c.p.y;
    }
}

TEST(SpectrumVisualizer, DoubleTapResetsOnlyTheTappedBand) {
    Editor e;
    e.view->handleTouchOnPoint({50, 0});
    e.view->handleTouchOnPoint({150, 50});
    e.view->handleTouchOnPoint({250, 300});
    e.view->handleTouchOnPoint({350, 100});
    const std::vector<int16_t> before = e.eq.taps();
    e.view->handleDoubleTapOnPoint({260, 10});
    EXPECT_EQ(e.view->bandLevels(), (std::vector<float>{6.0f, 4.0f, 0.0f, 2.0f}));
    EXPECT_NE(e.eq.taps(), before);  // designed anew
    EXPECT_NEAR(e.view->originalSpectrum()->realp[76], 1.0, 1e-4);
}

TEST(SpectrumVisualizer, BandCountChangesKeepTheFirstLevels) {
    Editor e;
    e.view->handleTouchOnPoint({50, 0});
    e.view->handleTouchOnPoint({150, 300});
    e.view->setEQBands(6);
    EXPECT_EQ(e.view->bandLevels(), (std::vector<float>{6.0f, -6.0f, 0.0f, 0.0f, 0.0f, 0.0f}));
    e.view->setEQBands(1);
    EXPECT_EQ(e.view->bandLevels(), (std::vector<float>{6.0f}));
    for (uint32_t j = 0; j < 1024; ++j) ASSERT_NEAR(e.view->originalSpectrum()->realp[j], std::pow(10.0, 0.6), 1e-4);
}

TEST(SpectrumVisualizer, WithoutAnEqualiserNothingIsDesigned) {
    auto view = std::make_shared<SpectrumVisualizer>(platform::Rect{0, 0, 400, 300}, nullptr);
    EXPECT_EQ(view->originalSpectrum()->count, 1024u);
    view->setEQBands(4);
    view->setTapCount(96, 512);
    view->handleTouchOnPoint({50, 0});
    EXPECT_EQ(view->spectrumWidth(), 0u);
    EXPECT_EQ(view->tapCount(), 0u);
    EXPECT_EQ(view->originalSpectrum()->count, 512u);
    EXPECT_EQ(view->resultSpectrum()->realp[3], 0.0f);
}

TEST(SpectrumVisualizer, LayersAreNamedStackedAndDrawTheirCurves) {
    Editor e;
    e.view->handleTouchOnPoint({250, 300});
    auto& root = e.view->layer();
    EXPECT_EQ(root.borderWidth(), 1.0);
    ASSERT_EQ(root.sublayers().size(), 2u);
    const auto& curves = root.sublayers()[0]->sublayers();
    ASSERT_EQ(curves.size(), 3u);
    EXPECT_EQ(curves[0]->name(), "Original Frequency Response");
    EXPECT_EQ(curves[1]->name(), "Result Frequency Response");
    EXPECT_EQ(curves[2]->name(), "Result Phase Response");
    EXPECT_EQ(root.sublayers()[1]->name(), "EQ");
    EXPECT_EQ(curves[0]->transform().d, -1.0);

    // Each curve layer draws in its own colour across the width.
    struct Case { const char* name; platform::Color colour; };
    const Case cases[] = {
        {SpectrumVisualizer::kOriginalLayerName, SpectrumVisualizer::desiredColor()},
        {SpectrumVisualizer::kResultLayerName, SpectrumVisualizer::realisedColor()},
        {SpectrumVisualizer::kPhaseLayerName, SpectrumVisualizer::phaseColor()},
    };
    for (const auto& c : cases) {
        auto img = renderLayer(e.view->layerNamed(c.name));
        ASSERT_TRUE(img);
        EXPECT_GT(pixelsOfColour(img, c.colour, 20, 380), 120) << c.name;
    }
    // The desired curve at 0 dB runs along the middle on the left, and dips in the third band.
    auto desired = renderLayer(e.view->layerNamed(SpectrumVisualizer::kOriginalLayerName));
    EXPECT_GT(pixelsOfColour(desired, SpectrumVisualizer::desiredColor(), 0, 8), 0);
    // The band dots: blue, one per band column, the third one low.
    auto eqImg = renderLayer(e.view->layerNamed(SpectrumVisualizer::kEQLayerName));
    const platform::Color blue{0, 0, 1, 1};
    for (int band = 0; band < 4; ++band) EXPECT_GT(pixelsOfColour(eqImg, blue, band * 100 + 40, band * 100 + 60), 100) << band;
}

TEST(EQConsole, SlidersSnapAndSetTheEditor) {
    platform::layout::addSearchFolder(QV_SOURCE_DIR "/resources/layouts");
    decktest::installProviderFactory();
    FakeMixer mixer;
    std::shared_ptr<Channel> deck = Channel::initWithChannelNumber(0, &mixer, true, decktest::inlineOptions());
    ASSERT_EQ(deck->FIRFilterEQ(), nullptr);
    auto console = EQConsole::consoleForChannel(deck);
    ASSERT_TRUE(console);
    ASSERT_TRUE(console->visualizer());
    ASSERT_NE(deck->FIRFilterEQ(), nullptr);  // the console gives the deck its equaliser
    EXPECT_EQ(console->visualizer()->channel(), deck.get());
    EXPECT_EQ(console->visualizer()->eq(), deck->FIRFilterEQ());
    EXPECT_EQ(console->layer().cornerRadius(), 10.0);
    EXPECT_EQ(console->visualizer()->EQBands(), 4u);
    // The layout's starting values: 1024 bins, 96 taps, designed at once.
    EXPECT_EQ(console->spectrumWidthLabel()->text(), "1024");
    EXPECT_EQ(console->tapCountLabel()->text(), "96");
    EXPECT_EQ(deck->FIRFilterEQ()->getLength(), 96u);

    struct Case { float width, taps; uint32_t w, t; float snappedWidth, snappedTaps; };
    const Case cases[] = {
        {0.0f, 0.0f, 256, 8, 0.0f, 0.0f},
        {1.0f, 1.0f, 4096, 168, 1.0f, 1.0f},
        {0.3f, 0.33f, 512, 64, 0.25f, 0.35f},
        {0.62f, 0.024f, 1024, 8, 0.5f, 0.0f},
    };
    for (const auto& c : cases) {
        console->spectrumWidthSlider()->setValue(c.width);
        console->tapCountSlider()->setValue(c.taps);
        console->spectrumWidthSlider()->sendActionsForControlEvents(platform::ValueChanged);
        EXPECT_EQ(console->spectrumWidthLabel()->text(), std::to_string(c.w));
        EXPECT_EQ(console->tapCountLabel()->text(), std::to_string(c.t));
        EXPECT_FLOAT_EQ(console->spectrumWidthSlider()->value(), c.snappedWidth);
        EXPECT_FLOAT_EQ(console->tapCountSlider()->value(), c.snappedTaps);
        EXPECT_EQ(deck->FIRFilterEQ()->getLength(), c.t);
        EXPECT_EQ(deck->FIRFilterEQ()->spectrum()->count, c.w);
    }
    console.reset();
    deck.reset();
}

// Touches delivered by a window: a drag sets the band under the finger, a double tap resets it.
TEST(SpectrumVisualizer, WindowTouchesDragAndDoubleTap) {
    Editor e;
    auto window = std::make_shared<platform::Window>(platform::Rect{0, 0, 600, 500});
    e.view->setFrame({100, 100, 400, 300});
    window->addSubview(e.view);
    window->sendMouseDown({330, 250});
    window->sendMouseMoved({330, 137.5});  // band 2, three quarters of the way up: +4.5 dB
    window->sendMouseUp({330, 137.5});
    EXPECT_EQ(e.view->bandLevels(), (std::vector<float>{0.0f, 0.0f, 4.5f, 0.0f}));
    window->tap({150, 100});  // band 0 to the top
    EXPECT_FLOAT_EQ(e.view->bandLevels()[0], 6.0f);
    window->doubleTap({340, 380});
    EXPECT_EQ(e.view->bandLevels(), (std::vector<float>{6.0f, 0.0f, 0.0f, 0.0f}));
}

// The layers are turned upside down on screen, so their captions ("Original Frequency Response",
// the band edges "122", "666 Hz") are drawn mirrored: once turned, they read as plain text drawn
// upright in the same box. Unmirrored, they read upside down.
TEST(SpectrumVisualizer, LayerTextReadsUprightOnceTheLayerIsTurned) {
    const platform::Size size{200, 40};
    const auto font = platform::Font::fontWithName("Helvetica", 10);
    const platform::Point at{4, 6};
    auto layer = platform::Context::createBitmapForSize(size);
    SpectrumVisualizer::drawLayerText(*layer, "Result Phase 7", at, font);
    auto reference = platform::Context::createBitmapForSize(size);
    reference->drawTextAt("Result Phase 7", platform::Point{at.x, size.height - at.y - font.lineHeight()}, font);
    auto drawn = layer->makeImage(), want = reference->makeImage();
    ASSERT_EQ(drawn->pixelWidth(), want->pixelWidth());
    ASSERT_EQ(drawn->pixelHeight(), want->pixelHeight());
    const int w = drawn->pixelWidth(), h = drawn->pixelHeight();
    int ink = 0, differing = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Row y on screen is row h - 1 - y of the layer's bitmap.
            bool a = (drawn->pixels()[size_t(h - 1 - y) * w + x] >> 24) > 128;
            bool b = (want->pixels()[size_t(y) * w + x] >> 24) > 128;
            ink += b;
            differing += a != b;
        }
    ASSERT_GT(ink, 50);
    EXPECT_LT(differing, ink / 10) << "of " << ink << " inked pixels";
}
