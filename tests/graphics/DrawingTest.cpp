/*
 * Draws small scenes with Context and checks single pixels of the result, so that a change in
 * clipping, masking, transforms, blending or scaling shows up as a wrong colour at a known place.
 * The usual path is a bitmap context, a few drawing calls, makeImage, then probes of that image;
 * the wrapped cairo context is read from its surface's memory instead. Expected values are alpha,
 * red, green, blue with the colour already multiplied by the alpha, so half-covering red is 128,
 * 128, 0, 0. Untouched pixels are expected to be fully transparent. The tests share no state: each
 * makes its own contexts.
 */
#include <gtest/gtest.h>

#include <cairo.h>

#include <atomic>
#include <cmath>
#include <thread>

#include "platform/graphics/Context.h"
#include "tests/graphics/GraphicsTestUtil.h"

using namespace platform;
using gtestutil::pixelNear;

TEST(Context, BitmapSizesAndScale) {
    EXPECT_EQ(Context::createBitmap(0, 10), nullptr);
    EXPECT_EQ(Context::createBitmap(40000, 10), nullptr);
    // The size is in points and is rounded up to whole pixels: 10.2 points at scale 2 are 20.4
    // pixels, which become 21, so the context reports 10.5 points.
    auto ctx = Context::createBitmapForSize(Size(10.2, 5), 2);
    ASSERT_TRUE(ctx);
    EXPECT_EQ(ctx->size(), Size(10.5, 5));
    ctx->setFillColor(Color::red());
    ctx->fillRect(Rect(0, 0, 1, 1));  // one point = 2 x 2 pixels
    // Moving the origin after the fill must leave the drawn square where it is. The matrix is
    // given in points, so the scale of 2 does not appear in it.
    ctx->translate(3, 4);
    EXPECT_EQ(ctx->ctm(), AffineTransform::makeTranslation(3, 4));
    auto img = ctx->makeImage();
    EXPECT_EQ(img->pixelWidth(), 21);
    EXPECT_EQ(img->scale(), 2);
    // The filled point covers pixels 0 and 1 each way: (1, 1) is its last pixel and (2, 2) the
    // first one outside.
    EXPECT_TRUE(pixelNear(*img, 1, 1, 255, 255, 0, 0));
    EXPECT_TRUE(pixelNear(*img, 2, 2, 0, 0, 0, 0));
}

TEST(Context, RoundedMaskedRotatedDrawingAtProbePixels) {
    // A 100 x 100 canvas: a rounded green square, then a blue bar rotated 90 degrees about the
    // centre, drawn through a mask that only lets the top half through.
    auto ctx = Context::createBitmap(100, 100);
    ctx->setFillColor(Color::green());
    // With radius 20 the top left corner's circle is centred on (30, 30). The middle of pixel (11,
    // 11) lies about 26 from there, so it is cut away though it is inside the square's bounds.
    ctx->fillRoundedRect(Rect(10, 10, 80, 80), 20);

    auto maskCtx = Context::createBitmap(10, 10, 1, BitmapFormat::A8);
    maskCtx->setFillColor(Color::black());
    // The mask is stretched from 10 x 10 to the whole canvas, so its filled rows 0 to 4 let
    // through y from 0 to 50.
    maskCtx->fillRect(Rect(0, 0, 10, 5));
    auto mask = maskCtx->makeImage();

    ctx->saveGState();
    // The mask is set before the transform so that it stays upright on the canvas; set after it,
    // its rectangle would be moved and turned with the bar.
    ctx->clipToMask(Rect(0, 0, 100, 100), mask);
    ctx->translate(50, 50);
    ctx->rotate(M_PI / 2);
    ctx->setFillColor(Color::blue());
    // A quarter turn takes (x, y) to (-y, x), so about the centre the bar covers x from 45 to 55
    // and y from 10 to 90, of which the mask keeps y from 10 to 50.
    ctx->fillRect(Rect(-40, -5, 80, 10));  // horizontal before rotation, vertical after
    ctx->restoreGState();
    ctx->setFillColor(Color::red());
    ctx->fillRect(Rect(0, 98, 2, 2));  // after restore the mask no longer applies

    auto img = ctx->makeImage();
    EXPECT_TRUE(pixelNear(*img, 11, 11, 0, 0, 0, 0));        // cut corner of the rounded square
    EXPECT_TRUE(pixelNear(*img, 20, 50, 255, 0, 255, 0));    // green body
    EXPECT_TRUE(pixelNear(*img, 88, 88, 0, 0, 0, 0));        // other cut corner
    EXPECT_TRUE(pixelNear(*img, 50, 20, 255, 0, 0, 255));    // rotated bar, inside the mask
    EXPECT_TRUE(pixelNear(*img, 50, 80, 255, 0, 255, 0));    // rotated bar masked away: green shows
    EXPECT_TRUE(pixelNear(*img, 30, 20, 255, 0, 255, 0));    // left of the bar: not rotated there
    EXPECT_TRUE(pixelNear(*img, 1, 99, 255, 255, 0, 0));     // drawn after restore
}

