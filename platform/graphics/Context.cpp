/*
 * Draws shapes, images, gradients and text through a cairo context, with a stack of GState kept
 * beside cairo's own. Colours, alpha and interpolation sit in the GState and are read at each
 * paint; matrix, clip, path and line settings live in cairo. The two stacks must move together:
 * saveGState and beginTransparencyLayer push both, restoreGState and endTransparencyLayer pop
 * both. Mask clips and layers send the drawing into cairo groups, so it reaches the surface only
 * when that state or layer is closed, which the destructor does for those left open.
 */
#include "platform/graphics/Context.h"

#include "platform/graphics/CairoLibrary.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/foundation/Log.h"
#include "platform/graphics/TextLayout.h"

namespace platform {

namespace {

// A mask opened by clipToMask: the drawing since then goes to a group that is laid down
// through the mask when the state is restored.
struct PendingMask {
    cairo_pattern_t* mask = nullptr;  // owned; matrix maps user space (at clip time) to mask pixels
};

// One entry per open state. The first entry is the base and is not popped, so top() is valid for
// the context's whole life.
struct GState {
    Color fill = Color::black();
    Color stroke = Color::black();
    double alpha = 1;
    InterpolationQuality interpolation = InterpolationQuality::Default;
    BlendMode blend = BlendMode::Normal;
    std::vector<PendingMask> masks;
    bool isLayer = false;  // pushed by beginTransparencyLayer
};

cairo_operator_t toCairo(BlendMode m) {
    switch (m) {
    case BlendMode::Normal: return CAIRO_OPERATOR_OVER;
    case BlendMode::Copy: return CAIRO_OPERATOR_SOURCE;
    case BlendMode::Clear: return CAIRO_OPERATOR_CLEAR;
    case BlendMode::Multiply: return CAIRO_OPERATOR_MULTIPLY;
    case BlendMode::Screen: return CAIRO_OPERATOR_SCREEN;
    case BlendMode::Overlay: return CAIRO_OPERATOR_OVERLAY;
    case BlendMode::Darken: return CAIRO_OPERATOR_DARKEN;
    case BlendMode::Lighten: return CAIRO_OPERATOR_LIGHTEN;
    case BlendMode::Plus: return CAIRO_OPERATOR_ADD;
    }
    // Reached only by a value outside the enum. Without a default label the compiler can report a
    // mode that was forgotten above.
    return CAIRO_OPERATOR_OVER;
}

cairo_filter_t toCairo(InterpolationQuality q) {
    switch (q) {
    case InterpolationQuality::None: return CAIRO_FILTER_NEAREST;
    case InterpolationQuality::Low: return CAIRO_FILTER_BILINEAR;
    case InterpolationQuality::Default: return CAIRO_FILTER_GOOD;
    // BEST is several times slower than GOOD for no visible gain at the sizes drawn here.
    case InterpolationQuality::High: return CAIRO_FILTER_GOOD;
    }
    return CAIRO_FILTER_GOOD;
}

// A cairo surface over part of an image's pixels (no copy). The image must outlive the surface's
// use; the caller keeps an ImagePtr for that.
cairo_surface_t* surfaceForPixels(const Image& img, int x0, int y0, int w, int h) {
    // cairo wants a writable pointer, though the surface serves only as a source here. The stride
    // is that of the whole image, so a part steps over full rows: in an image 100 pixels wide,
    // pixel (10, 2) starts at byte 2 * 400 + 40 = 840.
    auto* base = reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(img.pixels()));
    const int stride = img.pixelWidth() * 4;
    return cairo_image_surface_create_for_data(base + size_t(y0) * size_t(stride) + size_t(x0) * 4,
                                               CAIRO_FORMAT_ARGB32, w, h, stride);
}

// A mask surface (A8) made from an image in the given mode.
cairo_surface_t* maskSurface(const Image& img, MaskMode mode) {
    // The result belongs to the caller; null means the image is too large or cairo could not make
    // the surface.
    const int w = img.pixelWidth(), h = img.pixelHeight();
    if (w > kMaxBackendImageSide || h > kMaxBackendImageSide) return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    cairo_surface_flush(s);
    unsigned char* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            uint32_t p = img.pixels()[size_t(y) * size_t(w) + size_t(x)];
            uint32_t a = p >> 24;
            uint32_t v;
            if (mode == MaskMode::Alpha) {
                v = a;
            } else {
                // Luminance of the colour as laid over black (premultiplied values are just that).
                uint32_t lum = (((p >> 16) & 0xff) * 77 + ((p >> 8) & 0xff) * 150 + (p & 0xff) * 29 + 128) >> 8;
                // The weights 77, 150 and 29 add up to 256, so white gives 255. The remaining mode
                // subtracts the luminance from alpha: an opaque pixel of luminance 200 gives 55, a
                // transparent one 0. The inner min keeps the unsigned subtraction from wrapping
                // when the luminance is above the alpha.
                v = mode == MaskMode::Luminance ? lum : (a == 0 ? 0 : std::min<uint32_t>(255, a - std::min(a, lum)));
            }
            // The image's rows are packed by width, the surface's by its own stride, so the two
            // offsets are computed separately.
            data[size_t(y) * size_t(stride) + size_t(x)] = uint8_t(v);
        }
    }
    cairo_surface_mark_dirty(s);
    return s;
}

