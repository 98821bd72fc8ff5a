/*
 * Keeps a tree of views in step with a parallel tree of layers: geometry is held by the layer,
 * parent links and layout flags by the view. Adding or removing a view edits both trees, then
 * passes window changes down the moved subtree. The frame, bounds and center setters write the
 * layer at once and, inside an open animation block, also add an animation from the earlier
 * presentation value; a size change then resizes subviews and marks layout, which layoutIfNeeded
 * runs from parent to child. Animation blocks sit on one stack shared by all views, so a begin
 * must be matched by a commit.
 */
#include "platform/ui/View.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/RunLoop.h"
#include "platform/ui/Layout.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

// Settings of one begin/commit pair. animateKey reads them at the moment a property changes, so
// duration, curve and repeats must be set before the changes they should govern; setting them
// later affects only later changes and the time of the did-stop call.
struct AnimationBlock {
    std::string name;
    double durationSec = View::kDefaultAnimationDurationSec;
    double delaySec = 0;
    AnimationCurve curve = AnimationCurve::EaseInOut;
    double repeatCount = 1;
    bool autoreverses = false;
    std::function<void(const std::string&, bool)> didStop;
    int animatedCount = 0;
};
// A stack, so blocks can nest: the setters and animateKey use the back entry, and committing an
// inner block makes the outer one current again.
std::vector<AnimationBlock> gBlocks;  // main thread only
// While false, geometry setters apply their values without adding animations. Blocks still open
// and close as usual, so begin and commit stay paired.
bool gAnimationsEnabled = true;
uint64_t gAnimationSerial = 0;

TimingFunction timingFor(AnimationCurve c) {
    switch (c) {
        case AnimationCurve::EaseInOut: return TimingFunction::EaseInEaseOut;
        case AnimationCurve::EaseIn: return TimingFunction::EaseIn;
        case AnimationCurve::EaseOut: return TimingFunction::EaseOut;
        case AnimationCurve::Linear: return TimingFunction::Linear;
    }
    // Reached only for a value outside the enumerators above.
    return TimingFunction::Linear;
}

}  // namespace

// The layer holds plain back pointers to its view. Because the layer is shared and can outlive the
// view, the destructor must clear both of them.
View::View() : layer_(std::make_shared<Layer>()) {
    layer_->view_ = this;
    layer_->setDelegate(this);
}

// Delegates first so that layer_ exists, then writes the layer directly: construction inside an
// open block adds no animation.
View::View(const Rect& frame) : View() { layer_->setFrame(frame); }

View::~View() {
    if (isFirstResponder()) resignFirstResponder();
    layer_->setDelegate(nullptr);
    layer_->view_ = nullptr;
    // Subviews may be held elsewhere and live on, so their raw parent pointers must not keep
    // pointing here.
    for (auto& s : subviews_) s->superview_ = nullptr;
}

// Carries over only the frame. The old layer's sublayers and its place in a superlayer are not
// transferred, so this belongs before the view gets subviews or a parent.
void View::replaceLayer(LayerPtr layer) {
    layer->setFrame(layer_->frame());
    layer_->setDelegate(nullptr);
    layer_->view_ = nullptr;
    layer_ = std::move(layer);
    layer_->view_ = this;
    layer_->setDelegate(this);
}

// ---- geometry

void View::animateKey(const char* key, AnimatedValue from, AnimatedValue to) {
    // Needs an open block, since back() on an empty vector is undefined; callers test gBlocks
    // first.
    auto& b = gBlocks.back();
    BasicAnimation a;
    a.keyPath = key;
    a.from = from;
    a.to = to;
    a.durationSec = b.durationSec;
    a.repeatCount = b.repeatCount;
    a.autoreverses = b.autoreverses;
    a.timing = timingFor(b.curve);
    layer_->addAnimation(a, std::string("view.") + key);
    ++b.animatedCount;
}

