// Points, sizes, rectangles, edge insets and affine transforms, all in points (floating point).
// Value types: safe to copy across threads. The coordinate system is the screen's: origin at the
// top left, y grows downwards.
#pragma once

#include <cmath>
#include <string>

namespace platform {

struct Point {
    double x = 0, y = 0;
    constexpr Point() = default;
    constexpr Point(double x_, double y_) : x(x_), y(y_) {}
    friend constexpr bool operator==(const Point&, const Point&) = default;
    Point operator+(const Point& o) const { return {x + o.x, y + o.y}; }
    Point operator-(const Point& o) const { return {x - o.x, y - o.y}; }
};

struct Size {
    double width = 0, height = 0;
    constexpr Size() = default;
    constexpr Size(double w, double h) : width(w), height(h) {}
    friend constexpr bool operator==(const Size&, const Size&) = default;
};

struct EdgeInsets {
    double top = 0, left = 0, bottom = 0, right = 0;
    constexpr EdgeInsets() = default;
    constexpr EdgeInsets(double t, double l, double b, double r) : top(t), left(l), bottom(b), right(r) {}
    friend constexpr bool operator==(const EdgeInsets&, const EdgeInsets&) = default;
};

struct Rect {
    Point origin;
    Size size;
    constexpr Rect() = default;
    constexpr Rect(double x, double y, double w, double h) : origin(x, y), size(w, h) {}
    constexpr Rect(Point o, Size s) : origin(o), size(s) {}
    friend constexpr bool operator==(const Rect&, const Rect&) = default;

    double x() const { return origin.x; }
    double y() const { return origin.y; }
    double width() const { return size.width; }
    double height() const { return size.height; }
    // The min/max helpers work on the standardized rectangle (negative sizes flipped).
    double minX() const { return std::fmin(origin.x, origin.x + size.width); }
    double maxX() const { return std::fmax(origin.x, origin.x + size.width); }
    double minY() const { return std::fmin(origin.y, origin.y + size.height); }
    double maxY() const { return std::fmax(origin.y, origin.y + size.height); }
    double midX() const { return origin.x + size.width / 2; }
    double midY() const { return origin.y + size.height / 2; }
    Point center() const { return {midX(), midY()}; }
    // Empty: zero or negative area (a null rectangle is empty too).
    bool isEmpty() const { return !(size.width > 0 && size.height > 0) && !(size.width < 0 && size.height < 0); }
};

// The identity-free "no rectangle" answer of intersection when two rectangles do not meet.
Rect rectNull();
bool rectIsNull(const Rect& r);
Rect rectStandardize(const Rect& r);
Rect rectIntersection(const Rect& a, const Rect& b);  // rectNull() when they do not meet
Rect rectUnion(const Rect& a, const Rect& b);         // a null rectangle is ignored
bool rectIntersects(const Rect& a, const Rect& b);
bool rectContainsPoint(const Rect& r, Point p);       // half-open: [minX, maxX) x [minY, maxY)
bool rectContainsRect(const Rect& outer, const Rect& inner);
Rect rectInset(const Rect& r, double dx, double dy);
Rect rectInsetEdges(const Rect& r, const EdgeInsets& insets);
Rect rectOffset(const Rect& r, double dx, double dy);
Rect rectIntegral(const Rect& r);                     // smallest integral rectangle containing r
// The largest rectangle of `content`'s aspect ratio that fits in `bounds`, centred.
Rect rectAspectFit(Size content, const Rect& bounds);
// The smallest rectangle of `content`'s aspect ratio that covers `bounds`, centred.
Rect rectAspectFill(Size content, const Rect& bounds);
std::string toString(const Rect& r);

// x' = a*x + c*y + tx, y' = b*x + d*y + ty (the usual row-vector convention).
struct AffineTransform {
    double a = 1, b = 0, c = 0, d = 1, tx = 0, ty = 0;
    constexpr AffineTransform() = default;
    constexpr AffineTransform(double a_, double b_, double c_, double d_, double tx_, double ty_)
        : a(a_), b(b_), c(c_), d(d_), tx(tx_), ty(ty_) {}
    friend constexpr bool operator==(const AffineTransform&, const AffineTransform&) = default;

    static AffineTransform identity() { return {}; }
    static AffineTransform makeTranslation(double tx, double ty) { return {1, 0, 0, 1, tx, ty}; }
    static AffineTransform makeScale(double sx, double sy) { return {sx, 0, 0, sy, 0, 0}; }
    static AffineTransform makeRotation(double radians);
    bool isIdentity() const { return *this == AffineTransform(); }
    // Answers this transform followed by `then` (apply this first).
    AffineTransform concat(const AffineTransform& then) const;
    // Prepending forms: the new operation applies before this transform (as a context does).
    AffineTransform translated(double dx, double dy) const;
    AffineTransform scaled(double sx, double sy) const;
    AffineTransform rotated(double radians) const;
    // Answers *this unchanged when it is not invertible (determinant 0).
    AffineTransform inverted() const;
    bool isInvertible() const { return a * d - b * c != 0; }
    Point apply(Point p) const { return {a * p.x + c * p.y + tx, b * p.x + d * p.y + ty}; }
    Size applyToSize(Size s) const { return {a * s.width + c * s.height, b * s.width + d * s.height}; }
    // The bounding box of the transformed rectangle.
    Rect applyToRect(const Rect& r) const;
};

}  // namespace platform