// Lays down, through its mask, every group opened by clipToMask in this state (newest first).
void applyMasks(cairo_t* cr, GState& g) {
    // Groups nest, so the last one opened must be popped first; each then lands in the group below
    // it, or in the target.
    for (auto it = g.masks.rbegin(); it != g.masks.rend(); ++it) {
        cairo_pop_group_to_source(cr);
        // The state that comes back with the pop may have another blend mode set; the masked group
        // is laid down with OVER regardless.
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        // Popping also brought back the matrix in force at clip time, the one the mask's pattern
        // matrix was made for. Later translations or scalings therefore do not shift the mask.
        cairo_mask(cr, it->mask);
        cairo_pattern_destroy(it->mask);
    }
    g.masks.clear();
}

}  // namespace

struct Context::Impl {
    cairo_surface_t* surface = nullptr;  // owned for bitmaps, nullptr for wrapped contexts
    cairo_matrix_t base{};               // device transform at creation (the scale)
    std::vector<GState> stack{GState{}};
    GState& top() { return stack.back(); }
    const GState& top() const { return stack.back(); }
};

Context::Context() : impl_(std::make_unique<Impl>()) {}

Context::~Context() {
    // Close anything left open so that the drawing reaches the bitmap.
    while (impl_->stack.size() > 1) {
        // The entry's kind decides the call: a layer has to be painted into what lies below it, a
        // saved state only restored. Each round removes an entry, so the loop ends.
        if (impl_->top().isLayer)
            endTransparencyLayer();
        else
            restoreGState();
    }
    if (cr_) {
        // The base state can hold masks too, since clipToMask may be called without a saveGState
        // before it.
        applyMasks(cr_, impl_->top());
        cairo_destroy(cr_);
    }
    if (impl_->surface) cairo_surface_destroy(impl_->surface);
}

void Context::loadLibrariesForThisThread() {
    // An image scaled with filtering into a bitmap: the path a scaled picture takes (a single
    // pixel would be drawn as a colour, without the pixel library's compositing).
    auto image = Image::create(2, 2, 1, std::vector<uint32_t>{0xff000000u, 0xffffffffu, 0xffffffffu, 0xff000000u});
    // The bitmap is thrown away; only the loading that the drawing sets off matters. Going from 2
    // to 3 pixels makes the filter do real work.
    if (auto ctx = createBitmap(3, 3, 1); ctx && image) ctx->drawImage(Rect(0, 0, 3, 3), image, InterpolationQuality::High);
}

std::unique_ptr<Context> Context::createBitmap(int pixelWidth, int pixelHeight, double scale, BitmapFormat format) {
    // Writing the test as !(scale > 0) also turns away NaN, which scale <= 0 would let through.
    if (pixelWidth < 1 || pixelHeight < 1 || pixelWidth > kMaxBackendImageSide ||
        pixelHeight > kMaxBackendImageSide || !(scale > 0))
        return nullptr;
    cairo_surface_t* s = cairo_image_surface_create(
        format == BitmapFormat::A8 ? CAIRO_FORMAT_A8 : CAIRO_FORMAT_ARGB32, pixelWidth, pixelHeight);
    if (cairo_surface_status(s) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(s);
        return nullptr;
    }
    std::unique_ptr<Context> ctx(new Context());
    ctx->impl_->surface = s;
    ctx->cr_ = cairo_create(s);
    ctx->scale_ = scale;
    // The size in points comes from the whole pixels, so it may be fractional: 3 pixels at scale 2
    // are 1.5 points.
    ctx->size_ = Size(pixelWidth / scale, pixelHeight / scale);
    ctx->format_ = format;
    cairo_scale(ctx->cr_, scale, scale);
    // Taken after the scaling, so that ctm() starts out as the identity for the caller.
    cairo_get_matrix(ctx->cr_, &ctx->impl_->base);
    return ctx;
}

std::unique_ptr<Context> Context::createBitmapForSize(Size sizePoints, double scale, BitmapFormat format) {
    // Rounds up so that nothing is cut off: 10.2 points at scale 2 make 21 pixels. The small
    // subtraction absorbs floating-point noise: a product of 55.00000000000001 stays 55 and does
    // not become 56.
    return createBitmap(int(std::ceil(sizePoints.width * scale - 1e-9)),
                        int(std::ceil(sizePoints.height * scale - 1e-9)), scale, format);
}