void View::setFrame(const Rect& r) {
    QV_ASSERT_MAIN();
    Size old = bounds().size;
    // The starting values must be read before the layer changes. Using presentation values lets a
    // change made during a running animation continue from the point it has reached instead of
    // jumping.
    Point oldPos = layer_->presentationPosition();
    Rect oldBounds = layer_->presentationBounds();
    layer_->setFrame(r);
    if (!gBlocks.empty() && gAnimationsEnabled) {
        if (oldPos != layer_->position()) animateKey("position", oldPos, layer_->position());
        if (oldBounds != layer_->bounds()) animateKey("bounds", oldBounds, layer_->bounds());
    }
    // Moving without resizing leaves subviews and layout alone. On a resize, the subviews'
    // setFrame calls run while the same block is open, so they animate along with their parent.
    if (old != bounds().size) {
        resizeSubviews(old);
        setNeedsLayout();
    }
}

void View::setBounds(const Rect& r) {
    QV_ASSERT_MAIN();
    Size old = bounds().size;
    Rect oldBounds = layer_->presentationBounds();
    layer_->setBounds(r);
    if (!gBlocks.empty() && gAnimationsEnabled && oldBounds != r) animateKey("bounds", oldBounds, r);
    // A change of the bounds origin alone shifts the content without resizing subviews or asking
    // for layout.
    if (old != r.size) {
        resizeSubviews(old);
        setNeedsLayout();
    }
}

void View::setCenter(Point p) {
    QV_ASSERT_MAIN();
    Point oldPos = layer_->presentationPosition();
    layer_->setPosition(p);
    if (!gBlocks.empty() && gAnimationsEnabled && oldPos != p) animateKey("position", oldPos, p);
}

void View::setTransform(const AffineTransform& t) { layer_->setTransform(t); }

// Expects the parent's new size to be in place already, with the size before the change passed in;
// the subviews' frames still match that old size.
void View::resizeSubviews(Size old) {
    if (!autoresizesSubviews_) return;
    Size now = bounds().size;
    double dw = now.width - old.width, dh = now.height - old.height;
    for (auto& s : subviews_) {
        unsigned m = s->autoresizingMask_;
        if (m == AutoresizingNone) continue;
        Rect f = s->frame();
        auto share = [](double delta, bool a, bool b, bool c, double la, double lb, double lc, double& oa, double& ob) {
            // Spread the change over the flexible parts in proportion to their present sizes
            // (evenly when they are all zero).
            int n = int(a) + int(b) + int(c);
            // With no flexible part on this axis, the outputs keep their initial zeros and the
            // frame is unchanged along it.
            if (n == 0) return;
            double total = (a ? la : 0) + (b ? lb : 0) + (c ? lc : 0);
            // For example, a parent goes from 100 to 120 wide around a subview with x 20, width 40
            // and right margin 40. With width and right margin flexible, total is 80 and delta 20,
            // so the width grows by 20 * 40 / 80 = 10 and the right margin takes the other 10. A
            // negative total, possible when a subview overhangs its parent, also gives an even
            // split.
            auto part = [&](bool on, double len) { return on ? (total > 0 ? delta * len / total : delta / n) : 0.0; };
            oa = part(a, la);
            ob = part(b, lb);
        };
        // There is no output for the right or bottom margin: its share is simply what the new
        // origin and size leave over.
        double dLeft = 0, dWidth = 0, dTop = 0, dHeight = 0;
        share(dw, m & FlexibleLeftMargin, m & FlexibleWidth, m & FlexibleRightMargin, f.x(), f.width(),
              old.width - f.x() - f.width(), dLeft, dWidth);
        share(dh, m & FlexibleTopMargin, m & FlexibleHeight, m & FlexibleBottomMargin, f.y(), f.height(),
              old.height - f.y() - f.height(), dTop, dHeight);
        s->setFrame(Rect(f.x() + dLeft, f.y() + dTop, f.width() + dWidth, f.height() + dHeight));
    }
}

// ---- tree

Window* View::window() const {
    // Climbs to the root of the tree. The result is null when that root is not a Window, which is
    // the case for a detached subtree; a window returns itself.
    const View* v = this;
    while (v->superview_) v = v->superview_;
    return dynamic_cast<Window*>(const_cast<View*>(v));
}