TEST(Context, MaskModes) {
    // A grey ramp image: left half black, right half white, opaque.
    std::vector<uint32_t> px = {0xff000000u, 0xff000000u, 0xffffffffu, 0xffffffffu};
    auto grey = Image::create(4, 1, 1, px);
    // The image is opaque throughout, so Alpha lets both halves paint; only the two luminance
    // modes tell black from white.
    struct Case {
        MaskMode mode;
        int leftAlpha, rightAlpha;
    } cases[] = {
        {MaskMode::Alpha, 255, 255},
        {MaskMode::Luminance, 0, 255},
        {MaskMode::InverseLuminance, 255, 0},  // an image mask: dark paints
    };
    for (const auto& c : cases) {
        auto ctx = Context::createBitmap(4, 1);
        ctx->setFillColor(Color::red());
        ctx->fillMask(Rect(0, 0, 4, 1), grey, c.mode);
        auto img = ctx->makeImage();
        EXPECT_EQ(img->alphaAt(0, 0), c.leftAlpha) << int(c.mode);
        EXPECT_EQ(img->alphaAt(3, 0), c.rightAlpha) << int(c.mode);

        // Clipping to the mask and then filling must give the same coverage as fillMask, so both
        // ways are held to the same table.
        auto clipped = Context::createBitmap(4, 1);
        clipped->saveGState();
        clipped->clipToMask(Rect(0, 0, 4, 1), grey, c.mode);
        clipped->setFillColor(Color::blue());
        clipped->fillRect(Rect(0, 0, 4, 1));
        clipped->restoreGState();
        auto cimg = clipped->makeImage();
        EXPECT_EQ(cimg->alphaAt(0, 0), c.leftAlpha) << int(c.mode);
        EXPECT_EQ(cimg->alphaAt(3, 0), c.rightAlpha) << int(c.mode);
    }
}

TEST(Context, TransparencyLayerComposesOnceWithItsAlpha) {
    auto ctx = Context::createBitmap(30, 10);
    // The alpha is set before the layer begins, so it applies once to the finished layer: 0.5 x
    // 255 gives 128, also where the two rectangles overlap.
    ctx->setAlpha(0.5);
    ctx->beginTransparencyLayer();
    ctx->setFillColor(Color::red());
    ctx->fillRect(Rect(0, 0, 20, 10));
    ctx->fillRect(Rect(10, 0, 20, 10));  // overlaps the first inside the layer
    ctx->endTransparencyLayer();
    auto img = ctx->makeImage();
    EXPECT_TRUE(pixelNear(*img, 5, 5, 128, 128, 0, 0));
    EXPECT_TRUE(pixelNear(*img, 15, 5, 128, 128, 0, 0));  // the overlap is no darker

    // Without the layer the overlap shows the double coat.
    auto plain = Context::createBitmap(30, 10);
    plain->setAlpha(0.5);
    plain->setFillColor(Color::red());
    plain->fillRect(Rect(0, 0, 20, 10));
    plain->fillRect(Rect(10, 0, 20, 10));
    // Two coats at half alpha leave 0.5 x 0.5 of the background, so coverage is 0.75, or 191 of
    // 255.
    EXPECT_TRUE(pixelNear(*plain->makeImage(), 15, 5, 191, 191, 0, 0));
}

TEST(Context, StateSaveRestoreClipAndFlip) {
    auto ctx = Context::createBitmap(20, 20);
    ctx->saveGState();
    ctx->clipToRect(Rect(0, 0, 10, 10));
    ctx->setFillColor(Color::blue());
    ctx->fillRect(Rect(0, 0, 20, 20));
    ctx->restoreGState();
    // The blue was set after the save, so restoring brings back the initial black as well as
    // lifting the clip.
    EXPECT_EQ(ctx->fillColor(), Color::black());
    // Flipped: y grows upwards from the bottom edge.
    ctx->saveGState();
    ctx->translate(0, 20);
    // With the origin moved to the bottom and y negated, y from 0 to 2 lands on rows 18 and 19;
    // row 0 at the same column must stay empty.
    ctx->scaleBy(1, -1);
    ctx->setFillColor(Color::green());
    ctx->fillRect(Rect(15, 0, 5, 2));
    ctx->restoreGState();
    ctx->clearRect(Rect(0, 0, 2, 2));
    auto img = ctx->makeImage();
    EXPECT_TRUE(pixelNear(*img, 5, 5, 255, 0, 0, 255));
    EXPECT_TRUE(pixelNear(*img, 15, 5, 0, 0, 0, 0));
    EXPECT_TRUE(pixelNear(*img, 17, 19, 255, 0, 255, 0));
    EXPECT_TRUE(pixelNear(*img, 17, 0, 0, 0, 0, 0));
    EXPECT_TRUE(pixelNear(*img, 1, 1, 0, 0, 0, 0));
}

