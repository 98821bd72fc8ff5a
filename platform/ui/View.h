// View: a rectangle of the screen that draws and takes touches. Its geometry is its layer's
// (frame, bounds, centre = position, transform about the centre); subviews' layers are sublayers
// of its layer, in subview order, so screens may put layers of their own between them.
//
// Drawing: setNeedsDisplay makes the view's drawRect run before the next render, into a bitmap at
// screen scale that becomes its layer's contents. A view whose class does not draw never gets a
// bitmap.
//
// Hit testing skips hidden, nearly transparent (alpha < 0.01) and non-interactive views and points
// outside a view's bounds; the last subview that contains the point wins.
//
// Animations (beginAnimations/commitAnimations or animate()): inside an animation block, changes of
// frame, bounds and centre animate on the shared clock; every other property changes at once. The
// did-stop callback gets the block's name and whether it ran to its end.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/graphics/Color.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Layer.h"
#include "platform/ui/Responder.h"

namespace platform {

class View;
class ViewController;
class Window;
using ViewPtr = std::shared_ptr<View>;

enum class ContentMode { ScaleToFill, ScaleAspectFit, ScaleAspectFill, Redraw, Center, Top, Bottom, Left, Right,
                         TopLeft, TopRight, BottomLeft, BottomRight };

// Autoresizing: how a subview follows its superview's size change.
enum AutoresizingMask : unsigned {
    AutoresizingNone = 0,
    FlexibleLeftMargin = 1 << 0,
    FlexibleWidth = 1 << 1,
    FlexibleRightMargin = 1 << 2,
    FlexibleTopMargin = 1 << 3,
    FlexibleHeight = 1 << 4,
    FlexibleBottomMargin = 1 << 5,
};

enum class AnimationCurve { EaseInOut, EaseIn, EaseOut, Linear };

class View : public Responder, public LayerDelegate {
public:
    View();
    explicit View(const Rect& frame);
    ~View() override;
    // Class names are the original platform's ("UIView", "UIButton", "UILabel", ...), so screens
    // that look views up by class name use the names they were written for.
    std::string className() const override { return "UIView"; }

    template <class T = View, class... A>
    static std::shared_ptr<T> make(A&&... args) { return std::make_shared<T>(std::forward<A>(args)...); }
    ViewPtr self() { return std::static_pointer_cast<View>(shared_from_this()); }

    Layer& layer() const { return *layer_; }
    const LayerPtr& layerPtr() const { return layer_; }

    // Geometry.
    Rect frame() const { return layer_->frame(); }
    virtual void setFrame(const Rect& r);
    Rect bounds() const { return layer_->bounds(); }
    virtual void setBounds(const Rect& r);
    Point center() const { return layer_->position(); }
    void setCenter(Point p);
    AffineTransform transform() const { return layer_->transform(); }
    void setTransform(const AffineTransform& t);

    // Appearance.
    double alpha() const { return layer_->opacity(); }
    void setAlpha(double a) { layer_->setOpacity(a); }
    bool isHidden() const { return layer_->isHidden(); }
    void setHidden(bool h) { layer_->setHidden(h); }
    std::optional<Color> backgroundColor() const { return layer_->backgroundColor(); }
    virtual void setBackgroundColor(std::optional<Color> c) { layer_->setBackgroundColor(c); }
    bool clipsToBounds() const { return layer_->masksToBounds(); }
    void setClipsToBounds(bool c) { layer_->setMasksToBounds(c); }
    bool isOpaque() const { return layer_->isOpaque(); }
    void setOpaque(bool o) { layer_->setOpaque(o); }
    bool clearsContextBeforeDrawing() const { return clearsContext_; }
    void setClearsContextBeforeDrawing(bool c) { clearsContext_ = c; }
    ContentMode contentMode() const { return contentMode_; }
    void setContentMode(ContentMode m) { contentMode_ = m; setNeedsDisplay(); }
    bool isUserInteractionEnabled() const { return interaction_; }
    void setUserInteractionEnabled(bool e) { interaction_ = e; }
    bool isMultipleTouchEnabled() const { return multiTouch_; }
    void setMultipleTouchEnabled(bool e) { multiTouch_ = e; }
    bool isExclusiveTouch() const { return exclusiveTouch_; }
    void setExclusiveTouch(bool e) { exclusiveTouch_ = e; }
    int tag() const { return tag_; }
    void setTag(int t) { tag_ = t; }
    unsigned autoresizingMask() const { return autoresizingMask_; }
    void setAutoresizingMask(unsigned m) { autoresizingMask_ = m; }
    bool autoresizesSubviews() const { return autoresizesSubviews_; }
    void setAutoresizesSubviews(bool a) { autoresizesSubviews_ = a; }

