#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "platform/graphics/Context.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/TextLayout.h"

using namespace platform;

namespace {

// Deterministic metrics for one test; advance = 1233/2048 em per character.
struct DeterministicText : ::testing::Test {
    void SetUp() override { text::setDeterministicMetrics(true); }
    void TearDown() override { text::setDeterministicMetrics(false); }
    static double advance(double size) { return size * 1233.0 / 2048.0; }
};

// Rows of the image with any ink.
std::pair<int, int> inkRows(const Image& img) {
    int first = -1, last = -1;
    for (int y = 0; y < img.pixelHeight(); ++y)
        for (int x = 0; x < img.pixelWidth(); ++x)
            if (img.alphaAt(x, y) > 40) {
                if (first < 0) first = y;
                last = y;
                break;
            }
    return {first, last};
}

std::pair<int, int> inkColumns(const Image& img) {
    int first = img.pixelWidth(), last = -1;
    for (int y = 0; y < img.pixelHeight(); ++y)
        for (int x = 0; x < img.pixelWidth(); ++x)
            if (img.alphaAt(x, y) > 40) first = std::min(first, x), last = std::max(last, x);
    return {first, last};
}

}  // namespace

TEST(Fonts, ApplicationNamesResolveToMetricCompatibleFaces) {
    struct Case {
        const char* name;
        const char* family;
    } cases[] = {
        {"Arial", "Liberation Sans"},          {"Arial Bold", "Liberation Sans"},
        {"Helvetica", "Liberation Sans"},      {"Helvetica-Bold", "Liberation Sans"},
        {"HelveticaInseratCyr-Upright", "Liberation Sans"},
        {"Courier New", "Liberation Mono"},
        // Liberation has no condensed cut: the condensed black Helveticas take Noto Sans's.
        {"HelveticaLT-Condensed-Black", "Noto Sans"}, {"Helvetica LT CondensedBlack", "Noto Sans"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::resolvedFamily(Font(c.name, 12)), c.family) << c.name;
    // Both spellings of the condensed black face find the black weight of the condensed width,
    // which sets a title narrower than the regular Helvetica does.
    for (const char* name : {"HelveticaLT-Condensed-Black", "Helvetica LT CondensedBlack"}) {
        EXPECT_EQ(textlayout::resolvedFace(Font(name, 25)), "Noto Sans Heavy Condensed") << name;
        EXPECT_LT(text::measure("Download Songs", Font(name, 25)).width,
                  text::measure("Download Songs", Font("Helvetica", 25)).width)
            << name;
    }
    EXPECT_FALSE(text::resolvedFamily(Font("Marker Felt", 12)).empty());
    // Metric compatibility: the application's name measures like the installed face.
    EXPECT_EQ(text::measure("Hello, deck", Font("Arial", 20)), text::measure("Hello, deck", Font("Liberation Sans", 20)));
    EXPECT_GT(text::measure("Wide", Font("Arial Bold", 20)).width, text::measure("Wide", Font("Arial", 20)).width);
}

TEST_F(DeterministicText, MeasurementIsFixedAdvanceAndWholePoints) {
    Font f("Arial", 10);
    EXPECT_EQ(text::resolvedFamily(f), "DejaVu Sans Mono");
    double line = std::ceil(f.lineHeight());
    EXPECT_GT(line, 10);
    EXPECT_EQ(text::measure("abcd", f), Size(std::ceil(4 * advance(10)), line));
    EXPECT_EQ(text::measure("", f).width, 0);
    // Wrapping: "aaa bbb ccc" at 30 points holds one word per line.
    EXPECT_EQ(text::measure("aaa bbb ccc", f, Size(30, 0), LineBreakMode::WordWrap),
              Size(std::ceil(3 * advance(10)), std::ceil(3 * f.lineHeight())));
    // A height of two lines keeps two.
    EXPECT_EQ(text::measure("aaa bbb ccc", f, Size(30, 2 * f.lineHeight() + 1), LineBreakMode::WordWrap).height,
              std::ceil(2 * f.lineHeight()));
    // Tail truncation in one line stays within the width.
    Size t = text::measure("a long title that cannot fit", f, Size(40, f.lineHeight()), LineBreakMode::TailTruncation);
    EXPECT_LE(t.width, 40);
    EXPECT_EQ(t.height, line);
    // Invalid UTF-8 is measured, not refused.
    EXPECT_GT(text::measure(std::string("ab\xff", 3), f).width, 0);
}

TEST_F(DeterministicText, DrawnSizeIsMeasuredSizeAtEveryScale) {
    Font f("Helvetica", 12);
    const std::string s = "Remaining 01:15.4 of the mix";
    Size measured = text::measure(s, f, Size(80, 0), LineBreakMode::WordWrap);
    for (double scale : {1.0, 2.0}) {
        auto ctx = Context::createBitmap(int(100 * scale), int(100 * scale), scale);
        Size drawn = ctx->drawText(s, Rect(0, 0, 80, 100), f);
        EXPECT_EQ(drawn, measured) << scale;
    }
}

TEST_F(DeterministicText, DrawingCutsAtWholeLinesAndAligns) {
    Font f("Arial", 10);
    double lh = f.lineHeight();
    auto ctx = Context::createBitmap(120, 60);
    ctx->setFillColor(Color::black());
    Size used = ctx->drawText("MMM MMM MMM", Rect(0, 0, 30, lh * 1.5), f);
    EXPECT_EQ(used.height, std::ceil(lh));
    auto img = ctx->makeImage();
    auto rows = inkRows(*img);
    ASSERT_GE(rows.first, 0);
    EXPECT_LT(rows.second, int(std::ceil(lh)));  // nothing of the second line

    auto centred = Context::createBitmap(100, 20);
    centred->setFillColor(Color::black());
    centred->drawText("MM", Rect(0, 0, 100, 20), f, TextAlignment::Center);
    auto cols = inkColumns(*centred->makeImage());
    EXPECT_NEAR((cols.first + cols.second) / 2.0, 50, 2);

    auto right = Context::createBitmap(100, 20);
    right->setFillColor(Color::black());
    right->drawText("MM", Rect(0, 0, 100, 20), f, TextAlignment::Right);
    EXPECT_GE(inkColumns(*right->makeImage()).second, 96);

    auto at = Context::createBitmap(100, 40);
    at->setFillColor(Color::red());
    Size one = at->drawTextAt("MMMM", Point(10, 20), f);
    EXPECT_EQ(one, text::measure("MMMM", f));
    auto atRows = inkRows(*at->makeImage());
    EXPECT_GE(atRows.first, 20);
    auto atCols = inkColumns(*at->makeImage());
    EXPECT_GE(atCols.first, 10);
}

// Emoji in titles and playlist names: Pango falls back to the colour emoji face (fonts-noto-color-
// emoji) whatever the named face, and cairo paints its coloured glyph instead of a box of hex
// digits in the text colour. Both as the application draws (the named face) and in the tests'
// fixed-advance face; a drawn fire emoji has strongly coloured pixels (red and orange) although
// the text colour is black.
TEST(Fonts, EmojiAreDrawnInColourNotAsBoxes) {
    for (bool deterministic : {false, true}) {
        SCOPED_TRACE(deterministic ? "fixed-advance face" : "named face");
        text::setDeterministicMetrics(deterministic);
        auto ctx = Context::createBitmap(120, 60, 2);
        ctx->setFillColor(Color::black());
        Size drawn = ctx->drawText("\xF0\x9F\x94\xA5 Mix", Rect(0, 0, 120, 60), Font("Helvetica", 24));
        EXPECT_GT(drawn.width, 0);
        auto img = ctx->makeImage();
        int coloured = 0;
        for (int y = 0; y < img->pixelHeight(); ++y)
            for (int x = 0; x < img->pixelWidth(); ++x) {
                Color c = img->colorAt(x, y);
                if (c.a > 0.5 && std::max({c.r, c.g, c.b}) - std::min({c.r, c.g, c.b}) > 0.3) ++coloured;
            }
        EXPECT_GT(coloured, 100);
        text::setDeterministicMetrics(false);
    }
}