// Parents get the will-move hook before their descendants and the did-move hook after them. A move
// within one window sends neither.
void View::moveToWindow(Window* oldWindow, Window* newWindow) {
    if (oldWindow == newWindow) return;
    willMoveToWindow(newWindow);
    // Iterates over a copy so that a hook may add or remove subviews without invalidating the
    // loop.
    auto subs = subviews_;
    for (auto& s : subs) s->moveToWindow(oldWindow, newWindow);
    didMoveToWindow();
}

void View::addSubview(const ViewPtr& v) { insertSubview(v, subviews_.size()); }

void View::insertSubview(const ViewPtr& v, size_t index) {
    QV_ASSERT_MAIN();
    // Refusing an ancestor prevents a cycle, in which the parent walks in window() and
    // isDescendantOfView would never end.
    if (!v || v.get() == this || isDescendantOfView(v.get())) return;
    ViewPtr keep = v;
    // Both windows are looked up before any parent link changes, because window() follows those
    // links.
    Window* oldWindow = v->window();
    Window* newWindow = window();
    if (v->superview_ != this) v->willMoveToSuperview(this);
    if (v->superview_) {
        View* old = v->superview_;
        old->willRemoveSubview(v.get());
        auto it = std::find(old->subviews_.begin(), old->subviews_.end(), v);
        if (it != old->subviews_.end()) {
            // Erasing an earlier sibling shifts the target down by one. With [A, B, C], inserting
            // A at 2 becomes index 1 after the erase and gives [B, A, C]. The test for the same
            // parent comes first because the iterators can be subtracted only within one vector.
            if (old == this && size_t(it - subviews_.begin()) < index) --index;
            old->subviews_.erase(it);
        }
        v->superview_ = nullptr;
        v->layer_->removeFromSuperlayer();
    }
    index = std::min(index, subviews_.size());
    // The layer goes below the layer of the subview that will follow it, so that layers that
    // screens added themselves keep their places.
    if (index < subviews_.size()) layer_->insertSublayerBelow(v->layer_, subviews_[index]->layer_.get());
    else layer_->addSublayer(v->layer_);
    // Must follow the layer insertion, which needs subviews_[index] to be still the view that will
    // come next.
    subviews_.insert(subviews_.begin() + long(index), v);
    v->superview_ = this;
    // Sent once the parent link is set, so hooks that call window() see the new window.
    v->moveToWindow(oldWindow, newWindow);
    v->didMoveToSuperview();
    didAddSubview(v.get());
}

// An unknown sibling puts the view at the back; insertSubviewAbove puts it at the front instead.
void View::insertSubviewBelow(const ViewPtr& v, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    insertSubview(v, it == subviews_.end() ? 0 : size_t(it - subviews_.begin()));
}

void View::insertSubviewAbove(const ViewPtr& v, const View* sibling) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == sibling; });
    insertSubview(v, it == subviews_.end() ? subviews_.size() : size_t(it - subviews_.begin()) + 1);
}

void View::removeFromSuperview() {
    QV_ASSERT_MAIN();
    View* p = superview_;
    if (!p) return;
    // The parent's entry may be the last owner, so this reference keeps the view alive until the
    // remaining hooks have run.
    ViewPtr keep = self();
    Window* oldWindow = window();
    willMoveToSuperview(nullptr);
    p->willRemoveSubview(this);
    auto it = std::find_if(p->subviews_.begin(), p->subviews_.end(), [&](auto& s) { return s.get() == this; });
    if (it != p->subviews_.end()) p->subviews_.erase(it);
    superview_ = nullptr;
    layer_->removeFromSuperlayer();
    // A detached subtree must not keep the first responder. The check still works after the parent
    // link is cut, because it only climbs from the responder up to this view.
    if (Responder::firstResponder()) {
        auto* fr = dynamic_cast<View*>(Responder::firstResponder());
        if (fr && (fr == this || fr->isDescendantOfView(this))) fr->resignFirstResponder();
    }
    moveToWindow(oldWindow, nullptr);
    didMoveToSuperview();
}