std::unique_ptr<Context> Context::wrapNative(_cairo* cr, Size sizePoints, double scale) {
    if (!cr) return nullptr;
    std::unique_ptr<Context> ctx(new Context());
    // Takes a reference of its own, which the destructor drops; the caller keeps and releases its
    // own.
    ctx->cr_ = cairo_reference(cr);
    ctx->scale_ = scale;
    ctx->size_ = sizePoints;
    // Whatever matrix the caller had set becomes the base, so ctm() reports only what was applied
    // since.
    cairo_get_matrix(cr, &ctx->impl_->base);
    return ctx;
}

ImagePtr Context::makeImage() const {
    // A wrapped context has no surface of its own, hence no image. Drawing still held in an open
    // layer or mask group is not in the surface yet and will be absent from the result.
    cairo_surface_t* s = impl_->surface;
    if (!s) return nullptr;
    cairo_surface_flush(s);
    const int w = cairo_image_surface_get_width(s), h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<uint32_t> px(size_t(w) * size_t(h));
    for (int y = 0; y < h; ++y) {
        const unsigned char* row = data + size_t(y) * size_t(stride);
        uint32_t* out = &px[size_t(y) * size_t(w)];
        // A8 holds coverage only, which becomes black at that alpha: 128 gives 0x80000000. The
        // other format already has the image's pixel layout, and copying row by row drops any
        // padding.
        if (format_ == BitmapFormat::A8)
            for (int x = 0; x < w; ++x) out[x] = uint32_t(row[x]) << 24;
        else
            std::memcpy(out, row, size_t(w) * 4);
    }
    return Image::create(w, h, scale_, std::move(px));
}

// ---- state

void Context::saveGState() {
    cairo_save(cr_);
    GState copy = impl_->top();
    // The masks stay with the state that opened them. Copied along, they would be applied and
    // destroyed twice, and the inner restore would pop groups it did not push.
    copy.masks.clear();
    copy.isLayer = false;
    impl_->stack.push_back(std::move(copy));
}

void Context::restoreGState() {
    // The base entry has no cairo_save behind it, so an extra restore is refused and leaves both
    // stacks as they were.
    if (impl_->stack.size() <= 1) {
        QV_WARN("graphics: restoreGState without a matching saveGState");
        return;
    }
    if (impl_->top().isLayer) {
        QV_WARN("graphics: restoreGState inside an open transparency layer; ending the layer");
        endTransparencyLayer();
        // With the layer gone, the call goes on to the saved state it was meant for.
        return restoreGState();
    }
    // The mask groups were pushed after this state's cairo_save, so they have to be popped before
    // cairo_restore; the other order would unbalance cairo's stack.
    applyMasks(cr_, impl_->top());
    impl_->stack.pop_back();
    cairo_restore(cr_);
}

void Context::translate(double dx, double dy) { cairo_translate(cr_, dx, dy); }
void Context::scaleBy(double sx, double sy) { cairo_scale(cr_, sx, sy); }
void Context::rotate(double radians) { cairo_rotate(cr_, radians); }

void Context::concat(const AffineTransform& t) {
    cairo_matrix_t m{};
    cairo_matrix_init(&m, t.a, t.b, t.c, t.d, t.tx, t.ty);
    cairo_transform(cr_, &m);
}

AffineTransform Context::ctm() const {
    cairo_matrix_t m{}, inv = impl_->base;
    cairo_get_matrix(cr_, &m);
    // A base without an inverse is replaced by the identity, so the caller then gets the full
    // device matrix.
    if (cairo_matrix_invert(&inv) != CAIRO_STATUS_SUCCESS) cairo_matrix_init_identity(&inv);
    cairo_matrix_t r{};
    // Takes the device scale back out. At scale 2, after translate(10, 0), m has xx 2 and x0 20;
    // multiplied by the inverse it gives a 1 and tx 10.
    cairo_matrix_multiply(&r, &m, &inv);  // m then inv
    return {r.xx, r.yx, r.xy, r.yy, r.x0, r.y0};
}

void Context::setFillColor(const Color& c) { impl_->top().fill = c; }
void Context::setStrokeColor(const Color& c) { impl_->top().stroke = c; }
Color Context::fillColor() const { return impl_->top().fill; }
Color Context::strokeColor() const { return impl_->top().stroke; }
// A negative width counts as 0.
void Context::setLineWidth(double w) { cairo_set_line_width(cr_, std::max(0.0, w)); }

void Context::setLineCap(LineCap cap) {
    cairo_set_line_cap(cr_, cap == LineCap::Round    ? CAIRO_LINE_CAP_ROUND
                            : cap == LineCap::Square ? CAIRO_LINE_CAP_SQUARE
                                                     : CAIRO_LINE_CAP_BUTT);
}

