// Window: the root of the view tree on the screen. It turns injected pointer input into touches
// (see Responder.h for the one-touch and tap-count rules), keeps the root view controller, and lets
// popovers and modal overlays see a touch first.
//
// Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/View.h"

namespace platform {

class ViewController;

// Something that sees every touch that begins before the hit view does (a visible popover).
class TouchInterceptor {
public:
    virtual ~TouchInterceptor() = default;
    // Answers true to swallow the touch (it then reaches no view).
    virtual bool interceptTouchBegan(View* hitView, Point windowPoint) = 0;
};

class Window : public View {
public:
    explicit Window(const Rect& frame);
    ~Window() override;
    std::string className() const override { return "UIWindow"; }

    void makeKeyAndVisible();
    bool isKeyWindow() const;
    ViewController* rootViewController() const { return root_.get(); }
    void setRootViewController(std::shared_ptr<ViewController> vc);

    // Pointer input in window points; timestamps come from the shared clock.
    void sendMouseDown(Point p);
    void sendMouseMoved(Point p);
    void sendMouseUp(Point p);
    void cancelTouch();
    // Test conveniences: down and up at a point (the double form waits 0.1 s of virtual time
    // between taps when a VirtualClock is installed, else none).
    void tap(Point p);
    void doubleTap(Point p);
    // The touch in progress, or null.
    const TouchPtr& currentTouch() const { return touch_; }

    void addTouchInterceptor(TouchInterceptor* i);
    void removeTouchInterceptor(TouchInterceptor* i);

    // Lays out, displays and renders the whole tree into a context sized like the window.
    void renderInContext(Context& context);
    // The screen as an image at the given scale (0: the screen's scale).
    ImagePtr snapshot(double scale = 0);

private:
    void deliver(TouchPhase phase, Point p);
    std::shared_ptr<ViewController> root_;
    TouchPtr touch_;
    Point lastTapStart_;
    double lastTapEndSec_ = -1e9;
    int lastTapCount_ = 0;
    std::vector<TouchInterceptor*> interceptors_;
};

using WindowPtr = std::shared_ptr<Window>;

// A window that may go away first (popovers and alerts keep one): reads as null once it is gone.
class WindowRef {
public:
    WindowRef() = default;
    WindowRef& operator=(Window* w) {
        ref_ = w ? w->weak_from_this() : std::weak_ptr<Object>();
        return *this;
    }
    Window* get() const { return static_cast<Window*>(ref_.lock().get()); }
    Window* operator->() const { return get(); }
    explicit operator bool() const { return !ref_.expired(); }

private:
    std::weak_ptr<Object> ref_;
};

}  // namespace platform