void View::bringSubviewToFront(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
    if (it == subviews_.end()) return;
    ViewPtr keep = *it;
    subviews_.erase(it);
    subviews_.push_back(keep);
    // The end position is counted in sublayers, not subviews, since the layer may also hold
    // sublayers that belong to no subview.
    layer_->insertSublayer(keep->layer_, layer_->sublayers().size());
}

void View::sendSubviewToBack(const View* v) {
    auto it = std::find_if(subviews_.begin(), subviews_.end(), [&](auto& s) { return s.get() == v; });
    if (it == subviews_.end()) return;
    ViewPtr keep = *it;
    subviews_.erase(it);
    subviews_.insert(subviews_.begin(), keep);
    layer_->insertSublayer(keep->layer_, 0);
}

// A view counts as its own descendant, and a null argument gives false.
bool View::isDescendantOfView(const View* v) const {
    for (const View* p = this; p; p = p->superview_)
        if (p == v) return true;
    return false;
}

// Depth-first from this view itself, so with duplicate tags a parent wins over its children and an
// earlier sibling's subtree over a later one.
View* View::viewWithTag(int tag) {
    if (tag_ == tag) return this;
    for (auto& s : subviews_)
        if (View* f = s->viewWithTag(tag)) return f;
    return nullptr;
}

// Compares the reported name exactly and ignores inheritance: searching for "UISlider" does not
// find a VolumeSlider, which reports "MPVolumeView". This view is included in the search.
std::vector<ViewPtr> View::viewsWithClassName(const std::string& name) {
    std::vector<ViewPtr> out;
    std::function<void(const ViewPtr&)> walk = [&](const ViewPtr& v) {
        if (v->className() == name) out.push_back(v);
        for (auto& s : v->subviews_) walk(s);
    };
    walk(self());
    return out;
}

void View::setNeedsLayout() { needsLayout_ = true; Layer::noteChange(); }

void View::layoutIfNeeded() {
    if (needsLayout_) {
        // Cleared before the call, so a setNeedsLayout made inside layoutSubviews survives for the
        // next pass.
        needsLayout_ = false;
        layoutSubviews();
    }
    // Copied after this view's own layout, so subviews added there are included and those it
    // resized are laid out in the same pass. The copy also lets a child's layout change the list.
    auto subs = subviews_;
    for (auto& s : subs) s->layoutIfNeeded();
}

void View::sizeToFit() {
    Size s = sizeThatFits(bounds().size);
    Rect f = frame();
    setFrame(Rect(f.origin, s));
}

// ---- drawing

// Only the base drawRect sets this: a class that does not draw gets no bitmap after its first
// display. A subclass that draws must not call it.
void View::drawRect(Context&, const Rect&) { drewNothing_ = true; }

bool View::drawLayer(Layer& layer, Context& context) {
    // Once the base drawRect has set the flag, later displays stop here. The second test, after
    // drawRect, catches the first display, when the flag has only just been set.
    if (drewNothing_) return false;
    drawRect(context, bounds());
    return !drewNothing_;
}

// ---- coordinates and hit testing

Point View::convertPointToView(Point p, const View* v) const {
    return layer_->convertPointToLayer(p, v ? v->layer_.get() : nullptr);
}
Point View::convertPointFromView(Point p, const View* v) const {
    return layer_->convertPointFromLayer(p, v ? v->layer_.get() : nullptr);
}
Rect View::convertRectToView(const Rect& r, const View* v) const {
    return layer_->convertRectToLayer(r, v ? v->layer_.get() : nullptr);
}
Rect View::convertRectFromView(const Rect& r, const View* v) const {
    return layer_->convertRectFromLayer(r, v ? v->layer_.get() : nullptr);
}

bool View::pointInside(Point p, Event*) const { return rectContainsPoint(bounds(), p); }