void Context::setLineJoin(LineJoin join) {
    cairo_set_line_join(cr_, join == LineJoin::Round   ? CAIRO_LINE_JOIN_ROUND
                             : join == LineJoin::Bevel ? CAIRO_LINE_JOIN_BEVEL
                                                       : CAIRO_LINE_JOIN_MITER);
}

void Context::setLineDash(const std::vector<double>& lengths, double phase) {
    // An empty list turns dashing off and gives a solid line again.
    cairo_set_dash(cr_, lengths.data(), int(lengths.size()), phase);
}

// Kept here and not in cairo, which has no general alpha: each paint multiplies it in.
void Context::setAlpha(double a) { impl_->top().alpha = std::clamp(a, 0.0, 1.0); }
double Context::alpha() const { return impl_->top().alpha; }

void Context::setBlendMode(BlendMode mode) {
    // Stored as well as set in cairo, because endTransparencyLayer needs the outer mode when it
    // lays down the layer.
    impl_->top().blend = mode;
    cairo_set_operator(cr_, toCairo(mode));
}

void Context::setInterpolationQuality(InterpolationQuality q) { impl_->top().interpolation = q; }

void Context::setShouldAntialias(bool on) {
    cairo_set_antialias(cr_, on ? CAIRO_ANTIALIAS_DEFAULT : CAIRO_ANTIALIAS_NONE);
}

// ---- paths

void Context::beginPath() { cairo_new_path(cr_); }
void Context::moveTo(double x, double y) { cairo_move_to(cr_, x, y); }

void Context::lineTo(double x, double y) {
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, x, y);
    else cairo_line_to(cr_, x, y);
}

void Context::curveTo(double c1x, double c1y, double c2x, double c2y, double x, double y) {
    // Without a current point the curve starts at its first control point.
    if (!cairo_has_current_point(cr_)) cairo_move_to(cr_, c1x, c1y);
    cairo_curve_to(cr_, c1x, c1y, c2x, c2y, x, y);
}

void Context::quadCurveTo(double cpx, double cpy, double x, double y) {
    double x0 = cpx, y0 = cpy;
    if (cairo_has_current_point(cr_)) cairo_get_current_point(cr_, &x0, &y0);
    else cairo_move_to(cr_, cpx, cpy);
    // Raises the quadratic curve to a cubic, whose control points lie two thirds of the way from
    // each end to cp. From (0, 0) with cp (30, 60) to (60, 0) they are (20, 40) and (40, 40).
    cairo_curve_to(cr_, x0 + 2.0 / 3 * (cpx - x0), y0 + 2.0 / 3 * (cpy - y0), x + 2.0 / 3 * (cpx - x),
                   y + 2.0 / 3 * (cpy - y), x, y);
}

void Context::addArc(double cx, double cy, double r, double a0, double a1, bool clockwise) {
    // With y pointing down, growing angles run clockwise. cairo adds full turns until the end
    // angle is not below the start: clockwise from 0 to -pi/2 draws three quarters of a circle.
    // The arc is joined by a line to the current point, if there is one.
    if (clockwise) cairo_arc(cr_, cx, cy, r, a0, a1);
    else cairo_arc_negative(cr_, cx, cy, r, a0, a1);
}

void Context::addRect(const Rect& r) { cairo_rectangle(cr_, r.x(), r.y(), r.width(), r.height()); }

void Context::addEllipse(const Rect& r0) {
    Rect r = rectStandardize(r0);
    // A zero scale would leave cairo with a matrix that has no inverse, and with that a context in
    // an error state.
    if (r.width() <= 0 || r.height() <= 0) return;
    cairo_save(cr_);
    cairo_translate(cr_, r.midX(), r.midY());
    // The unit circle is stretched to the rectangle: 40 by 20 scales it by 20 and 10. Points are
    // fixed as they are added, so after the restore a stroke still has the same width all round.
    cairo_scale(cr_, r.width() / 2, r.height() / 2);
    // Without this a line would run from the current point to the start of the circle.
    cairo_new_sub_path(cr_);
    cairo_arc(cr_, 0, 0, 1, 0, 2 * M_PI);
    cairo_close_path(cr_);
    cairo_restore(cr_);
}

void Context::addRoundedRect(const Rect& r0, double radius) {
    Rect r = rectStandardize(r0);
    // The radius is held to half the shorter side, so that neighbouring corners do not overlap: 15
    // on a 100 by 20 rectangle becomes 10.
    double rad = std::clamp(radius, 0.0, std::min(r.width(), r.height()) / 2);
    if (rad <= 0) return addRect(r);
    cairo_new_sub_path(cr_);
    // Four quarter arcs, clockwise from the top right corner; cairo draws the straight sides by
    // joining each arc to the one before.
    cairo_arc(cr_, r.maxX() - rad, r.minY() + rad, rad, -M_PI / 2, 0);
    cairo_arc(cr_, r.maxX() - rad, r.maxY() - rad, rad, 0, M_PI / 2);
    cairo_arc(cr_, r.minX() + rad, r.maxY() - rad, rad, M_PI / 2, M_PI);
    cairo_arc(cr_, r.minX() + rad, r.minY() + rad, rad, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr_);
}