TEST(Context, ImagesNearestOrSmoothAndAtAPoint) {
    auto two = Image::create(2, 1, 1, {0xffff0000u, 0xff0000ffu});
    auto nearest = Context::createBitmap(20, 1);
    // Each source pixel fills ten columns, so the change from red to blue falls exactly between
    // columns 9 and 10; the tolerance of 0 allows no blending.
    nearest->drawImage(Rect(0, 0, 20, 1), two, InterpolationQuality::None);
    auto n = nearest->makeImage();
    EXPECT_TRUE(pixelNear(*n, 9, 0, 255, 255, 0, 0, 0));
    EXPECT_TRUE(pixelNear(*n, 10, 0, 255, 0, 0, 255, 0));

    auto smooth = Context::createBitmap(20, 1);
    smooth->drawImage(Rect(0, 0, 20, 1), two, InterpolationQuality::Low);
    auto s = smooth->makeImage();
    // Column 10's middle is at 1.05 in the source, between the pixel centres 0.5 and 1.5, so
    // linear blending leaves about 45 percent red, near 115. The wide bounds leave room for other
    // smoothing filters.
    auto red = int((s->pixelAt(10, 0) >> 16) & 0xff);
    EXPECT_GT(red, 60);  // a blend near the middle
    EXPECT_LT(red, 200);
    EXPECT_TRUE(pixelNear(*s, 0, 0, 255, 255, 0, 0, 1));  // edges are not faded to transparent

    auto at = Context::createBitmap(10, 10, 2);  // 5 x 5 points
    at->setAlpha(0.5);
    // Point (1, 1) is pixel (2, 2), and the image at scale 2 maps one to one onto pixels (2, 2)
    // and (3, 2), so neither colour bleeds into the other.
    at->drawImageAt(Point(1, 1), two->withScale(2));  // 1 x 0.5 points
    auto a = at->makeImage();
    EXPECT_TRUE(pixelNear(*a, 2, 2, 128, 128, 0, 0));
    EXPECT_TRUE(pixelNear(*a, 3, 2, 128, 0, 0, 128));
    EXPECT_TRUE(pixelNear(*a, 2, 3, 0, 0, 0, 0));
}

TEST(Context, StrokesEllipsesArcsAndGradients) {
    auto ctx = Context::createBitmap(40, 40);
    ctx->setStrokeColor(Color::black());
    ctx->setLineWidth(2);
    // The line straddles the rectangle's edge by 1 on each side, so it covers whole pixels 0 and 1
    // and the probe finds full alpha.
    ctx->strokeRect(Rect(1, 1, 38, 38));
    ctx->setFillColor(Color::red());
    ctx->fillEllipse(Rect(10, 10, 20, 20));
    ctx->beginPath();
    ctx->moveTo(20, 20);
    // Starting from the centre makes a wedge of radius 5. The probes (22, 22) and (22, 17) are
    // equally far from the centre, so only the arc's direction decides which is blue.
    ctx->addArc(20, 20, 5, 0, M_PI / 2, true);  // quarter towards +y on screen
    ctx->closePath();
    ctx->setFillColor(Color::blue());
    ctx->fillPath();
    // Filling uses up the path; a later path would otherwise include this wedge.
    EXPECT_TRUE(ctx->pathIsEmpty());
    auto img = ctx->makeImage();
    EXPECT_TRUE(pixelNear(*img, 1, 20, 255, 0, 0, 0));      // stroke
    EXPECT_TRUE(pixelNear(*img, 11, 11, 0, 0, 0, 0));       // outside the ellipse
    EXPECT_TRUE(pixelNear(*img, 15, 20, 255, 255, 0, 0));   // ellipse
    EXPECT_TRUE(pixelNear(*img, 22, 22, 255, 0, 0, 255));   // arc wedge below right of the centre
    EXPECT_TRUE(pixelNear(*img, 22, 17, 255, 255, 0, 0));   // not above

    auto grad = Context::createBitmap(100, 1);
    grad->drawLinearGradient(Point(0, 0), Point(100, 0), {{0, Color::black()}, {1, Color::whiteColor()}});
    auto g = grad->makeImage();
    EXPECT_LT(int(g->pixelAt(1, 0) & 0xff), 10);
    EXPECT_NEAR(int(g->pixelAt(50, 0) & 0xff), 128, 4);
    EXPECT_GT(int(g->pixelAt(98, 0) & 0xff), 245);
}