View* View::hitTest(Point p, Event* event) {
    // Each of these conditions excludes the whole subtree, not just this view.
    if (isHidden() || !interaction_ || alpha() < 0.01) return nullptr;
    // A subview's part outside these bounds cannot be hit, even when it is drawn there.
    if (!pointInside(p, event)) return nullptr;
    // Later subviews are in front, so the search runs backwards and the frontmost hit wins.
    for (auto it = subviews_.rbegin(); it != subviews_.rend(); ++it) {
        View* s = it->get();
        // Converts the point to the subview's coordinates: for an untransformed subview at (10,
        // 10) with a zero bounds origin, (30, 40) becomes (20, 30).
        Point q = s->layer_->transformToSuperlayer().inverted().apply(p);
        if (View* hit = s->hitTest(q, event)) return hit;
    }
    return this;
}

// A view with a controller hands over to it rather than straight to the superview.
Responder* View::nextResponder() const {
    if (controller_) return controller_;
    return superview_;
}

// ---- layout properties

bool View::setLayoutProperty(std::string_view key, const Value& v, LayoutContext& ctx) {
    // The result tells whether the key is known, not whether the value was good. A known key with
    // an unusable value falls out of its branch to the shared error at the end and still returns
    // true; only an unknown key returns false.
    if (key == "frame") {
        if (auto r = LayoutContext::rect(v)) { setFrame(*r); return true; }
    } else if (key == "bounds") {
        if (auto r = LayoutContext::rect(v)) { setBounds(*r); return true; }
    } else if (key == "center") {
        if (auto p = LayoutContext::point(v)) { setCenter(*p); return true; }
    } else if (key == "transform") {
        if (auto t = LayoutContext::transform(v)) { setTransform(*t); return true; }
    } else if (key == "backgroundColor") {
        if (auto c = LayoutContext::color(v)) { setBackgroundColor(*c); return true; }
    } else if (key == "alpha") {
        if (auto d = v.asReal()) { setAlpha(*d); return true; }
    } else if (key == "hidden") {
        if (auto b = v.asBool()) { setHidden(*b); return true; }
    } else if (key == "clipsToBounds") {
        if (auto b = v.asBool()) { setClipsToBounds(*b); return true; }
    } else if (key == "opaque") {
        if (auto b = v.asBool()) { setOpaque(*b); return true; }
    } else if (key == "clearsContextBeforeDrawing") {
        if (auto b = v.asBool()) { setClearsContextBeforeDrawing(*b); return true; }
    } else if (key == "userInteractionEnabled") {
        if (auto b = v.asBool()) { setUserInteractionEnabled(*b); return true; }
    } else if (key == "multipleTouchEnabled") {
        if (auto b = v.asBool()) { setMultipleTouchEnabled(*b); return true; }
    } else if (key == "exclusiveTouch") {
        if (auto b = v.asBool()) { setExclusiveTouch(*b); return true; }
    } else if (key == "autoresizesSubviews") {
        if (auto b = v.asBool()) { setAutoresizesSubviews(*b); return true; }
    } else if (key == "tag") {
        if (auto i = v.asInt()) { setTag(int(*i)); return true; }
    } else if (key == "cornerRadius") {
        if (auto d = v.asReal()) { layer_->setCornerRadius(*d); return true; }
    } else if (key == "borderWidth") {
        if (auto d = v.asReal()) { layer_->setBorderWidth(*d); return true; }
    } else if (key == "borderColor") {
        if (auto c = LayoutContext::color(v)) { layer_->setBorderColor(*c); return true; }
    } else if (key == "layerName") {
        if (auto s = v.asString()) { layer_->setName(*s); return true; }
    } else if (key == "autoresizingMask") {
        if (auto a = v.asArray()) {
            // Flags are gathered locally and stored only after the whole array has been read, so
            // an unknown flag leaves the present mask untouched. An empty array clears it.
            unsigned m = 0;
            for (auto& e : *a) {
                std::string s = e.stringOr("");
                if (s == "flexibleLeftMargin") m |= FlexibleLeftMargin;
                else if (s == "flexibleWidth") m |= FlexibleWidth;
                else if (s == "flexibleRightMargin") m |= FlexibleRightMargin;
                else if (s == "flexibleTopMargin") m |= FlexibleTopMargin;
                else if (s == "flexibleHeight") m |= FlexibleHeight;
                else if (s == "flexibleBottomMargin") m |= FlexibleBottomMargin;
                else { ctx.error("unknown autoresizing flag \"" + s + "\""); return true; }
            }
            setAutoresizingMask(m);
            return true;
        }
    } else if (key == "contentMode") {
        static const std::pair<const char*, ContentMode> modes[] = {
            {"scaleToFill", ContentMode::ScaleToFill}, {"scaleAspectFit", ContentMode::ScaleAspectFit},
            {"scaleAspectFill", ContentMode::ScaleAspectFill}, {"redraw", ContentMode::Redraw},
            {"center", ContentMode::Center}, {"top", ContentMode::Top}, {"bottom", ContentMode::Bottom},
            {"left", ContentMode::Left}, {"right", ContentMode::Right}, {"topLeft", ContentMode::TopLeft},
            {"topRight", ContentMode::TopRight}, {"bottomLeft", ContentMode::BottomLeft},
            {"bottomRight", ContentMode::BottomRight}};
        // An unmatched name leaves the loop and reaches the shared error below.
        for (auto& [n, m] : modes)
            if (v.stringOr("") == n) { setContentMode(m); return true; }
    } else {
        return false;
    }
    ctx.error("bad value for \"" + std::string(key) + "\": " + v.describe());
    return true;
}

