/*
 * Rectangle arithmetic and affine transforms as functions that keep no state. A rectangle with an
 * infinite origin stands for "no rectangle", and the functions that compare edges test for it
 * before doing arithmetic. They then flip negative sizes, so the rest can work with plain minimum
 * and maximum edges. Transforms compose through concat, on which the translating, scaling and
 * rotating forms are built.
 */
#include "platform/graphics/Geometry.h"

#include <algorithm>
#include <cstdio>
#include <limits>

namespace platform {

Rect rectNull() {
    // A real empty rectangle has a finite origin, so the two cannot be confused. Adding a finite
    // offset leaves infinity as it is, so null survives rectOffset.
    const double inf = std::numeric_limits<double>::infinity();
    return Rect(inf, inf, 0, 0);
}

bool rectIsNull(const Rect& r) { return std::isinf(r.origin.x) || std::isinf(r.origin.y); }

Rect rectStandardize(const Rect& r) {
    if (rectIsNull(r)) return r;
    return Rect(r.minX(), r.minY(), std::fabs(r.size.width), std::fabs(r.size.height));
}

Rect rectIntersection(const Rect& a0, const Rect& b0) {
    if (rectIsNull(a0) || rectIsNull(b0)) return rectNull();
    Rect a = rectStandardize(a0), b = rectStandardize(b0);
    double x1 = std::max(a.minX(), b.minX()), y1 = std::max(a.minY(), b.minY());
    double x2 = std::min(a.maxX(), b.maxX()), y2 = std::min(a.maxY(), b.maxY());
    if (x2 < x1 || y2 < y1) return rectNull();
    // Rectangles that only touch meet in an empty rectangle, as with the platform we stand in for.
    if (x2 == x1 || y2 == y1) {
        // A zero side on either input keeps its position: a vertical line at x 5 crossing 0 to 10
        // answers a zero-width rectangle at 5. Two rectangles with area that share just an edge
        // answer null.
        if ((a.size.width == 0 || b.size.width == 0 || a.size.height == 0 || b.size.height == 0))
            return Rect(x1, y1, x2 - x1, y2 - y1);
        return rectNull();
    }
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

Rect rectUnion(const Rect& a0, const Rect& b0) {
    // The other rectangle comes back as given, negative sizes included. An empty one that is not
    // null still extends the union.
    if (rectIsNull(a0)) return b0;
    if (rectIsNull(b0)) return a0;
    Rect a = rectStandardize(a0), b = rectStandardize(b0);
    double x1 = std::min(a.minX(), b.minX()), y1 = std::min(a.minY(), b.minY());
    double x2 = std::max(a.maxX(), b.maxX()), y2 = std::max(a.maxY(), b.maxY());
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

bool rectIntersects(const Rect& a, const Rect& b) {
    Rect r = rectIntersection(a, b);
    // Stricter than a non-null intersection: a line crossing a rectangle has no area in common
    // with it.
    return !rectIsNull(r) && r.size.width > 0 && r.size.height > 0;
}

bool rectContainsPoint(const Rect& r0, Point p) {
    if (rectIsNull(r0)) return false;
    Rect r = rectStandardize(r0);
    return p.x >= r.minX() && p.x < r.maxX() && p.y >= r.minY() && p.y < r.maxY();
}

bool rectContainsRect(const Rect& outer0, const Rect& inner0) {
    if (rectIsNull(outer0) || rectIsNull(inner0)) return false;
    Rect o = rectStandardize(outer0), i = rectStandardize(inner0);
    return i.minX() >= o.minX() && i.maxX() <= o.maxX() && i.minY() >= o.minY() && i.maxY() <= o.maxY();
}

Rect rectInset(const Rect& r0, double dx, double dy) {
    if (rectIsNull(r0)) return r0;
    Rect r = rectStandardize(r0);
    Rect out(r.origin.x + dx, r.origin.y + dy, r.size.width - 2 * dx, r.size.height - 2 * dy);
    // Insetting a side of 10 by 5 leaves 0, which is kept; by 6 it would be -2, which answers
    // null.
    if (out.size.width < 0 || out.size.height < 0) return rectNull();
    return out;
}

Rect rectInsetEdges(const Rect& r, const EdgeInsets& in) {
    return Rect(r.origin.x + in.left, r.origin.y + in.top, r.size.width - in.left - in.right,
                r.size.height - in.top - in.bottom);
}

Rect rectOffset(const Rect& r, double dx, double dy) {
    return Rect(r.origin.x + dx, r.origin.y + dy, r.size.width, r.size.height);
}

Rect rectIntegral(const Rect& r0) {
    if (rectIsNull(r0)) return r0;
    Rect r = rectStandardize(r0);
    double x1 = std::floor(r.minX()), y1 = std::floor(r.minY());
    double x2 = std::ceil(r.maxX()), y2 = std::ceil(r.maxY());
    // The size follows from the rounded edges: 0.5 to 1.5 becomes 0 to 2, two wide although the
    // width was 1.
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

static Rect aspectRect(Size content, const Rect& bounds, bool fill) {
    // The negated test refuses NaN as well as zero, which would be a divisor below.
    if (!(content.width > 0 && content.height > 0)) return bounds;
    double sx = bounds.size.width / content.width, sy = bounds.size.height / content.height;
    // Content 100 x 50 in bounds 100 x 100 gives ratios 1 and 2: fit takes 1 and leaves 25 above
    // and below, fill takes 2 and overhangs by 50 left and right.
    double s = fill ? std::max(sx, sy) : std::min(sx, sy);
    double w = content.width * s, h = content.height * s;
    return Rect(bounds.midX() - w / 2, bounds.midY() - h / 2, w, h);
}

Rect rectAspectFit(Size content, const Rect& bounds) { return aspectRect(content, bounds, false); }
Rect rectAspectFill(Size content, const Rect& bounds) { return aspectRect(content, bounds, true); }

std::string toString(const Rect& r) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "{{%g, %g}, {%g, %g}}", r.origin.x, r.origin.y, r.size.width, r.size.height);
    return buf;
}

AffineTransform AffineTransform::makeRotation(double radians) {
    double c = std::cos(radians), s = std::sin(radians);
    return {c, s, -s, c, 0, 0};
}

AffineTransform AffineTransform::concat(const AffineTransform& t) const {
    // The translation passes through t's linear part: moving by 5 then scaling by 2 gives tx 10,
    // the other order gives 5.
    return {a * t.a + b * t.c,        a * t.b + b * t.d,        c * t.a + d * t.c,
            c * t.b + d * t.d,        tx * t.a + ty * t.c + t.tx, tx * t.b + ty * t.d + t.ty};
}

AffineTransform AffineTransform::translated(double dx, double dy) const {
    return makeTranslation(dx, dy).concat(*this);
}
AffineTransform AffineTransform::scaled(double sx, double sy) const { return makeScale(sx, sy).concat(*this); }
AffineTransform AffineTransform::rotated(double radians) const { return makeRotation(radians).concat(*this); }

AffineTransform AffineTransform::inverted() const {
    double det = a * d - b * c;
    if (det == 0) return *this;
    double ia = d / det, ib = -b / det, ic = -c / det, id = a / det;
    // The offset goes back through the inverted linear part: x' = 2x + 10 yields the factor 0.5
    // and the offset -(10 * 0.5) = -5.
    return {ia, ib, ic, id, -(tx * ia + ty * ic), -(tx * ib + ty * id)};
}

Rect AffineTransform::applyToRect(const Rect& r0) const {
    // Infinity times a zero coefficient is NaN, which would no longer test as null.
    if (rectIsNull(r0)) return r0;
    Rect r = rectStandardize(r0);
    // After a rotation any corner can be the extreme one, so all four are mapped.
    Point p[4] = {apply({r.minX(), r.minY()}), apply({r.maxX(), r.minY()}), apply({r.minX(), r.maxY()}),
                  apply({r.maxX(), r.maxY()})};
    double x1 = p[0].x, x2 = p[0].x, y1 = p[0].y, y2 = p[0].y;
    for (auto& q : p) {
        x1 = std::min(x1, q.x), x2 = std::max(x2, q.x), y1 = std::min(y1, q.y), y2 = std::max(y2, q.y);
    }
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

}  // namespace platform