    // Tree.
    View* superview() const { return superview_; }
    const std::vector<ViewPtr>& subviews() const { return subviews_; }
    Window* window() const;
    void addSubview(const ViewPtr& v);
    void insertSubview(const ViewPtr& v, size_t index);
    void insertSubviewBelow(const ViewPtr& v, const View* sibling);
    void insertSubviewAbove(const ViewPtr& v, const View* sibling);
    void removeFromSuperview();
    void bringSubviewToFront(const View* v);
    void sendSubviewToBack(const View* v);
    bool isDescendantOfView(const View* v) const;
    // Depth first, itself included.
    View* viewWithTag(int tag);
    // Every view below (itself included) whose class is T, depth first.
    template <class T>
    std::vector<std::shared_ptr<T>> subviewsOfType() {
        std::vector<std::shared_ptr<T>> out;
        collect<T>(self(), out);
        return out;
    }
    // Every view below (itself included) whose className() is name.
    std::vector<ViewPtr> viewsWithClassName(const std::string& name);

    // Hooks.
    virtual void willMoveToSuperview(View* newSuperview) {}
    virtual void didMoveToSuperview() {}
    virtual void willMoveToWindow(Window* newWindow) {}
    virtual void didMoveToWindow() {}
    virtual void didAddSubview(View* v) {}
    virtual void willRemoveSubview(View* v) {}
    virtual void layoutSubviews() {}
    void setNeedsLayout();
    void layoutIfNeeded();
    virtual Size sizeThatFits(Size s) const { return bounds().size; }
    void sizeToFit();

    // Drawing.
    void setNeedsDisplay() { layer_->setNeedsDisplay(); }
    void setNeedsDisplayInRect(const Rect&) { layer_->setNeedsDisplay(); }
    // Draws the view in its bounds' coordinates. The default draws nothing.
    virtual void drawRect(Context& context, const Rect& rect);

    // Coordinates.
    Point convertPointToView(Point p, const View* v) const;
    Point convertPointFromView(Point p, const View* v) const;
    Rect convertRectToView(const Rect& r, const View* v) const;
    Rect convertRectFromView(const Rect& r, const View* v) const;
    virtual bool pointInside(Point p, Event* event) const;
    virtual View* hitTest(Point p, Event* event);

    // The controller whose root view this is, if any.
    ViewController* viewController() const { return controller_; }
    Responder* nextResponder() const override;

    bool setLayoutProperty(std::string_view key, const Value& value, LayoutContext& context) override;

    // Animations (see the file comment).
    static void beginAnimations(const std::string& name = "");
    static void setAnimationDuration(double seconds);
    static void setAnimationCurve(AnimationCurve curve);
    static void setAnimationRepeatCount(double count);
    static void setAnimationRepeatAutoreverses(bool on);
    static void setAnimationDelay(double seconds);
    static void setAnimationDidStop(std::function<void(const std::string& name, bool finished)> fn);
    static void commitAnimations();
    static bool areAnimationsEnabled();
    static void setAnimationsEnabled(bool on);
    static void animate(double durationSec, const std::function<void()>& changes,
                        std::function<void(bool finished)> completion = nullptr);
    static constexpr double kDefaultAnimationDurationSec = 0.2;

protected:
    // LayerDelegate: runs drawRect.
    bool drawLayer(Layer& layer, Context& context) override;
    bool drawsLayerContent(const Layer& layer) const override { return !drewNothing_; }
    // Lets a subclass use its own layer class; call from the constructor.
    void replaceLayer(LayerPtr layer);

private:
    friend class ViewController;
    template <class T>
    static void collect(const ViewPtr& v, std::vector<std::shared_ptr<T>>& out) {
        if (auto t = std::dynamic_pointer_cast<T>(v)) out.push_back(t);
        for (auto& s : v->subviews_) collect<T>(s, out);
    }
    void moveToWindow(Window* oldWindow, Window* newWindow);
    void resizeSubviews(Size oldSize);
    void animateKey(const char* key, AnimatedValue from, AnimatedValue to);

    LayerPtr layer_;
    View* superview_ = nullptr;
    std::vector<ViewPtr> subviews_;
    ViewController* controller_ = nullptr;
    int tag_ = 0;
    bool interaction_ = true;
    bool multiTouch_ = false;
    bool exclusiveTouch_ = false;
    bool clearsContext_ = true;
    bool autoresizesSubviews_ = true;
    bool drewNothing_ = false;
    bool needsLayout_ = false;
    unsigned autoresizingMask_ = AutoresizingNone;
    ContentMode contentMode_ = ContentMode::ScaleToFill;
};

}  // namespace platform