void Context::closePath() { cairo_close_path(cr_); }

static void setSource(cairo_t* cr, const Color& c, double alpha) {
    // The colour's own alpha and the state's multiply: 0.5 and 0.5 paint at 0.25.
    cairo_set_source_rgba(cr, c.r, c.g, c.b, c.a * alpha);
}

void Context::fillPath(PathFill rule) {
    // Set on every call, since clip() changes the same cairo setting and would otherwise leave its
    // rule behind.
    cairo_set_fill_rule(cr_, rule == PathFill::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    setSource(cr_, impl_->top().fill, impl_->top().alpha);
    cairo_fill(cr_);
}

void Context::strokePath() {
    setSource(cr_, impl_->top().stroke, impl_->top().alpha);
    cairo_stroke(cr_);
}

void Context::fillAndStrokePath() {
    setSource(cr_, impl_->top().fill, impl_->top().alpha);
    // A plain fill would use up the path and leave strokePath with nothing to draw.
    cairo_fill_preserve(cr_);
    strokePath();
}

bool Context::pathIsEmpty() const {
    cairo_path_t* p = cairo_copy_path(cr_);
    bool empty = p->num_data == 0;
    cairo_path_destroy(p);
    return empty;
}

// ---- shapes: each keeps the caller's current path

namespace {
// Sets the caller's path aside for the length of a scope. The copy is in user coordinates, so the
// matrix must be the same at the end as at the start; a cairo_save therefore goes after the
// keeper, and its restore before the scope ends.
struct PathKeeper {
    cairo_t* cr;
    cairo_path_t* saved;
    explicit PathKeeper(cairo_t* c) : cr(c), saved(cairo_copy_path(c)) { cairo_new_path(cr); }
    ~PathKeeper() {
        cairo_new_path(cr);
        // Appending a path that carries an error would put the whole context in that error.
        if (saved->status == CAIRO_STATUS_SUCCESS && saved->num_data > 0) cairo_append_path(cr, saved);
        cairo_path_destroy(saved);
    }
};
}  // namespace

void Context::fillRect(const Rect& r) {
    PathKeeper keep(cr_);
    addRect(r);
    fillPath();
}

void Context::strokeRect(const Rect& r) {
    PathKeeper keep(cr_);
    addRect(r);
    strokePath();
}

void Context::clearRect(const Rect& r) {
    PathKeeper keep(cr_);
    cairo_save(cr_);
    // The save around it limits CLEAR to this fill, so the caller's blend mode is back afterwards.
    cairo_set_operator(cr_, CAIRO_OPERATOR_CLEAR);
    addRect(r);
    cairo_fill(cr_);
    cairo_restore(cr_);
}

void Context::fillEllipse(const Rect& r) {
    PathKeeper keep(cr_);
    addEllipse(r);
    fillPath();
}

void Context::strokeEllipse(const Rect& r) {
    PathKeeper keep(cr_);
    addEllipse(r);
    strokePath();
}

void Context::fillRoundedRect(const Rect& r, double radius) {
    PathKeeper keep(cr_);
    addRoundedRect(r, radius);
    fillPath();
}

void Context::strokeRoundedRect(const Rect& r, double radius) {
    PathKeeper keep(cr_);
    addRoundedRect(r, radius);
    strokePath();
}

void Context::strokeLine(Point a, Point b) {
    PathKeeper keep(cr_);
    cairo_move_to(cr_, a.x, a.y);
    cairo_line_to(cr_, b.x, b.y);
    strokePath();
}

// ---- clipping

void Context::clipToRect(const Rect& r) {
    PathKeeper keep(cr_);
    addRect(r);
    // Narrows the clip until the state is restored, and uses up the rectangle, not the caller's
    // path.
    cairo_clip(cr_);
}

void Context::clip(PathFill rule) {
    cairo_set_fill_rule(cr_, rule == PathFill::EvenOdd ? CAIRO_FILL_RULE_EVEN_ODD : CAIRO_FILL_RULE_WINDING);
    cairo_clip(cr_);
}

void Context::clipToMask(const Rect& rect, const ImagePtr& mask, MaskMode mode) {
    if (!mask || rect.width() == 0 || rect.height() == 0) {
        // Nothing can show through an empty mask.
        clipToRect(Rect(0, 0, 0, 0));
        return;
    }
    cairo_surface_t* s = maskSurface(*mask, mode);
    if (!s) {
        QV_WARN("graphics: mask image too large (%dx%d)", mask->pixelWidth(), mask->pixelHeight());
        // A mask that cannot be made hides everything that follows, as an empty one does, instead
        // of letting it show unmasked.
        clipToRect(Rect(0, 0, 0, 0));
        return;
    }
    cairo_pattern_t* p = cairo_pattern_create_for_surface(s);
    // The pattern keeps the surface alive from here; applyMasks destroys the pattern and the
    // surface goes with it.
    cairo_surface_destroy(s);
    cairo_matrix_t m{};
    cairo_matrix_init_scale(&m, mask->pixelWidth() / rect.width(), mask->pixelHeight() / rect.height());
    // The translation acts before the scale, so user points turn into mask pixels: with a 64 pixel
    // mask on a rectangle at x 10 and 32 wide, x 10 gives 0 and x 26 gives 32.
    cairo_matrix_translate(&m, -rect.x(), -rect.y());
    cairo_pattern_set_matrix(p, &m);
    cairo_pattern_set_filter(p, CAIRO_FILTER_GOOD);
    // Outside the rectangle the mask counts as transparent, so drawing there vanishes.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_NONE);
    impl_->top().masks.push_back({p});
    // The group keeps this state's clip; the mask shapes it when the state is restored.
    cairo_push_group(cr_);
}

Rect Context::clipBoundingBox() const {
    double x1, y1, x2, y2;
    cairo_clip_extents(cr_, &x1, &y1, &x2, &y2);
    return Rect(x1, y1, x2 - x1, y2 - y1);
}

// ---- images

namespace {

// Draws the pixels src (image pixels) into dst (user points), in column chunks the backend takes.
void drawPart(cairo_t* cr, const Image& img, Rect src, Rect dst, cairo_filter_t filter, double alpha) {
    if (src.width() <= 0 || src.height() <= 0 || dst.width() == 0 || dst.height() == 0) return;
    // Rounds outward to whole pixels, so a source edge that falls within a pixel still finds it.
    // The clamps then keep the range inside the image.
    int sx0 = int(std::floor(src.minX())), sy0 = int(std::floor(src.minY()));
    int sx1 = int(std::ceil(src.maxX())), sy1 = int(std::ceil(src.maxY()));
    sx0 = std::max(sx0, 0), sy0 = std::max(sy0, 0);
    sx1 = std::min(sx1, img.pixelWidth()), sy1 = std::min(sy1, img.pixelHeight());
    if (sy1 - sy0 > kMaxBackendImageSide) {
        QV_WARN("graphics: image of %d pixels high cannot be drawn", img.pixelHeight());
        return;
    }
    const double kx = dst.width() / src.width(), ky = dst.height() / src.height();
    // Wide images go in chunks well inside the backend's limit: the rasteriser's fixed-point
    // sampling misbehaves on sources that come close to it.
    constexpr int kChunk = 16384;
    const int chunk = kChunk;
    // An image 40000 pixels wide goes in three chunks of 16384, 16384 and 7232. Each is a view of
    // the same pixels, with no copy.
    for (int cx = sx0; cx < sx1; cx += chunk) {
        const int cw = std::min(chunk, sx1 - cx);
        cairo_surface_t* s = surfaceForPixels(img, cx, sy0, cw, sy1 - sy0);
        cairo_save(cr);
        // Clip to this chunk's share of the destination.
        double dx0 = dst.x() + (std::max<double>(cx, src.minX()) - src.minX()) * kx;
        // Only the part of the chunk that lies within src counts: with 40000 pixels drawn 400
        // wide, the first chunk covers 0 to 163.84.
        double dx1 = dst.x() + (std::min<double>(cx + cw, src.maxX()) - src.minX()) * kx;
        cairo_rectangle(cr, std::min(dx0, dx1), dst.y(), std::fabs(dx1 - dx0), dst.height());
        // Between chunks every device pixel goes wholly to one chunk, so that seams do not show.
        if (sx1 - sx0 > chunk) cairo_set_antialias(cr, CAIRO_ANTIALIAS_NONE);
        cairo_clip(cr);
        cairo_translate(cr, dst.x(), dst.y());
        cairo_scale(cr, kx, ky);
        // Shifts the chunk by its distance from the start of src. This comes after the scale, so
        // it is measured in image pixels.
        cairo_translate(cr, cx - src.minX(), sy0 - src.minY());
        cairo_set_source_surface(cr, s, 0, 0);
        cairo_pattern_t* pat = cairo_get_source(cr);
        cairo_pattern_set_filter(pat, filter);
        // Filtering at the rim repeats the edge pixels; otherwise they would blend with
        // transparency and the borders would look faded.
        cairo_pattern_set_extend(pat, CAIRO_EXTEND_PAD);
        cairo_paint_with_alpha(cr, alpha);
        cairo_restore(cr);
        cairo_surface_destroy(s);
    }
}

}  // namespace

void Context::drawImage(const Rect& rect, const ImagePtr& image) {
    drawImage(rect, image, impl_->top().interpolation);
}

void Context::drawImage(const Rect& rect0, const ImagePtr& image, InterpolationQuality quality) {
    if (!image) return;
    Rect rect = rectStandardize(rect0);
    const Image& img = *image;
    const cairo_filter_t filter = toCairo(quality);
    const double alpha = impl_->top().alpha;
    PathKeeper keep(cr_);
    if (!img.isStretchable()) {
        drawPart(cr_, img, Rect(0, 0, img.pixelWidth(), img.pixelHeight()), rect, filter, alpha);
        return;
    }
    // Stretchable: three columns and three rows; caps keep their size in points, the middle
    // (one point) stretches. Caps are squeezed proportionally when the rectangle is too small.
    const double s = img.scale();
    const double W = img.pixelWidth(), H = img.pixelHeight();
    auto axis = [&](int cap, double total, double dst, double out[4], double srcOut[4]) {
        // Caps are given in points and turned into pixels here. With cap 10, scale 2 and 42
        // pixels, c0 is 20, the middle 2 and c1 20. A cap of 0 makes the whole axis the middle, so
        // all of it stretches.
        double c0 = cap > 0 ? std::min<double>(cap * s, total) : 0;
        double mid = cap > 0 ? std::min(s, total - c0) : total;
        double c1 = total - c0 - mid;
        srcOut[0] = 0, srcOut[1] = c0, srcOut[2] = c0 + mid, srcOut[3] = total;
        double capsPts = (c0 + c1) / s;
        // In that example the caps need 20 points. At 100 points k is 1 and the cuts fall at 10
        // and 90; at 10 points k is 0.5, both cuts fall at 5 and the middle disappears.
        double k = capsPts > dst && capsPts > 0 ? dst / capsPts : 1;
        double d0 = c0 / s * k, d1 = c1 / s * k;
        out[0] = 0, out[1] = d0, out[2] = dst - d1, out[3] = dst;
    };
    double dx[4], sxs[4], dy[4], sys[4];
    axis(img.leftCapWidth(), W, rect.width(), dx, sxs);
    axis(img.topCapHeight(), H, rect.height(), dy, sys);
    // Parts with no width or height, such as a missing cap, are dropped by drawPart.
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i)
            drawPart(cr_, img, Rect(sxs[i], sys[j], sxs[i + 1] - sxs[i], sys[j + 1] - sys[j]),
                     Rect(rect.x() + dx[i], rect.y() + dy[j], dx[i + 1] - dx[i], dy[j + 1] - dy[j]), filter, alpha);
}