TEST(Context, A8BitmapGivesAlphaOnlyImage) {
    auto ctx = Context::createBitmap(4, 4, 1, BitmapFormat::A8);
    ctx->setFillColor(Color(1, 1, 1, 0.5));
    ctx->fillRect(Rect(0, 0, 2, 4));
    auto img = ctx->makeImage();
    EXPECT_NEAR(img->alphaAt(0, 0), 128, 1);
    EXPECT_EQ(img->alphaAt(3, 0), 0);
    // The fill is white, yet the colour bits read 0: an A8 bitmap keeps coverage only.
    EXPECT_EQ(img->pixelAt(0, 0) & 0xffffff, 0u);
}

TEST(Context, UnbalancedStateCallsAreSurvived) {
    auto ctx = Context::createBitmap(4, 4);
    ctx->restoreGState();          // nothing saved: ignored
    ctx->endTransparencyLayer();   // nothing begun: ignored
    ctx->setFillColor(Color::red());
    ctx->saveGState();
    // The clip sits between save and restore, so the fill after the restore shows again. Pixel (2,
    // 2) staying empty proves that the fill under the missing mask drew nothing.
    ctx->clipToMask(Rect(0, 0, 4, 4), nullptr);  // no mask: nothing shows until restored
    ctx->fillRect(Rect(0, 0, 4, 4));
    ctx->restoreGState();
    ctx->fillRect(Rect(0, 0, 1, 1));
    ctx->beginTransparencyLayer();
    ctx->saveGState();
    ctx->fillRect(Rect(3, 3, 1, 1));
    ctx->endTransparencyLayer();  // closes the saved state too
    auto img = ctx->makeImage();
    EXPECT_TRUE(pixelNear(*img, 0, 0, 255, 255, 0, 0));
    EXPECT_TRUE(pixelNear(*img, 2, 2, 0, 0, 0, 0));
    EXPECT_TRUE(pixelNear(*img, 3, 3, 255, 255, 0, 0));
}

TEST(Context, WrapsANativeCairoContext) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 8, 8);
    cairo_t* cr = cairo_create(s);
    cairo_scale(cr, 2, 2);  // the caller's scale
    {
        // The scale passed here tells the context of the caller's scaling, which its own matrix
        // leaves out: it starts as the identity. A wrapped context has no image to give.
        auto ctx = Context::wrapNative(cr, Size(4, 4), 2);
        ASSERT_TRUE(ctx);
        EXPECT_EQ(ctx->ctm(), AffineTransform());
        EXPECT_EQ(ctx->makeImage(), nullptr);
        ctx->setFillColor(Color::green());
        ctx->fillRect(Rect(1, 1, 1, 1));
    }
    // Cairo requires a flush before the surface's memory is read directly, since drawing may still
    // be pending.
    cairo_surface_flush(s);
    const uint32_t* px = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(s));
    // Cairo gives the stride in bytes; dividing by 4 makes it a count of 32-bit pixels. The square
    // at point (1, 1) covers pixels 2 and 3 each way, so (4, 4) is outside.
    const int stride = cairo_image_surface_get_stride(s) / 4;
    EXPECT_EQ(px[2 * stride + 2], 0xff00ff00u);
    EXPECT_EQ(px[3 * stride + 3], 0xff00ff00u);
    EXPECT_EQ(px[4 * stride + 4], 0u);
    // The test made the cairo context and surface, so it releases them itself, after the wrapper
    // has gone out of scope.
    cairo_destroy(cr);
    cairo_surface_destroy(s);
}

TEST(Context, OffscreenDrawingOnSeveralThreadsAtOnce) {
    // Analysis images and label images are drawn off the main thread, several at a time.
    std::vector<std::thread> threads;
    std::atomic<int> good{0};
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop changes it while threads run;
        // the counter is shared by reference and is atomic.
        threads.emplace_back([&good, t] {
            for (int i = 0; i < 5; ++i) {
                auto ctx = Context::createBitmap(64, 32, 2);
                ctx->setFillColor(Color(0, 0, 1, 1));
                ctx->drawText("Track " + std::to_string(t * 10 + i), Rect(0, 0, 32, 16), Font("Helvetica", 8));
                ctx->fillRoundedRect(Rect(2, 2, 6, 6), 2);
                auto img = ctx->makeImage();
                // The rounded square spans pixels 4 to 15 each way at scale 2, so (10, 10) is well
                // inside it and opaque whatever the text covers.
                if (img && img->alphaAt(10, 10) == 255) ++good;
            }
        });
    }
    // Joining comes before the count is read, so all 4 x 5 drawings are in it; destroying a thread
    // that is still joinable would end the process.
    for (auto& th : threads) th.join();
    EXPECT_EQ(good.load(), 20);
}