// ---- animations

void View::beginAnimations(const std::string& name) {
    QV_ASSERT_MAIN();
    AnimationBlock b;
    b.name = name;
    gBlocks.push_back(std::move(b));
}
void View::setAnimationDuration(double s) { if (!gBlocks.empty()) gBlocks.back().durationSec = s; }
void View::setAnimationCurve(AnimationCurve c) { if (!gBlocks.empty()) gBlocks.back().curve = c; }
// Zero, negative and NaN counts become 1. Infinity passes the test and means endless repetition,
// which commitAnimations handles.
void View::setAnimationRepeatCount(double n) { if (!gBlocks.empty()) gBlocks.back().repeatCount = n > 0 ? n : 1; }
void View::setAnimationRepeatAutoreverses(bool on) { if (!gBlocks.empty()) gBlocks.back().autoreverses = on; }
void View::setAnimationDelay(double s) { if (!gBlocks.empty()) gBlocks.back().delaySec = s; }
void View::setAnimationDidStop(std::function<void(const std::string&, bool)> fn) {
    if (!gBlocks.empty()) gBlocks.back().didStop = std::move(fn);
}
bool View::areAnimationsEnabled() { return gAnimationsEnabled; }
void View::setAnimationsEnabled(bool on) { gAnimationsEnabled = on; }

// Closes the innermost block. The animations were already added to their layers as the properties
// changed, so what remains is to schedule the did-stop call, if one was set.
void View::commitAnimations() {
    QV_ASSERT_MAIN();
    if (gBlocks.empty()) return;
    AnimationBlock b = std::move(gBlocks.back());
    gBlocks.pop_back();
    if (!b.didStop) return;
    // For example, 0.3 s with autoreverse and 2 repeats lasts 0.3 * 2 * 2 = 1.2 s; a delay of 0.5
    // s puts the did-stop call at 1.7 s.
    double total = b.durationSec * (b.autoreverses ? 2 : 1) * b.repeatCount;
    // Also covers zero duration with infinite repeats, whose product is NaN.
    if (!std::isfinite(total)) return;  // never stops by itself
    // The did-stop call always comes from the run loop, never from inside commit.
    static int token;
    // The function and name are captured by value because the block is a local that is gone when
    // the timer fires. The maximum keeps a negative delay from giving a negative wait.
    RunLoop::main().performAfter(std::max(0.0, total + b.delaySec), &token,
                                 [fn = b.didStop, name = b.name] { fn(name, true); });
    ++gAnimationSerial;
}

// Wraps the changes in a block of their own, so it can be used inside another open block. The
// completion runs after this returns, even for a zero duration, and always receives true.
void View::animate(double durationSec, const std::function<void()>& changes, std::function<void(bool)> completion) {
    beginAnimations("");
    setAnimationDuration(durationSec);
    if (completion) setAnimationDidStop([completion](const std::string&, bool f) { completion(f); });
    changes();
    commitAnimations();
}

}  // namespace platform
