// Layer: a node of the drawn tree. Every view has one (its geometry is the view's geometry); screens
// add their own sublayers for tiles, highlights and platters.
//
// Geometry: `bounds` is the layer's own coordinate space; `position` is where the anchor point
// (0..1 of the bounds, default centre) sits in the superlayer; `transform` turns the layer about its
// anchor point. `frame` is the bounding box of the transformed bounds in the superlayer.
//
// Content: a background colour, a border (width, colour) and a corner radius; `contents` is an image
// stretched over the bounds. A layer that needs display (setNeedsDisplay) is displayed before the
// next render: its delegate's displayLayer may set the contents; else drawInContext (a subclass, or
// the delegate's drawLayer) draws into a fresh bitmap at the layer's contentsScale, which becomes the
// contents.
//
// Animations are explicit only: addAnimation with a key; a property change never animates by itself
// (the action dictionary that disableActions fills is kept for callers that read it). An animation
// changes what is drawn (the presentation values), not the model value. Time is the shared clock,
// so tests move animations with a VirtualClock.
//
// Main thread only.
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/graphics/Color.h"
#include "platform/graphics/Context.h"
#include "platform/graphics/Geometry.h"
#include "platform/graphics/Image.h"

namespace platform {

class Layer;
class View;
using LayerPtr = std::shared_ptr<Layer>;

enum class TimingFunction { Linear, EaseIn, EaseOut, EaseInEaseOut };

using AnimatedValue = std::variant<double, Color, Point, Rect, AffineTransform>;

// An explicit animation of one key path between two values.
struct BasicAnimation {
    std::string keyPath;                // "opacity", "borderColor", "backgroundColor", "position", "bounds", "transform"
    std::optional<AnimatedValue> from;  // nullopt: the model value when added
    std::optional<AnimatedValue> to;    // nullopt: the model value
    double durationSec = 0.25;
    double repeatCount = 1;             // forever(): without end
    bool autoreverses = false;
    TimingFunction timing = TimingFunction::Linear;
    // Called once when the animation ends (finished) or is removed early (not finished).
    std::function<void(bool finished)> didStop;

    static constexpr double forever() { return std::numeric_limits<double>::infinity(); }
};

class LayerDelegate {
public:
    virtual ~LayerDelegate() = default;
    // Sets the layer's contents itself; answer false to fall back to drawing.
    virtual bool displayLayer(Layer& layer) { return false; }
    // Draws the layer's content in its bounds' coordinates. Answer false when it draws nothing.
    virtual bool drawLayer(Layer& layer, Context& context) { return false; }
    // False when drawLayer is known to draw nothing, so no bitmap is made for it.
    virtual bool drawsLayerContent(const Layer& layer) const { return true; }
};

class Layer : public Object {
public:
    Layer();
    ~Layer() override;
    static LayerPtr layer() { return std::make_shared<Layer>(); }
    std::string className() const override { return "CALayer"; }

    // Tree.
    Layer* superlayer() const { return superlayer_; }
    const std::vector<LayerPtr>& sublayers() const { return sublayers_; }
    void addSublayer(const LayerPtr& l);
    void insertSublayer(const LayerPtr& l, size_t index);
    void insertSublayerBelow(const LayerPtr& l, const Layer* sibling);
    void insertSublayerAbove(const LayerPtr& l, const Layer* sibling);
    void removeFromSuperlayer();
    // The first layer below this one (depth first, itself excluded) with that name.
    Layer* sublayerNamed(const std::string& name) const;
    const std::string& name() const { return name_; }
    void setName(std::string n) { name_ = std::move(n); }
    // The view whose layer this is, or null.
    View* owningView() const { return view_; }

    // Geometry (points).
    Rect bounds() const { return bounds_; }
    void setBounds(const Rect& r);
    Point position() const { return position_; }
    void setPosition(Point p);
    Point anchorPoint() const { return anchor_; }
    void setAnchorPoint(Point p);
    AffineTransform transform() const { return transform_; }
    void setTransform(const AffineTransform& t);
    Rect frame() const;
    void setFrame(const Rect& r);
    // Layer coordinates -> superlayer coordinates (model values).
    AffineTransform transformToSuperlayer() const;
    Point convertPointToLayer(Point p, const Layer* other) const;    // other null: the root
    Point convertPointFromLayer(Point p, const Layer* other) const;
    Rect convertRectToLayer(const Rect& r, const Layer* other) const;
    Rect convertRectFromLayer(const Rect& r, const Layer* other) const;
    AffineTransform transformToRoot() const;

