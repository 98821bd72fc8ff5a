/*
 * Runs small generated pictures through the crop, scale and split helpers and checks the results
 * by pixel size, scale and sampled pixels. Solid pictures show where the output is covered or
 * transparent, while red and blue halves show which part of the source was kept. The last test
 * writes PNG files and changes the shared device facts to choose between plain and "@2x" files,
 * then puts the facts back.
 */
#include <gtest/gtest.h>

#include "Support/ImageAdditions.h"
#include "Support/ImageExtras.h"
#include "Support/Utils.h"
#include "platform/graphics/Context.h"
#include "tests/support/TestSupport.h"

using namespace platform;

namespace {

// w and h are pixels; the size in points is these divided by scale. The cast makes the
// multiplication run in size_t instead of int.
ImagePtr solid(int w, int h, uint32_t argb, double scale = 1) {
    return Image::create(w, h, scale, std::vector<uint32_t>(size_t(w) * h, argb));
}

// Left half red, right half blue: shows where a crop was taken from.
ImagePtr halves(int w, int h) {
    // Rows are stored one after another, so pixel (x, y) sits at y * w + x. The split is at w / 2
    // in whole pixels: with w = 10, columns 0 to 4 are red and 5 to 9 blue.
    std::vector<uint32_t> px(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) px[size_t(y) * w + x] = x < w / 2 ? 0xffff0000u : 0xff0000ffu;
    return Image::create(w, h, 1, px);
}

// Pixels are 0xAARRGGBB. Tests on resampled pictures compare one channel with a threshold, since
// smoothing may shift the exact value.
int red(uint32_t p) { return int((p >> 16) & 0xff); }
int blue(uint32_t p) { return int(p & 0xff); }

}  // namespace

TEST(KelvoraExtras, CentreCropOfAWidePictureIntoTheWideCoverLeavesTransparentStrips) {
    auto out = KelvoraExtras::cropCenterAndScaleImageToSize(solid(200, 100, 0xff20c040u), Size(310, 134));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 310);
    EXPECT_EQ(out->pixelHeight(), 134);
    EXPECT_EQ(out->scale(), 1);
    // 268 x 134 of content, centred: 21-point transparent strips at both sides.
    for (int x = 0; x < 310; ++x) {
        // The height sets the factor, 134 / 100 = 1.34, and the width follows as 268 even though
        // the box is 310 wide. Content therefore covers columns 21 to 288.
        const bool strip = x < 21 || x >= 289;
        for (int y : {0, 67, 133}) {
            if (strip) EXPECT_EQ(out->alphaAt(x, y), 0) << x << "," << y;
            else EXPECT_EQ(out->alphaAt(x, y), 255) << x << "," << y;
        }
    }
    EXPECT_EQ(out->pixelAt(150, 67), 0xff20c040u);
}

TEST(KelvoraExtras, CentreCropIntoASquareAlwaysFills) {
    // In a square box the shorter side is scaled to fit exactly, so the longer one cannot fall
    // short. The 3 x 500 picture is scaled by 40 to 120 x 20000 before its middle is cut out.
    for (Size src : {Size(200, 100), Size(100, 300), Size(64, 64), Size(3, 500)}) {
        auto out = KelvoraExtras::cropCenterAndScaleImageToSize(solid(int(src.width), int(src.height), 0xff808080u),
                                                                Size(120, 120));
        ASSERT_TRUE(out);
        EXPECT_EQ(out->pixelWidth(), 120);
        for (auto [x, y] : {std::pair{0, 0}, {119, 0}, {0, 119}, {119, 119}, {60, 60}})
            EXPECT_EQ(out->alphaAt(x, y), 255) << src.width << "x" << src.height << " at " << x << "," << y;
    }
    // The centre is what is kept: a red|blue picture cropped square keeps both halves.
    auto out = KelvoraExtras::cropCenterAndScaleImageToSize(halves(300, 100), Size(100, 100));
    // The factor is 1 and source columns 100 to 199 are kept, so x 10 shows source 110 (red) and x
    // 90 shows 190 (blue). A crop from the left edge would be red only.
    EXPECT_GT(red(out->pixelAt(10, 50)), 200);
    EXPECT_GT(blue(out->pixelAt(90, 50)), 200);
}

