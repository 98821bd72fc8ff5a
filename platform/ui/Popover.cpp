#include "platform/ui/Popover.h"

#include <algorithm>

#include "platform/foundation/Log.h"
#include "platform/ui/Application.h"
#include "platform/ui/Bars.h"
#include "platform/ui/MainThread.h"

namespace platform {

namespace {
// The visible popovers, oldest first (main thread only): Escape closes the newest.
std::vector<PopoverController*> gVisiblePopovers;

// The presenting screen of a view: the nearest root view of a controller above it, else the
// outermost view below the window.
View* screenOf(View* v) {
    View* last = v;
    for (View* p = v; p; p = p->superview()) {
        if (p->viewController()) return p;
        if (dynamic_cast<Window*>(p)) break;
        last = p;
    }
    return last;
}

// Whether v lies in a window-level view put up after `frame` (an alert, its dimming, a sheet):
// such a view is above the popover, and a touch on it is not a touch outside the popover.
bool liesAbove(View& v, View& frame) {
    View* window = frame.superview();
    View* top = &v;
    while (top->superview() && top->superview() != window) top = top->superview();
    if (top->superview() != window || top == &frame) return false;
    const auto& order = window->subviews();
    auto at = [&](const View* x) {
        return std::find_if(order.begin(), order.end(), [x](const ViewPtr& s) { return s.get() == x; });
    };
    return at(&frame) < at(top);
}

// The popover's arrow: a triangle in the colour of the popover's edge, lighter than its body, so
// that it reads on a dark screen too (one in the body's dark colour vanished on the dark menu).
// It lies beside the popover's frame, over it in the window, in the gap the placement leaves, and
// reaches one point into the frame so that the frame's edge does not cross its base.
class PopoverArrow : public View {
public:
    PopoverArrow() {
        setUserInteractionEnabled(false);
        setBackgroundColor(std::nullopt);
        setOpaque(false);
    }
    void setDirection(unsigned direction) {
        direction_ = direction;
        setNeedsDisplay();
    }
    void drawRect(Context& c, const Rect&) override {
        // The triangle's corners: base start, tip, base end (the base lies inside the frame).
        const Rect b = bounds();
        Point p[3];
        switch (direction_) {
            case ArrowUp: p[0] = {b.minX(), b.maxY()}, p[1] = {b.midX(), b.minY()}, p[2] = {b.maxX(), b.maxY()}; break;
            case ArrowDown: p[0] = {b.minX(), b.minY()}, p[1] = {b.midX(), b.maxY()}, p[2] = {b.maxX(), b.minY()}; break;
            case ArrowLeft: p[0] = {b.maxX(), b.minY()}, p[1] = {b.minX(), b.midY()}, p[2] = {b.maxX(), b.maxY()}; break;
            default: p[0] = {b.minX(), b.minY()}, p[1] = {b.maxX(), b.midY()}, p[2] = {b.minX(), b.maxY()}; break;
        }
        c.setFillColor(kEdgeColour);
        c.beginPath();
        c.moveTo(p[0].x, p[0].y);
        c.lineTo(p[1].x, p[1].y);
        c.lineTo(p[2].x, p[2].y);
        c.closePath();
        c.fillPath();
    }
    // How far the arrow reaches into the frame, over its edge.
    static constexpr double kOverlap = 1;
    static inline const Color kEdgeColour{0.45, 0.46, 0.5, 1};

private:
    unsigned direction_ = ArrowUp;
};

constexpr double kCornerRadius = 8;
}  // namespace

PopoverController::PopoverController(ViewControllerPtr content) : content_(std::move(content)) {
    if (content_) content_->setContainingPopover(this);
}

PopoverController::~PopoverController() {
    gVisiblePopovers.erase(std::remove(gVisiblePopovers.begin(), gVisiblePopovers.end(), this), gVisiblePopovers.end());
    if (window_) window_->removeTouchInterceptor(this);
    if (frameView_) frameView_->removeFromSuperview();
    if (arrowView_) arrowView_->removeFromSuperview();
    if (content_ && content_->containingPopover() == this) content_->setContainingPopover(nullptr);
}

void PopoverController::setContentViewController(ViewControllerPtr vc, bool animated) {
    if (vc == content_) return;
    bool wasVisible = visible_;
    if (content_) {
        if (wasVisible) content_->beginAppearanceTransition(false, animated);
        if (content_->isViewLoaded()) content_->view()->removeFromSuperview();
        if (wasVisible) content_->endAppearanceTransition();
        content_->setContainingPopover(nullptr);
    }
    content_ = std::move(vc);
    if (content_) {
        content_->setContainingPopover(this);
        if (wasVisible) {
            content_->beginAppearanceTransition(true, animated);
            frameView_->addSubview(content_->view());
            place();
            content_->endAppearanceTransition();
        }
    }
}

Size PopoverController::popoverContentSize() const {
    if (explicitSize_) return *explicitSize_;
    return content_ ? content_->contentSizeForViewInPopover() : Size(320, 480);
}

void PopoverController::setPopoverContentSize(Size s, bool animated) {
    explicitSize_ = s;
    if (visible_) place();
}

void PopoverController::setPopoverLayoutMargins(EdgeInsets m) {
    layoutMargins_ = m;
    if (visible_) place();
}

void PopoverController::contentSizeChanged() {
    // A size set on the popover itself wins until the content asks again.
    explicitSize_.reset();
    if (visible_) place();
}

Rect PopoverController::popoverFrame() const { return frameView_ ? frameView_->frame() : Rect(); }

Rect PopoverController::arrowFrame() const {
    if (!visible_ || !arrowView_ || arrowView_->isHidden()) return Rect();
    // The part in the gap: without the point that reaches into the frame.
    Rect f = arrowView_->frame();
    const double in = PopoverArrow::kOverlap;
    switch (arrow_) {
        case ArrowUp: f.size.height -= in; break;
        case ArrowDown: f.origin.y += in, f.size.height -= in; break;
        case ArrowLeft: f.size.width -= in; break;
        default: f.origin.x += in, f.size.width -= in; break;
    }
    return f;
}

void PopoverController::presentFromRect(const Rect& rect, View* inView, unsigned arrows, bool animated) {
    QV_ASSERT_MAIN();
    if (!content_ || !inView) return;
    Window* w = inView->window();
    if (!w) w = Application::shared().keyWindow();
    if (!w) return;
    anchorRect_ = inView->convertRectToView(rect, w);
    allowedArrows_ = arrows ? arrows : ArrowAny;
    View* screen = screenOf(inView);
    screenView_ = screen ? screen->self() : nullptr;
    bool wasVisible = visible_;
    window_ = w;
    if (!frameView_) {
        frameView_ = std::make_shared<View>();
        frameView_->setBackgroundColor(Color(0.1, 0.1, 0.12, 0.97));
        frameView_->layer().setCornerRadius(kCornerRadius);
        frameView_->layer().setBorderWidth(1);
        frameView_->layer().setBorderColor(PopoverArrow::kEdgeColour);
        frameView_->setClipsToBounds(false);
        arrowView_ = std::make_shared<PopoverArrow>();
    }
    if (!wasVisible) content_->beginAppearanceTransition(true, animated);
    w->addSubview(frameView_);
    w->addSubview(arrowView_);
    ViewPtr cv = content_->view();
    if (cv->superview() != frameView_.get()) frameView_->addSubview(cv);
    visible_ = true;
    keepAlive_ = shared_from_this();
    gVisiblePopovers.push_back(this);
    w->addTouchInterceptor(this);
    place();
    if (!wasVisible) content_->endAppearanceTransition();
}

void PopoverController::presentFromBarButtonItem(BarButtonItem* item, unsigned arrows, bool animated) {
    if (!item) return;
    View* v = item->view();
    if (!v) return;
    presentFromRect(v->bounds(), v, arrows, animated);
    // The bar holding the item belongs to the presenting screen too.
    if (View* bar = v->superview()) screenView_ = screenOf(bar)->self();
}

namespace {
constexpr double kScreenMarginPoints = 8;
}  // namespace

void PopoverController::place() {
    if (!frameView_ || !window_) return;
    Size s = popoverContentSize();
    double b = kBorderPoints, a = kArrowPoints;
    // The popover keeps inside the window and off the status bar strip.
    Rect screen = window_->bounds();
    Rect app = Application::shared().applicationFrame();
    if (app.minY() > screen.minY() && app.minY() < screen.maxY() && app.maxY() >= screen.maxY())
        screen = Rect(screen.minX(), app.minY(), screen.width(), screen.maxY() - app.minY());
    // Kept a margin above the window's bottom edge, so that a popover pushed down against it (one
    // pointing sideways at a low button) shows whole, its rounded corners too, and does not read
    // as running off the screen. The other edges keep the room the popovers were laid out for.
    // The sides keep the same margin where the popover is narrow enough for it, so that none
    // touches the window's left or right edge.
    const EdgeInsets& m = layoutMargins_;
    const double side = std::clamp((screen.width() - m.left - m.right - (s.width + 2 * b)) / 2, 0.0, kScreenMarginPoints);
    const Rect inner(screen.minX() + m.left + side, screen.minY() + m.top,
                     std::max(0.0, screen.width() - m.left - m.right - 2 * side),
                     std::max(0.0, screen.height() - m.top - std::max(kScreenMarginPoints, m.bottom)));
    // Never larger than that: a taller content scrolls inside its (smaller) frame.
    Size outer(std::min(s.width + 2 * b, inner.width()), std::min(s.height + 2 * b, inner.height()));
    Rect r = anchorRect_;
    struct Choice {
        unsigned arrow;
        double room;     // the space beside the anchor in the arrow's direction
        bool vertical;   // the popover is above or below the anchor
    };
    const Choice order[] = {{ArrowUp, inner.maxY() - (r.maxY() + a), true},
                            {ArrowDown, r.minY() - a - inner.minY(), true},
                            {ArrowRight, r.minX() - a - inner.minX(), false},
                            {ArrowLeft, inner.maxX() - (r.maxX() + a), false}};
    auto fits = [&](const Choice& c) { return c.room >= (c.vertical ? outer.height : outer.width); };
    const Choice* chosen = nullptr;
    // An allowed direction with room, else any direction with room: the popover never covers
    // the button or rectangle it points at.
    for (auto& c : order)
        if (!chosen && (allowedArrows_ & c.arrow) && fits(c)) chosen = &c;
    for (auto& c : order)
        if (!chosen && fits(c)) chosen = &c;
    // No side holds it whole: the side that shows most of it, the popover cut to that room.
    if (!chosen) {
        double best = -1;
        for (auto& c : order) {
            double shown = c.room / (c.vertical ? outer.height : outer.width);
            if (shown > best + 1e-9) { best = shown; chosen = &c; }
        }
        double room = std::max(chosen->room, 2 * b + 1);
        if (chosen->vertical) outer.height = std::min(outer.height, room);
        else outer.width = std::min(outer.width, room);
    }
    arrow_ = chosen->arrow;
    double x, y;
    auto clampX = [&](double v) { return std::clamp(v, inner.minX(), std::max(inner.minX(), inner.maxX() - outer.width)); };
    auto clampY = [&](double v) { return std::clamp(v, inner.minY(), std::max(inner.minY(), inner.maxY() - outer.height)); };
    switch (arrow_) {
        case ArrowUp: x = clampX(r.midX() - outer.width / 2); y = r.maxY() + a; break;
        case ArrowDown: x = clampX(r.midX() - outer.width / 2); y = r.minY() - a - outer.height; break;
        case ArrowRight: x = r.minX() - a - outer.width; y = clampY(r.midY() - outer.height / 2); break;
        default: x = r.maxX() + a; y = clampY(r.midY() - outer.height / 2); break;
    }
    x = clampX(x);
    y = clampY(y);
    frameView_->setFrame(Rect(x, y, outer.width, outer.height));
    if (content_ && content_->isViewLoaded())
        content_->view()->setFrame(Rect(b, b, std::max(0.0, outer.width - 2 * b), std::max(0.0, outer.height - 2 * b)));
    placeArrow(Rect(x, y, outer.width, outer.height));
}

void PopoverController::placeArrow(const Rect& popover) {
    auto* arrow = static_cast<PopoverArrow*>(arrowView_.get());
    const Rect& r = anchorRect_;
    const double a = kArrowPoints, half = kArrowPoints;  // the base is twice the height
    const bool vertical = arrow_ == ArrowUp || arrow_ == ArrowDown;
    // The side of the popover the arrow stands on must face the anchor across the gap: a popover
    // pushed over its anchor (cut to too small a room) shows none.
    const double gap = arrow_ == ArrowUp     ? popover.minY() - r.maxY()
                       : arrow_ == ArrowDown ? r.minY() - popover.maxY()
                       : arrow_ == ArrowLeft ? popover.minX() - r.maxX()
                                             : r.minX() - popover.maxX();
    // Along the side: the anchor's middle, kept off the rounded corners.
    const double along = vertical ? r.midX() - popover.minX() : r.midY() - popover.minY();
    const double length = vertical ? popover.width() : popover.height();
    const double lo = kCornerRadius + half, hi = length - kCornerRadius - half;
    if (gap < a - 0.5 || hi < lo) {
        arrow->setHidden(true);
        return;
    }
    const double mid = std::clamp(along, lo, hi);
    const double in = PopoverArrow::kOverlap;
    Rect box;
    switch (arrow_) {
        case ArrowUp: box = Rect(mid - half, -a, 2 * half, a + in); break;
        case ArrowDown: box = Rect(mid - half, popover.height() - in, 2 * half, a + in); break;
        case ArrowLeft: box = Rect(-a, mid - half, a + in, 2 * half); break;
        default: box = Rect(popover.width() - in, mid - half, a + in, 2 * half); break;
    }
    arrow->setFrame(Rect(popover.x() + box.x(), popover.y() + box.y(), box.width(), box.height()));
    arrow->setDirection(arrow_);
    arrow->setHidden(false);
}

void PopoverController::dismissPopoverAnimated(bool animated) {
    QV_ASSERT_MAIN();
    if (!visible_) return;
    auto keep = keepAlive_;
    visible_ = false;
    QV_LOG("popover closed: %s", content_ ? content_->className().c_str() : "");
    gVisiblePopovers.erase(std::remove(gVisiblePopovers.begin(), gVisiblePopovers.end(), this), gVisiblePopovers.end());
    if (content_) content_->beginAppearanceTransition(false, animated);
    if (frameView_) frameView_->removeFromSuperview();
    if (arrowView_) arrowView_->removeFromSuperview();
    if (window_) window_->removeTouchInterceptor(this);
    if (content_) content_->endAppearanceTransition();
    keepAlive_.reset();
}

bool PopoverController::interceptTouchBegan(View* hit, Point) {
    if (!visible_) return false;
    if (hit && frameView_ && hit->isDescendantOfView(frameView_.get())) return false;
    if (hit && window_ && frameView_ && liesAbove(*hit, *frameView_)) return false;
    for (auto& w : passthrough_)
        if (auto p = w.lock(); p && hit && hit->isDescendantOfView(p.get())) return false;
    // The presenting screen's toolbars and navigation bars pass their taps through (their items
    // open, swap or close the screen's popovers); any other control beneath stays untouched.
    if (auto screen = screenView_.lock(); screen && hit && hit->isDescendantOfView(screen.get())) {
        for (View* v = hit; v; v = v->superview()) {
            if (dynamic_cast<Toolbar*>(v) || dynamic_cast<NavigationBar*>(v)) return false;
            if (v == screen.get()) break;
        }
    }
    dismissAsOutsideTap();
    return true;
}

bool PopoverController::dismissAsOutsideTap() {
    auto keep = shared_from_this();
    if (delegate_ && !delegate_->popoverControllerShouldDismissPopover(*this)) return false;
    dismissPopoverAnimated(true);
    if (delegate_) delegate_->popoverControllerDidDismissPopover(*this);
    return true;
}

std::shared_ptr<PopoverController> PopoverController::topPopover() {
    if (gVisiblePopovers.empty()) return nullptr;
    return std::static_pointer_cast<PopoverController>(gVisiblePopovers.back()->shared_from_this());
}

}  // namespace platform