void Context::drawImageAt(Point topLeft, const ImagePtr& image) {
    if (!image) return;
    Size s = image->size();
    drawImage(Rect(topLeft.x, topLeft.y, s.width, s.height), image);
}

void Context::fillMask(const Rect& rect, const ImagePtr& mask, MaskMode mode) {
    if (!mask || rect.width() == 0 || rect.height() == 0) return;
    cairo_surface_t* s = maskSurface(*mask, mode);
    if (!s) return;
    cairo_save(cr_);
    cairo_new_path(cr_);
    cairo_rectangle(cr_, rect.x(), rect.y(), rect.width(), rect.height());
    cairo_clip(cr_);
    // A solid colour does not depend on the matrix, so it may be set before the scaling that
    // places the mask.
    setSource(cr_, impl_->top().fill, impl_->top().alpha);
    cairo_translate(cr_, rect.x(), rect.y());
    // Brings mask pixels to user points: 64 pixels over 32 points scale by 0.5.
    cairo_scale(cr_, rect.width() / mask->pixelWidth(), rect.height() / mask->pixelHeight());
    cairo_mask_surface(cr_, s, 0, 0);
    cairo_restore(cr_);
    cairo_surface_destroy(s);
}

// ---- gradients

static void addStops(cairo_pattern_t* p, const std::vector<GradientStop>& stops) {
    // Locations beyond the ends move to them: 1.4 counts as 1.
    for (const auto& st : stops)
        cairo_pattern_add_color_stop_rgba(p, std::clamp(st.location, 0.0, 1.0), st.color.r, st.color.g,
                                          st.color.b, st.color.a);
}