TEST(KelvoraExtras, SizesCropsAndCells) {
    // The expected size is that of the whole scaled picture before cropping, so it may exceed the
    // box or fall short of it. A picture narrower than tall takes its factor from the widths: 50 /
    // 100 turns 100 x 200 into 50 x 100.
    struct Case {
        Size image, box, expected;
    } cases[] = {
        {{200, 100}, {310, 134}, {268, 134}},
        {{100, 200}, {50, 50}, {50, 100}},
        {{80, 80}, {40, 60}, {60, 60}},  // square: not w < h, so the height rules
    };
    for (const auto& c : cases) {
        auto img = solid(int(c.image.width), int(c.image.height), 0xff000000u);
        EXPECT_EQ(KelvoraExtras::calculateNewSizeForCroppingBox(*img, c.box), c.expected);
    }
    // The rectangle hangs over the top and right edges, yet the result keeps its full 4 x 4 size.
    // Output (0, 2) is source (8, 0), while (3, 3) would be source (11, 1), outside the picture.
    auto crop = KelvoraExtras::cropImageToRect(halves(10, 10), Rect(8, -2, 4, 4));
    ASSERT_TRUE(crop);
    EXPECT_EQ(crop->pixelWidth(), 4);
    EXPECT_EQ(crop->alphaAt(0, 0), 0);            // above the image
    EXPECT_EQ(crop->pixelAt(0, 2), 0xff0000ffu);  // inside, right half
    EXPECT_EQ(crop->alphaAt(3, 3), 0);            // right of the image
    EXPECT_EQ(KelvoraExtras::cropImageToRect(nullptr, Rect(0, 0, 1, 1)), nullptr);
    EXPECT_EQ(KelvoraExtras::rescaleImageToSize(halves(4, 4), Size(0, 3)), nullptr);

    // Both axes scale independently, by 4 and by 0.5, so the proportions are not kept.
    auto stretched = KelvoraExtras::rescaleImageToSize(halves(10, 10), Size(40, 5));
    EXPECT_EQ(stretched->pixelWidth(), 40);
    EXPECT_GT(red(stretched->pixelAt(5, 2)), 200);

    auto retina = KelvoraExtras::rescaleImage(halves(8, 8), 2);
    EXPECT_EQ(retina->size(), Size(4, 4));
    // A cell is 4 / 3 points wide, cut down to 1, and 4 / 2 = 2 points high. At scale 2 that makes
    // 2 x 4 pixels, and the third cell starts at pixel column 4, where blue begins.
    auto cells = KelvoraExtras::splitCellsIntoRows(retina, 2, 3);  // cells of 1 x 2 points
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_EQ(cells[0]->pixelWidth(), 2);
    EXPECT_EQ(cells[0]->pixelHeight(), 4);
    EXPECT_EQ(cells[0]->scale(), 2);
    EXPECT_EQ(cells[2]->pixelAt(0, 0), 0xff0000ffu);  // third cell of the first row, right half
    // Zero rows must give an empty list instead of a division by zero.
    EXPECT_TRUE(KelvoraExtras::splitCellsIntoRows(retina, 0, 3).empty());
}

TEST(TPAdditions, AspectFillRectangles) {
    struct Case {
        Size image, target;
        Rect rect;
    } cases[] = {
        {{200, 100}, {100, 100}, {-50, 0, 200, 100}},  // wide: height fits, sides cut
        {{100, 200}, {100, 100}, {0, -50, 100, 200}},  // tall: width fits, top and bottom cut
        {{50, 50}, {100, 100}, {0, 0, 100, 100}},      // square: equal factors
        {{100, 100}, {100, 100}, {0, 0, 100, 100}},    // own size
        {{100, 50}, {40, 40}, {-20, 0, 80, 40}},
    };
    // The rectangle is where the whole picture is drawn in target coordinates, so a negative
    // origin is the part cut off. For 100 x 50 into 40 x 40 the larger factor, 0.8, wins over 0.4:
    // 80 x 40, shifted by (40 - 80) / 2 = -20.
    for (const auto& c : cases)
        EXPECT_EQ(TPAdditions::scalingAndCroppingRect(c.image, c.target), c.rect)
            << c.image.width << "x" << c.image.height;

    auto out = TPAdditions::imageByScalingAndCroppingForSize(halves(200, 100), Size(100, 100));
    ASSERT_TRUE(out);
    EXPECT_EQ(out->pixelWidth(), 100);
    EXPECT_EQ(out->alphaAt(0, 0), 255);
    EXPECT_GT(red(out->pixelAt(40, 50)), 200);   // x 40 shows source x 90: red half
    EXPECT_GT(blue(out->pixelAt(60, 50)), 200);  // x 60 shows source x 110: blue half
    EXPECT_EQ(TPAdditions::imageByScalingAndCroppingForSize(nullptr, Size(10, 10)), nullptr);
}

TEST(TPAdditions, ResolutionIndependentFiles) {
    qvtest::TempDir dir;
    // The two "loud" files differ in pixel size so that the width tells which one was read; "only"
    // exists just as "@2x".
    ASSERT_TRUE(solid(10, 10, 0xff000000u)->writePNG(dir.file("loud.png")));
    ASSERT_TRUE(solid(20, 20, 0xff000000u)->writePNG(dir.file("loud@2x.png")));
    ASSERT_TRUE(solid(20, 20, 0xff000000u)->writePNG(dir.file("only@2x.png")));
    DeviceFacts saved = Utils::deviceFacts();

    DeviceFacts one = saved;
    one.screenScale = 1.0;
    Utils::setDeviceFacts(one);
    auto a = TPAdditions::initWithContentsOfResolutionIndependentFile(dir.file("loud.png"));
    ASSERT_TRUE(a);
    EXPECT_EQ(a->pixelWidth(), 10);
    // A scale-1 screen never looks for the "@2x" file.
    EXPECT_EQ(TPAdditions::initWithContentsOfResolutionIndependentFile(dir.file("only.png")), nullptr);

    DeviceFacts two = saved;
    two.screenScale = 2.0;
    Utils::setDeviceFacts(two);
    // The caller passes the plain name. The "@2x" file is preferred and its 20 pixels at scale 2
    // still measure 10 points, so layouts do not change with the screen.
    auto b = TPAdditions::imageWithContentsOfResolutionIndependentFile(dir.file("loud.png"));
    ASSERT_TRUE(b);
    EXPECT_EQ(b->pixelWidth(), 20);
    EXPECT_EQ(b->scale(), 2);
    EXPECT_EQ(b->size(), Size(10, 10));
    EXPECT_EQ(TPAdditions::initWithContentsOfResolutionIndependentFile(dir.file("only.png"))->scale(), 2);
    EXPECT_EQ(TPAdditions::initWithContentsOfResolutionIndependentFile(dir.file("none.png")), nullptr);

    Utils::setDeviceFacts(saved);
}
