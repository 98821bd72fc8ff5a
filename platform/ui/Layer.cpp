/*
 * Keeps a tree of layers with geometry, appearance and timed animations, and draws it back to
 * front into a Context. Setters store model values and bump a global change count; an animation
 * leaves the model alone and is sampled against the host clock when a presentation getter runs.
 * Rendering refreshes a layer's bitmap if a display request is pending, then draws background,
 * contents, sublayers and border. The set of animating layers and the run loop's delayed calls
 * hold raw layer pointers, so the destructor has to withdraw both.
 */
#include "platform/ui/Layer.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/MainThread.h"

namespace platform {

namespace {
// Moves when an animation is added, ends or is removed, but not as it advances from frame to
// frame, so an unchanged count does not mean a still picture while anyAnimationRunning() is true.
std::atomic<uint64_t> gChangeCount{1};
// A layer belongs here exactly while it has entries in animations_; code that erases the last
// entry must also erase the layer.
std::set<const Layer*> gAnimatingLayers;  // main thread only
double gDefaultScale = 1;

// Maps linear progress 0..1 to eased progress, with 0 and 1 kept fixed. At f = 0.25, EaseIn gives
// 0.0625, EaseOut 0.4375 and EaseInEaseOut 0.15625.
double ease(TimingFunction t, double f) {
    switch (t) {
        case TimingFunction::Linear: return f;
        case TimingFunction::EaseIn: return f * f;
        case TimingFunction::EaseOut: return 1 - (1 - f) * (1 - f);
        case TimingFunction::EaseInEaseOut: return f * f * (3 - 2 * f);
    }
    return f;
}
double lerp(double a, double b, double f) { return a + (b - a) * f; }
}  // namespace

double defaultContentsScale() { return gDefaultScale; }
// Layers copy the scale when constructed, so a new value reaches only layers made afterwards. Zero
// or a negative scale becomes 1.
void setDefaultContentsScale(double scale) { gDefaultScale = scale > 0 ? scale : 1; }

// Blends two values of the same kind. Kinds that differ cannot be blended, so the result is the
// end value at once. The code after the last test assumes AffineTransform, so a new alternative in
// AnimatedValue needs its own branch before it.
AnimatedValue interpolate(const AnimatedValue& from, const AnimatedValue& to, double f) {
    if (from.index() != to.index()) return to;
    if (auto a = std::get_if<double>(&from)) return lerp(*a, std::get<double>(to), f);
    if (auto a = std::get_if<Color>(&from)) {
        const Color& b = std::get<Color>(to);
        return Color(lerp(a->r, b.r, f), lerp(a->g, b.g, f), lerp(a->b, b.b, f), lerp(a->a, b.a, f));
    }
    if (auto a = std::get_if<Point>(&from)) {
        const Point& b = std::get<Point>(to);
        return Point(lerp(a->x, b.x, f), lerp(a->y, b.y, f));
    }
    if (auto a = std::get_if<Rect>(&from)) {
        const Rect& b = std::get<Rect>(to);
        return Rect(lerp(a->x(), b.x(), f), lerp(a->y(), b.y(), f), lerp(a->width(), b.width(), f),
                    lerp(a->height(), b.height(), f));
    }
    // Matrix entries are blended one by one, not as an angle: halfway from the identity to a half
    // turn, a and d go from 1 to -1 and are both 0.
    const auto& a = std::get<AffineTransform>(from);
    const auto& b = std::get<AffineTransform>(to);
    return AffineTransform(lerp(a.a, b.a, f), lerp(a.b, b.b, f), lerp(a.c, b.c, f), lerp(a.d, b.d, f),
                           lerp(a.tx, b.tx, f), lerp(a.ty, b.ty, f));
}

Layer::Layer() : contentsScale_(gDefaultScale) {}

Layer::~Layer() {
    gAnimatingLayers.erase(this);
    // An animation that was removed early may still have its end queued: cancel it too.
    if (endsScheduled_ && RunLoop::isMainThread()) RunLoop::main().cancelPerforms(this);
    // A sublayer that is also held elsewhere outlives this layer, and its raw back pointer would
    // dangle.
    for (auto& l : sublayers_) l->superlayer_ = nullptr;
}

uint64_t Layer::changeCount() { return gChangeCount.load(std::memory_order_relaxed); }
void Layer::noteChange() { gChangeCount.fetch_add(1, std::memory_order_relaxed); }
bool Layer::anyAnimationRunning() { return !gAnimatingLayers.empty(); }
namespace {
// Climbs from l and reaches root only if l and every layer between are unhidden with opacity above
// 0. A layer from another tree runs out of parents and gives null. The root itself is tested for
// hidden only.
bool shownUnder(const Layer* l, const Layer& root) {
    const Layer* p = l;
    while (p && p != &root && !p->isHidden() && p->opacity() > 0) p = p->superlayer();
    return p == &root && !root.isHidden();
}
}  // namespace

bool Layer::anyAnimationShownUnder(const Layer& root) {
    for (const Layer* l : gAnimatingLayers)
        if (shownUnder(l, root)) return true;
    return false;
}
// As anyAnimationShownUnder, but leaves out layers whose animations all repeat forever; one finite
// repeat count is enough to count the layer.
bool Layer::anyEndingAnimationShownUnder(const Layer& root) {
    for (const Layer* l : gAnimatingLayers) {
        bool ends = false;
        for (const auto& [key, r] : l->animations_) ends = ends || std::isfinite(r.anim.repeatCount);
        if (ends && shownUnder(l, root)) return true;
    }
    return false;
}

// ---- tree

void Layer::addSublayer(const LayerPtr& l) { insertSublayer(l, sublayers_.size()); }

void Layer::insertSublayer(const LayerPtr& l, size_t index) {
    QV_ASSERT_MAIN();
    if (!l || l.get() == this) return;
    LayerPtr keep = l;  // removing it from its old parent must not free it
    l->removeFromSuperlayer();
    // Clamped after the removal, because that may have shortened this very list. With [A, B, C],
    // adding A again asks for index 3, which becomes 2 and gives [B, C, A].
    index = std::min(index, sublayers_.size());
    sublayers_.insert(sublayers_.begin() + long(index), l);
    l->superlayer_ = this;
    noteChange();
}

void Layer::insertSublayerBelow(const LayerPtr& l, const Layer* sibling) {
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
    // insertSublayer would remove l itself, but only after the index was taken. Moving A below C
    // in [A, B, C] needs C's index after the removal, 1, not 2, to give [B, A, C].
    if (l && l->superlayer_ == this) {
        // Re-inserting an existing child: compute the index after removal.
        LayerPtr keep = l;
        l->removeFromSuperlayer();
        it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
    }
    // Without the sibling in the list, l goes to index 0, which is drawn first and so lies behind
    // the others; insertSublayerAbove puts it in front instead.
    insertSublayer(l, it == sublayers_.end() ? 0 : size_t(it - sublayers_.begin()));
}

void Layer::insertSublayerAbove(const LayerPtr& l, const Layer* sibling) {
    LayerPtr keep = l;
    if (l && l->superlayer_ == this) l->removeFromSuperlayer();
    auto it = std::find_if(sublayers_.begin(), sublayers_.end(), [&](auto& s) { return s.get() == sibling; });
    insertSublayer(l, it == sublayers_.end() ? sublayers_.size() : size_t(it - sublayers_.begin()) + 1);
}

void Layer::removeFromSuperlayer() {
    QV_ASSERT_MAIN();
    Layer* p = superlayer_;
    if (!p) return;
    superlayer_ = nullptr;
    auto it = std::find_if(p->sublayers_.begin(), p->sublayers_.end(), [&](auto& s) { return s.get() == this; });
    if (it != p->sublayers_.end()) {
        LayerPtr keep = *it;  // destroyed after the erase, not during it
        p->sublayers_.erase(it);
    }
    noteChange();
}

// Depth first: a child's whole subtree is searched before the next child, and the layer's own name
// is not tested.
Layer* Layer::sublayerNamed(const std::string& name) const {
    for (auto& l : sublayers_) {
        if (l->name_ == name) return l.get();
        if (Layer* f = l->sublayerNamed(name)) return f;
    }
    return nullptr;
}

// ---- geometry

void Layer::setBounds(const Rect& r) {
    // Taken before bounds_ is overwritten. A move of the origin alone keeps the bitmap, since
    // render places it at the current bounds; a new size needs a redraw.
    bool resized = r.size != bounds_.size;
    if (r == bounds_) return;
    bounds_ = r;
    if (resized && view_) setNeedsDisplay();
    noteChange();
}
void Layer::setPosition(Point p) {
    if (p == position_) return;
    position_ = p;
    noteChange();
}
void Layer::setAnchorPoint(Point p) {
    if (p == anchor_) return;
    anchor_ = p;
    noteChange();
}
void Layer::setTransform(const AffineTransform& t) {
    if (t == transform_) return;
    transform_ = t;
    noteChange();
}

// With bounds (0, 0, 100, 50), anchor (0.5, 0.5), position (200, 100) and no transform, the corner
// (0, 0) goes to (-50, -25) and then to (150, 75).
AffineTransform Layer::transformToSuperlayer() const {
    // p -> position + T (p - (bounds.origin + anchor * bounds.size))
    double ox = bounds_.x() + anchor_.x * bounds_.width();
    double oy = bounds_.y() + anchor_.y * bounds_.height();
    return AffineTransform::makeTranslation(-ox, -oy)
        .concat(transform_)
        .concat(AffineTransform::makeTranslation(position_.x, position_.y));
}

Rect Layer::frame() const {
    return transformToSuperlayer().applyToRect(Rect(bounds_.origin, bounds_.size));
}

void Layer::setFrame(const Rect& r) {
    Rect s = rectStandardize(r);
    // As the original platform: the frame sets the bounds size and the position; with a transform
    // other than the identity the result is the untransformed frame at that place.
    bounds_.size = s.size;
    // Inverse of the placement in transformToSuperlayer: frame (10, 20, 100, 50) with anchor (0.5,
    // 0.5) gives position (60, 45). The bounds origin is kept.
    position_ = Point(s.x() + anchor_.x * s.width(), s.y() + anchor_.y * s.height());
    if (view_) setNeedsDisplay();
    noteChange();
}

// Concatenates from this layer upwards, so the innermost transform applies first. A layer without
// a parent gets the identity.
AffineTransform Layer::transformToRoot() const {
    AffineTransform t;
    for (const Layer* l = this; l; l = l->superlayer_) {
        if (!l->superlayer_) break;  // the root's own placement is the screen
        t = t.concat(l->transformToSuperlayer());
    }
    return t;
}

// Goes through root coordinates, so both layers must share a root; a null other means the root's
// coordinates.
Point Layer::convertPointToLayer(Point p, const Layer* other) const {
    Point root = transformToRoot().apply(p);
    return other ? other->transformToRoot().inverted().apply(root) : root;
}
Point Layer::convertPointFromLayer(Point p, const Layer* other) const {
    Point root = other ? other->transformToRoot().apply(p) : p;
    return transformToRoot().inverted().apply(root);
}
Rect Layer::convertRectToLayer(const Rect& r, const Layer* other) const {
    AffineTransform t = transformToRoot();
    // Joined into one transform before touching the rectangle: a Rect cannot hold a rotated shape,
    // so converting it twice could enlarge it.
    if (other) t = t.concat(other->transformToRoot().inverted());
    return t.applyToRect(r);
}
Rect Layer::convertRectFromLayer(const Rect& r, const Layer* other) const {
    AffineTransform t = other ? other->transformToRoot() : AffineTransform();
    t = t.concat(transformToRoot().inverted());
    return t.applyToRect(r);
}

// ---- appearance

void Layer::setOpacity(double o) {
    if (o == opacity_) return;
    opacity_ = o;
    noteChange();
}
void Layer::setHidden(bool h) {
    if (h == hidden_) return;
    hidden_ = h;
    noteChange();
}
void Layer::setMasksToBounds(bool m) {
    if (m == masksToBounds_) return;
    masksToBounds_ = m;
    noteChange();
}
void Layer::setBackgroundColor(std::optional<Color> c) {
    if (c == background_) return;
    background_ = c;
    noteChange();
}
void Layer::setBorderWidth(double w) {
    if (w == borderWidth_) return;
    borderWidth_ = w;
    noteChange();
}
void Layer::setBorderColor(const Color& c) {
    if (c == borderColor_) return;
    borderColor_ = c;
    noteChange();
}
void Layer::setCornerRadius(double r) {
    if (r == cornerRadius_) return;
    cornerRadius_ = r;
    noteChange();
}
void Layer::setContents(ImagePtr image) {
    if (image == contents_) return;
    contents_ = std::move(image);
    noteChange();
}

// Only marks the layer; several requests before the next render cost one drawing. A hidden or
// fully transparent layer keeps its request until it is rendered visibly.
void Layer::setNeedsDisplay() {
    needsDisplay_ = true;
    noteChange();
}

void Layer::displayIfNeeded() {
    if (needsDisplay_) display();
}

void Layer::display() {
    QV_ASSERT_MAIN();
    // Cleared before the delegate runs, so that a request made during drawing survives for the
    // next pass.
    needsDisplay_ = false;
    if (delegate_ && delegate_->displayLayer(*this)) return;
    if (bounds_.isEmpty()) return;
    // Asked before the bitmap is created, so that layers with nothing to draw cost no memory.
    if (!drawsContent()) return;
    auto ctx = Context::createBitmapForSize(bounds_.size, contentsScale_);
    if (!ctx) return;
    // Lets the drawing code use bounds coordinates: with origin (0, 30), the point (0, 30) lands
    // at the bitmap's origin.
    ctx->translate(-bounds_.x(), -bounds_.y());
    // If nothing was drawn, the earlier contents stay.
    if (drawInContext(*ctx)) contents_ = ctx->makeImage();
}

bool Layer::drawInContext(Context& context) { return delegate_ && delegate_->drawLayer(*this, context); }

bool Layer::drawsContent() const { return delegate_ && delegate_->drawsLayerContent(*this); }

// ---- animations

AnimatedValue Layer::modelValue(const std::string& k) const {
    if (k == "opacity") return opacity_;
    if (k == "borderColor") return borderColor_;
    if (k == "backgroundColor") return background_.value_or(Color::clear());
    if (k == "position") return position_;
    if (k == "bounds") return bounds_;
    if (k == "transform") return transform_;
    if (k == "borderWidth") return borderWidth_;
    if (k == "cornerRadius") return cornerRadius_;
    return 0.0;
}

void Layer::addAnimation(BasicAnimation animation, const std::string& key) {
    QV_ASSERT_MAIN();
    auto old = animations_.find(key);
    if (old != animations_.end()) {
        // The handler is copied out because erasing destroys the entry that owns it. False tells
        // it that the animation was cut short.
        auto stop = old->second.anim.didStop;
        animations_.erase(old);
        if (stop) stop(false);
    }
    Running r;
    AnimatedValue model = modelValue(animation.keyPath);
    // The missing ends are filled in now, not at each sample: with opacity already set to 0, from
    // = 1 and no to, the animation runs from 1 to 0.
    r.from = animation.from.value_or(model);
    r.to = animation.to.value_or(model);
    r.beginHostNs = hostTime();
    r.id = nextAnimationId_++;
    // A duration of 0.3 s with autoreverse and a repeat count of 2 gives 1.2 s. An endless repeat
    // gives infinity, and then no end is scheduled.
    double total = animation.durationSec * (animation.autoreverses ? 2 : 1) * animation.repeatCount;
    r.anim = std::move(animation);
    uint64_t id = r.id;
    animations_[key] = std::move(r);
    gAnimatingLayers.insert(this);
    if (std::isfinite(total)) {
        endsScheduled_ = true;
        RunLoop::main().performAfter(std::max(total, 0.0), this, [this, key, id] { finishAnimation(key, id); });
    }
    noteChange();
}

void Layer::finishAnimation(const std::string& key, uint64_t id) {
    auto it = animations_.find(key);
    // Replacing or removing an animation leaves its delayed call queued. If key held id 1 and now
    // holds id 2, the call for id 1 must not end the newer one.
    if (it == animations_.end() || it->second.id != id) return;
    auto stop = it->second.anim.didStop;
    animations_.erase(it);
    if (animations_.empty()) gAnimatingLayers.erase(this);
    noteChange();
    // Called last, with the entry gone and the bookkeeping done, so the handler may add an
    // animation under the same key.
    if (stop) stop(true);
}

void Layer::removeAnimation(const std::string& key) {
    auto it = animations_.find(key);
    if (it == animations_.end()) return;
    auto stop = it->second.anim.didStop;
    // key may refer to the string inside this entry, as it does from removeAllAnimations, so it
    // must not be read after the erase.
    animations_.erase(it);
    if (animations_.empty()) gAnimatingLayers.erase(this);
    noteChange();
    if (stop) stop(false);
}

// Takes the first entry afresh each time, since a didStop handler may change the map and
// invalidate an iterator.
void Layer::removeAllAnimations() {
    while (!animations_.empty()) removeAnimation(animations_.begin()->first);
}

// The pointer is into the stored entry and is good only until that animation ends, is removed or
// is replaced.
const BasicAnimation* Layer::animationForKey(const std::string& key) const {
    auto it = animations_.find(key);
    return it == animations_.end() ? nullptr : &it->second.anim;
}

std::vector<std::string> Layer::animationKeys() const {
    std::vector<std::string> keys;
    for (auto& [k, v] : animations_) keys.push_back(k);
    return keys;
}

bool Layer::evaluate(const Running& r, uint64_t now, AnimatedValue& out, bool& finished) {
    const BasicAnimation& a = r.anim;
    // The subtraction is unsigned and would wrap to a huge value if now were before the start.
    double elapsed = now > r.beginHostNs ? double(now - r.beginHostNs) / 1e9 : 0.0;
    double cycle = a.durationSec * (a.autoreverses ? 2 : 1);
    double total = cycle * a.repeatCount;
    finished = false;
    // Also keeps the divisions below from a zero duration. On a false return, out is left
    // unwritten.
    if (cycle <= 0) { finished = true; return false; }
    if (std::isfinite(total) && elapsed >= total) { finished = true; return false; }
    double phase = std::fmod(elapsed, cycle);
    // Past the duration, the phase runs backwards. With a duration of 2 and autoreverse the cycle
    // is 4: at 5 s the phase is 1 and f is 0.5; at 3 s it is 3 and f is 2 - 1.5 = 0.5.
    double f = phase <= a.durationSec ? phase / a.durationSec : 2 - phase / a.durationSec;
    out = interpolate(r.from, r.to, ease(a.timing, std::clamp(f, 0.0, 1.0)));
    return true;
}

std::optional<AnimatedValue> Layer::sample(const std::string& keyPath) const {
    if (animations_.empty()) return std::nullopt;
    uint64_t now = hostTime();
    std::optional<AnimatedValue> result;
    for (auto& [k, r] : animations_) {
        if (r.anim.keyPath != keyPath) continue;
        AnimatedValue v;
        bool finished;
        // When several animations drive one key path, the last in the map's order wins. One past
        // its time gives nothing, so the model value shows even before its end call has run.
        if (evaluate(r, now, v, finished)) result = v;
    }
    return result;
}

// Falls back to the model value when no animation is active or its values are of another type; the
// getters below do the same.
double Layer::presentationOpacity() const {
    auto v = sample("opacity");
    return v && std::holds_alternative<double>(*v) ? std::get<double>(*v) : opacity_;
}
Color Layer::presentationBorderColor() const {
    auto v = sample("borderColor");
    return v && std::holds_alternative<Color>(*v) ? std::get<Color>(*v) : borderColor_;
}
std::optional<Color> Layer::presentationBackgroundColor() const {
    auto v = sample("backgroundColor");
    if (v && std::holds_alternative<Color>(*v)) return std::get<Color>(*v);
    return background_;
}
Point Layer::presentationPosition() const {
    auto v = sample("position");
    return v && std::holds_alternative<Point>(*v) ? std::get<Point>(*v) : position_;
}
Rect Layer::presentationBounds() const {
    auto v = sample("bounds");
    return v && std::holds_alternative<Rect>(*v) ? std::get<Rect>(*v) : bounds_;
}
AffineTransform Layer::presentationTransform() const {
    auto v = sample("transform");
    return v && std::holds_alternative<AffineTransform>(*v) ? std::get<AffineTransform>(*v) : transform_;
}

// ---- rendering

void Layer::render(Context& c) {
    if (hidden_) return;
    double op = presentationOpacity();
    if (op <= 0.0) return;
    displayIfNeeded();
    Rect b = presentationBounds();
    Point pos = presentationPosition();
    AffineTransform t = presentationTransform();

    c.saveGState();
    c.translate(pos.x, pos.y);
    if (!t.isIdentity()) c.concat(t);
    // Same mapping as transformToSuperlayer but with sampled values. The steps are written in
    // reverse, as each acts within the coordinates set up by those before it.
    c.translate(-(b.x() + anchor_.x * b.width()), -(b.y() + anchor_.y * b.height()));
    // A translucent layer is drawn at full alpha into a group, which is then blended once. Drawn
    // separately at 0.5, a background and a child over it would together cover 0.75.
    bool group = op < 1.0;
    double outerAlpha = c.alpha();
    if (group) {
        c.setAlpha(op);
        c.beginTransparencyLayer();
        c.setAlpha(1);
    }
    // Confines the clip to background, contents and sublayers; the border is stroked after the
    // matching restore and is not cut by it.
    c.saveGState();
    if (masksToBounds_) {
        if (cornerRadius_ > 0) {
            c.beginPath();
            c.addRoundedRect(b, cornerRadius_);
            c.clip();
        } else {
            c.clipToRect(b);
        }
    }
    if (auto bg = presentationBackgroundColor(); bg && bg->a > 0) {
        c.setFillColor(*bg);
        if (cornerRadius_ > 0) c.fillRoundedRect(b, cornerRadius_);
        else c.fillRect(b);
    }
    // Drawn into the sampled bounds, so an animated size scales the existing bitmap without a
    // redraw.
    if (contents_) c.drawImage(b, contents_);
    // Children may reorder or remove layers while they display: iterate over a copy.
    auto children = sublayers_;
    for (auto& l : children) l->render(c);
    c.restoreGState();
    if (borderWidth_ > 0) {
        Color bc = presentationBorderColor();
        if (bc.a > 0) {
            c.setStrokeColor(bc);
            c.setLineWidth(borderWidth_);
            // A stroke is centred on its path, so the path moves in by half the width to keep the
            // border inside the bounds. Width 4 and radius 10 give an inset of 2 and radius 8; the
            // clamp covers a radius smaller than half the width.
            Rect in = rectInset(b, borderWidth_ / 2, borderWidth_ / 2);
            if (cornerRadius_ > 0) c.strokeRoundedRect(in, std::max(0.0, cornerRadius_ - borderWidth_ / 2));
            else c.strokeRect(in);
        }
    }
    if (group) {
        c.endTransparencyLayer();
        c.setAlpha(outerAlpha);
    }
    c.restoreGState();
}

}  // namespace platform