void Context::drawLinearGradient(Point a, Point b, const std::vector<GradientStop>& stops, bool extendBefore,
                                 bool extendAfter) {
    if (stops.empty()) return;
    cairo_pattern_t* p = cairo_pattern_create_linear(a.x, a.y, b.x, b.y);
    addStops(p, stops);
    // PAD extends the end colours to both sides at once, so a one-sided extension needs the clip
    // below as well.
    cairo_pattern_set_extend(p, extendBefore || extendAfter ? CAIRO_EXTEND_PAD : CAIRO_EXTEND_NONE);
    cairo_save(cr_);
    if (extendBefore != extendAfter) {
        // Only one side extends: clip away the other half-plane.
        double dx = b.x - a.x, dy = b.y - a.y;
        double len = std::hypot(dx, dy);
        if (len > 0) {
            double nx = dx / len, ny = dy / len, big = 1e6;
            // The border runs at right angles to the gradient, through the end that does not
            // extend. From (0, 0) to (100, 0) with only extendAfter, it passes through a with dir
            // 1 and keeps x >= 0; with only extendBefore, it passes through b and keeps x <= 100.
            Point from = extendBefore ? b : a;
            double dir = extendBefore ? -1 : 1;
            cairo_new_path(cr_);
            cairo_move_to(cr_, from.x - ny * big, from.y + nx * big);
            cairo_line_to(cr_, from.x + ny * big, from.y - nx * big);
            cairo_line_to(cr_, from.x + ny * big + dir * nx * big, from.y - nx * big + dir * ny * big);
            cairo_line_to(cr_, from.x - ny * big + dir * nx * big, from.y + nx * big + dir * ny * big);
            cairo_close_path(cr_);
            cairo_clip(cr_);
        }
    }
    cairo_set_source(cr_, p);
    // Fills the whole clip, so callers limit the gradient by clipping first. The stops carry their
    // own alpha, and the state's comes on top.
    cairo_paint_with_alpha(cr_, impl_->top().alpha);
    cairo_restore(cr_);
    cairo_pattern_destroy(p);
}

