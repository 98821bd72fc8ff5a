// A drawing context over Cairo: paths, fills, strokes, images, gradients, masks, transparency
// groups and text, in points with the origin at the top left (y downwards). Flip with
// translate(0, h) + scale(1, -1) where a drawing wants y upwards.
//
// Threads: a context belongs to the thread that uses it; distinct contexts may draw on distinct
// threads at the same time (off-screen analysis images, waveform tiles).
//
// Graphics state (saved by saveGState, restored by restoreGState): transform, clip (including
// masks), fill and stroke colours, line width/cap/join, global alpha, blend mode. A mask set by
// clipToMask applies to everything drawn until the state that was current before it is restored.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Font.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

struct _cairo;  // cairo_t, for platform code that hands a context a native surface

namespace platform {

enum class LineCap { Butt, Round, Square };
enum class LineJoin { Miter, Round, Bevel };
enum class BlendMode { Normal, Copy, Clear, Multiply, Screen, Overlay, Darken, Lighten, Plus };
enum class BitmapFormat { ARGB32, A8 };
enum class PathFill { Winding, EvenOdd };
// How a mask image turns into coverage.
enum class MaskMode {
    Alpha,             // the image's alpha (e.g. an image made in an A8 context)
    Luminance,         // grey as alpha: white paints, black hides
    InverseLuminance,  // an image mask: dark paints, white hides (alpha 0 hides too)
};

struct GradientStop {
    double location;  // 0..1
    Color color;
};

class Context {
public:
    // An off-screen bitmap of pixelWidth x pixelHeight pixels at `scale` (user space in points:
    // one point = scale pixels). Starts fully transparent. nullptr when a side is not 1..32767.
    static std::unique_ptr<Context> createBitmap(int pixelWidth, int pixelHeight, double scale = 1,
                                                 BitmapFormat format = BitmapFormat::ARGB32);
    // A bitmap of `sizePoints` at `scale` (sides rounded up to whole pixels).
    static std::unique_ptr<Context> createBitmapForSize(Size sizePoints, double scale = 1,
                                                        BitmapFormat format = BitmapFormat::ARGB32);
    // Draws into a native cairo context owned by the caller (window surfaces). `scale` is the
    // pixels per point the caller already applied.
    static std::unique_ptr<Context> wrapNative(_cairo* cr, Size sizePoints, double scale = 1);
    // Loads the drawing libraries now, and readies them for drawing on the calling thread, which
    // the thread's first drawing otherwise does: a caller about to load other libraries too has
    // these ready first when it draws before it needs the others. The loader takes one library
    // tree at a time, and a thread's first drawing (the per-thread state of the pixel library
    // under cairo) waits for a tree being loaded meanwhile.
    static void loadLibrariesForThisThread();
    ~Context();
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;

    double scale() const { return scale_; }
    Size size() const { return size_; }  // points
    BitmapFormat format() const { return format_; }
    _cairo* native() const { return cr_; }

    // The bitmap so far, as an image at this context's scale (A8 contexts answer black with the
    // bitmap's alpha). Open masks and transparency layers are not included. nullptr for wrapped contexts.
    ImagePtr makeImage() const;

    // State.
    void saveGState();
    void restoreGState();
    void translate(double dx, double dy);
    void scaleBy(double sx, double sy);
    void rotate(double radians);
    void concat(const AffineTransform& t);
    AffineTransform ctm() const;  // user points -> context points (the scale is not included)
    void setFillColor(const Color& c);
    void setStrokeColor(const Color& c);
    void setLineWidth(double widthPoints);
    void setLineCap(LineCap cap);
    void setLineJoin(LineJoin join);
    void setLineDash(const std::vector<double>& lengthsPoints, double phase = 0);
    void setAlpha(double alpha);  // global alpha, multiplies everything drawn
    double alpha() const;
    void setBlendMode(BlendMode mode);
    void setInterpolationQuality(InterpolationQuality q);
    void setShouldAntialias(bool on);
    Color fillColor() const;
    Color strokeColor() const;

    // Paths (the current path is consumed by fill/stroke/clip).
    void beginPath();
    void moveTo(double x, double y);
    void lineTo(double x, double y);
    void curveTo(double cp1x, double cp1y, double cp2x, double cp2y, double x, double y);
    void quadCurveTo(double cpx, double cpy, double x, double y);
    // An arc around (cx, cy) from startAngle to endAngle (radians, 0 = +x, growing towards +y);
    // `clockwise` as seen on screen (y down) means increasing angle.
    void addArc(double cx, double cy, double radius, double startAngle, double endAngle, bool clockwise);
    void addRect(const Rect& r);
    void addEllipse(const Rect& r);
    void addRoundedRect(const Rect& r, double cornerRadius);
    void closePath();
    void fillPath(PathFill rule = PathFill::Winding);
    void strokePath();
    void fillAndStrokePath();
    bool pathIsEmpty() const;

    // Shapes (do not touch the current path).
    void fillRect(const Rect& r);
    void strokeRect(const Rect& r);
    void clearRect(const Rect& r);  // to fully transparent, ignoring alpha and blend mode
    void fillEllipse(const Rect& r);
    void strokeEllipse(const Rect& r);
    void fillRoundedRect(const Rect& r, double cornerRadius);
    void strokeRoundedRect(const Rect& r, double cornerRadius);
    void strokeLine(Point a, Point b);

    // Clipping (intersects the current clip).
    void clipToRect(const Rect& r);
    void clip(PathFill rule = PathFill::Winding);  // to the current path
    // From now until the matching restoreGState, everything drawn is multiplied by the mask image
    // placed (and stretched) in `rect`. Call between saveGState and restoreGState.
    void clipToMask(const Rect& rect, const ImagePtr& mask, MaskMode mode = MaskMode::Alpha);
    Rect clipBoundingBox() const;

    // Images: stretched into `rect` (stretchable images keep their caps), or at a point at their
    // natural size in points. `quality` None samples the nearest pixel; else smooth.
    void drawImage(const Rect& rect, const ImagePtr& image);
    void drawImage(const Rect& rect, const ImagePtr& image, InterpolationQuality quality);
    void drawImageAt(Point topLeft, const ImagePtr& image);
    // Paints the fill colour through the mask image placed in `rect`.
    void fillMask(const Rect& rect, const ImagePtr& mask, MaskMode mode = MaskMode::Alpha);

    // Gradients (fill the current clip).
    void drawLinearGradient(Point start, Point end, const std::vector<GradientStop>& stops,
                            bool extendBefore = true, bool extendAfter = true);
    void drawRadialGradient(Point startCenter, double startRadius, Point endCenter, double endRadius,
                            const std::vector<GradientStop>& stops);

    // Transparency groups: everything until endTransparencyLayer is composed on its own, then laid
    // down once with the alpha, blend mode and clip current at beginTransparencyLayer.
    void beginTransparencyLayer();
    void endTransparencyLayer();

    // Text in the fill colour. drawText answers the size used; text that does not fit the rect's
    // height is cut at the last whole line (then truncated by `mode` where it truncates).
    Size drawText(const std::string& text, const Rect& rect, const Font& font,
                  TextAlignment alignment = TextAlignment::Left,
                  LineBreakMode mode = LineBreakMode::WordWrap);
    // One line with its top-left at `point`; answers its size.
    Size drawTextAt(const std::string& text, Point point, const Font& font);

private:
    Context();
    struct Impl;
    std::unique_ptr<Impl> impl_;
    _cairo* cr_ = nullptr;
    double scale_ = 1;
    Size size_;
    BitmapFormat format_ = BitmapFormat::ARGB32;
};

}  // namespace platform
