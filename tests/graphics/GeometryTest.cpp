/*
 * Checks the affine transform and rectangle arithmetic against values worked out by hand. The
 * transform cases push points through a matrix and then through its inverse, compared within 1e-9
 * by a shared helper. The rectangle cases compare whole results, with attention to edges and null
 * rectangles.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/graphics/Geometry.h"

using namespace platform;

static void expectPoint(Point p, double x, double y) {
    EXPECT_NEAR(p.x, x, 1e-9);
    EXPECT_NEAR(p.y, y, 1e-9);
}

TEST(AffineTransform, ConcatAppliesLeftFirstAndInvertUndoes) {
    // (1, 1) scales to (2, 3) and then moves to (12, 23); translating first would give (22, 63).
    auto t = AffineTransform::makeScale(2, 3).concat(AffineTransform::makeTranslation(10, 20));
    expectPoint(t.apply({1, 1}), 12, 23);
    // The prepending forms act as a context does: the new operation applies first.
    auto u = AffineTransform::makeTranslation(10, 20).scaled(2, 3);
    expectPoint(u.apply({1, 1}), 12, 23);
    auto r = AffineTransform::makeRotation(M_PI / 2).concat(AffineTransform::makeTranslation(5, 0));
    expectPoint(r.apply({1, 0}), 5, 1);
    for (auto m : {t, u, r}) {
        auto back = m.concat(m.inverted());
        expectPoint(back.apply({7, -3}), 7, -3);
    }
    // The determinant is 1 * 4 - 2 * 2 = 0, so there is no inverse and inverted() returns the
    // matrix unchanged.
    AffineTransform singular(1, 2, 2, 4, 0, 0);
    EXPECT_FALSE(singular.isInvertible());
    EXPECT_EQ(singular.inverted(), singular);
    // The quarter turn sends (x, y) to (-y, x), so x spans -4 to 0 and y spans 0 to 10.
    Rect box = AffineTransform::makeRotation(M_PI / 2).applyToRect(Rect(0, 0, 10, 4));
    EXPECT_NEAR(box.minX(), -4, 1e-9);
    EXPECT_NEAR(box.width(), 4, 1e-9);
    EXPECT_NEAR(box.height(), 10, 1e-9);
}

TEST(RectHelpers, IntersectionUnionContainment) {
    Rect a(0, 0, 10, 10), b(5, 5, 10, 10), far(20, 20, 1, 1);
    EXPECT_EQ(rectIntersection(a, b), Rect(5, 5, 5, 5));
    EXPECT_TRUE(rectIsNull(rectIntersection(a, far)));
    EXPECT_FALSE(rectIntersects(a, far));
    EXPECT_EQ(rectUnion(a, b), Rect(0, 0, 15, 15));
    EXPECT_EQ(rectUnion(rectNull(), b), b);
    EXPECT_TRUE(rectContainsPoint(a, {0, 0}));
    // The far edges are exclusive: x = 10 is outside, although the origin corner is inside.
    EXPECT_FALSE(rectContainsPoint(a, {10, 5}));
    EXPECT_TRUE(rectContainsRect(a, Rect(1, 1, 9, 9)));
    EXPECT_EQ(rectStandardize(Rect(10, 10, -4, -6)), Rect(6, 4, 4, 6));
    // The result grows outward to whole numbers: 0.5 to 1.5 and 0.2 to 1.2 both become 0 to 2.
    EXPECT_EQ(rectIntegral(Rect(0.5, 0.2, 1.0, 1.0)), Rect(0, 0, 2, 2));
    EXPECT_EQ(rectInset(a, 2, 3), Rect(2, 3, 6, 4));
    // The insets run top, left, bottom, right: width 10 - 2 - 4 = 4, height 10 - 1 - 3 = 6.
    EXPECT_EQ(rectInsetEdges(a, EdgeInsets(1, 2, 3, 4)), Rect(2, 1, 4, 6));
}

TEST(RectHelpers, AspectFitAndFill) {
    // In the last case the ratios are 310 / 200 = 1.55 and 134 / 100 = 1.34. Fit takes the
    // smaller, giving 268 x 134 at x = (310 - 268) / 2 = 21; fill takes the larger, giving 310 x
    // 155 at y = (134 - 155) / 2 = -10.5.
    struct Case {
        Size content;
        Rect bounds, fit, fill;
    } cases[] = {
        {{200, 100}, {0, 0, 100, 100}, {0, 25, 100, 50}, {-50, 0, 200, 100}},   // wide
        {{100, 200}, {0, 0, 100, 100}, {25, 0, 50, 100}, {0, -50, 100, 200}},   // tall
        {{30, 30}, {10, 10, 60, 60}, {10, 10, 60, 60}, {10, 10, 60, 60}},       // square
        {{200, 100}, {0, 0, 310, 134}, {21, 0, 268, 134}, {0, -10.5, 310, 155}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rectAspectFit(c.content, c.bounds), c.fit) << toString(c.bounds);
        EXPECT_EQ(rectAspectFill(c.content, c.bounds), c.fill) << toString(c.bounds);
    }
}