    // Appearance.
    double opacity() const { return opacity_; }
    void setOpacity(double o);
    bool isHidden() const { return hidden_; }
    void setHidden(bool h);
    bool masksToBounds() const { return masksToBounds_; }
    void setMasksToBounds(bool m);
    std::optional<Color> backgroundColor() const { return background_; }
    void setBackgroundColor(std::optional<Color> c);
    double borderWidth() const { return borderWidth_; }
    void setBorderWidth(double w);
    Color borderColor() const { return borderColor_; }
    void setBorderColor(const Color& c);
    double cornerRadius() const { return cornerRadius_; }
    void setCornerRadius(double r);
    bool isOpaque() const { return opaque_; }
    void setOpaque(bool o) { opaque_ = o; }

    // Content.
    ImagePtr contents() const { return contents_; }
    void setContents(ImagePtr image);
    double contentsScale() const { return contentsScale_; }
    void setContentsScale(double s) { contentsScale_ = s; }
    LayerDelegate* delegate() const { return delegate_; }
    // Not retained; the delegate clears itself before it goes.
    void setDelegate(LayerDelegate* d) { delegate_ = d; setNeedsDisplay(); }
    void setNeedsDisplay();
    bool needsDisplay() const { return needsDisplay_; }
    // Displays now when needed (see the file comment).
    void displayIfNeeded();
    void display();
    // Draws the content in bounds coordinates; the default asks the delegate.
    virtual bool drawInContext(Context& context);
    // Whether display() should make a bitmap and call drawInContext; a subclass that draws answers true.
    virtual bool drawsContent() const;

    // Actions (see the file comment): a null entry disables the action of that property.
    const Value& actions() const { return actions_; }
    void setActions(Value actions) { actions_ = std::move(actions); }

    // Animations.
    void addAnimation(BasicAnimation animation, const std::string& key);
    void removeAnimation(const std::string& key);
    void removeAllAnimations();
    const BasicAnimation* animationForKey(const std::string& key) const;
    std::vector<std::string> animationKeys() const;
    // Presentation values: the model values with running animations applied at the clock's now.
    double presentationOpacity() const;
    Color presentationBorderColor() const;
    std::optional<Color> presentationBackgroundColor() const;
    Point presentationPosition() const;
    Rect presentationBounds() const;
    AffineTransform presentationTransform() const;

    // Renders this layer and its sublayers (presentation values) into a context whose current
    // transform maps the superlayer's coordinates.
    void render(Context& context);
    // True while any layer anywhere has a running animation (the host keeps drawing frames).
    static bool anyAnimationRunning();
    // Whether an animation runs on a layer that shows in root's tree (no hidden or transparent
    // layer between): animations of hidden or detached layers need no new frame.
    static bool anyAnimationShownUnder(const Layer& root);
    // The same for animations that come to an end (a screen sliding into place), leaving out
    // those that repeat forever (a blinking light): what a screenshot of a settled screen waits for.
    static bool anyEndingAnimationShownUnder(const Layer& root);
    // Bumped on every visible change anywhere; the host redraws when it moves.
    static uint64_t changeCount();
    static void noteChange();

protected:
    friend class View;
    View* view_ = nullptr;

private:
    struct Running {
        BasicAnimation anim;
        AnimatedValue from, to;
        uint64_t beginHostNs = 0;
        uint64_t id = 0;
    };
    std::optional<AnimatedValue> sample(const std::string& keyPath) const;
    static bool evaluate(const Running& r, uint64_t now, AnimatedValue& out, bool& finished);
    AnimatedValue modelValue(const std::string& keyPath) const;
    void finishAnimation(const std::string& key, uint64_t id);

    std::string name_;
    Layer* superlayer_ = nullptr;
    std::vector<LayerPtr> sublayers_;
    Rect bounds_;
    Point position_;
    Point anchor_{0.5, 0.5};
    AffineTransform transform_;
    double opacity_ = 1;
    bool hidden_ = false;
    bool masksToBounds_ = false;
    bool opaque_ = false;
    std::optional<Color> background_;
    double borderWidth_ = 0;
    Color borderColor_ = Color::black();
    double cornerRadius_ = 0;
    ImagePtr contents_;
    double contentsScale_;
    LayerDelegate* delegate_ = nullptr;
    bool needsDisplay_ = false;
    Value actions_ = Value::dict();
    std::map<std::string, Running> animations_;
    uint64_t nextAnimationId_ = 1;
    bool endsScheduled_ = false;
};

// Interpolates two animated values of the same kind (a kind mismatch answers `to`).
AnimatedValue interpolate(const AnimatedValue& from, const AnimatedValue& to, double f);

// The screen scale new layers take as contentsScale (1 or 2).
double defaultContentsScale();
void setDefaultContentsScale(double scale);

}  // namespace platform