void Context::drawRadialGradient(Point c0, double r0, Point c1, double r1, const std::vector<GradientStop>& stops) {
    if (stops.empty()) return;
    cairo_pattern_t* p = cairo_pattern_create_radial(c0.x, c0.y, r0, c1.x, c1.y, r1);
    addStops(p, stops);
    // Beyond the circles the end colours go on, so this paints past r1 as far as the clip reaches.
    cairo_pattern_set_extend(p, CAIRO_EXTEND_PAD);
    cairo_save(cr_);
    cairo_set_source(cr_, p);
    cairo_paint_with_alpha(cr_, impl_->top().alpha);
    cairo_restore(cr_);
    cairo_pattern_destroy(p);
}

// ---- transparency layers

void Context::beginTransparencyLayer() {
    GState layer = impl_->top();
    layer.masks.clear();
    layer.isLayer = true;
    impl_->stack.push_back(std::move(layer));
    cairo_push_group(cr_);  // saves the cairo state as well
    // Inside the layer drawing starts plain; alpha and blend apply when the layer is laid down.
    impl_->top().alpha = 1;
    impl_->top().blend = BlendMode::Normal;
    cairo_set_operator(cr_, CAIRO_OPERATOR_OVER);
}

void Context::endTransparencyLayer() {
    // Close states saved inside the layer and not restored.
    while (impl_->stack.size() > 1 && !impl_->top().isLayer) {
        QV_WARN("graphics: endTransparencyLayer with a saved state still open");
        restoreGState();
    }
    if (impl_->stack.size() <= 1) {
        QV_WARN("graphics: endTransparencyLayer without beginTransparencyLayer");
        return;
    }
    // Masks opened directly in the layer have groups above the layer's own, so they must be popped
    // first, or the wrong group would be taken for the layer.
    applyMasks(cr_, impl_->top());
    impl_->stack.pop_back();
    cairo_pop_group_to_source(cr_);  // restores the state of beginTransparencyLayer
    const GState& outer = impl_->top();
    // The layer is composited as one picture: overlapping shapes inside it do not show through
    // each other when the outer alpha is below 1.
    cairo_set_operator(cr_, toCairo(outer.blend));
    cairo_paint_with_alpha(cr_, outer.alpha);
}

// ---- text

Size Context::drawText(const std::string& text, const Rect& rect, const Font& font, TextAlignment alignment,
                       LineBreakMode mode) {
    PathKeeper keep(cr_);
    const Color& c = impl_->top().fill;
    // Keeps the text's source colour, and other cairo state changed while drawing, from reaching
    // the caller. The keeper stands outside it, so the path returns under the original matrix.
    cairo_save(cr_);
    setSource(cr_, c, impl_->top().alpha);
    Size used = textlayout::draw(cr_, text, rect, font, alignment, mode);
    cairo_restore(cr_);
    return used;
}

Size Context::drawTextAt(const std::string& text, Point point, const Font& font) {
    PathKeeper keep(cr_);
    cairo_save(cr_);
    setSource(cr_, impl_->top().fill, impl_->top().alpha);
    Size used = textlayout::drawLine(cr_, text, point, font);
    cairo_restore(cr_);
    return used;
}

}  // namespace platform
