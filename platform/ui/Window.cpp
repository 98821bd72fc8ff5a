/*
 * Turns pointer input into touches for the view under the pointer, hosts the root controller's
 * view and draws the whole tree into a bitmap. Down, moved, up and cancel all go through deliver,
 * which keeps the one touch in touch_ from its start until it ends or is cancelled. The view found
 * at the start also gets the later phases, wherever the pointer goes. The tap fields outlive the
 * touch, so that the next one can continue a series of taps.
 */
#include "platform/ui/Window.h"

#include <algorithm>
#include <cmath>

#include "platform/foundation/Clock.h"
#include "platform/ui/Application.h"
#include "platform/ui/MainThread.h"
#include "platform/ui/ViewController.h"

namespace platform {

namespace {
double nowSec() { return hostTimeToSeconds(int64_t(hostTime())); }
}

Window::Window(const Rect& frame) : View(frame) {
    setBackgroundColor(Color::black());
}

Window::~Window() { Application::shared().windowGone(this); }

void Window::makeKeyAndVisible() {
    Application::shared().setKeyWindow(this);
    setHidden(false);
}

bool Window::isKeyWindow() const { return Application::shared().keyWindow() == this; }

void Window::setRootViewController(std::shared_ptr<ViewController> vc) {
    if (root_ == vc) return;
    // The old view is taken out only while it still sits directly in this window; one that has
    // moved under another parent stays there.
    if (root_ && root_->isViewLoaded() && root_->view()->superview() == this) {
        root_->view()->removeFromSuperview();
    }
    root_ = std::move(vc);
    if (root_) {
        auto v = root_->view();
        v->setFrame(Application::shared().applicationFrame());
        root_->beginAppearanceTransition(true);
        addSubview(v);
        root_->endAppearanceTransition();
    }
}

void Window::addTouchInterceptor(TouchInterceptor* i) {
    if (std::find(interceptors_.begin(), interceptors_.end(), i) == interceptors_.end()) interceptors_.push_back(i);
}
void Window::removeTouchInterceptor(TouchInterceptor* i) {
    interceptors_.erase(std::remove(interceptors_.begin(), interceptors_.end(), i), interceptors_.end());
}

void Window::sendMouseDown(Point p) { deliver(TouchPhase::Began, p); }
void Window::sendMouseMoved(Point p) { deliver(TouchPhase::Moved, p); }
void Window::sendMouseUp(Point p) { deliver(TouchPhase::Ended, p); }
// Reuses the last known place, so the cancelled phase shows no movement; without a touch in
// progress nothing is sent.
void Window::cancelTouch() { if (touch_) deliver(TouchPhase::Cancelled, touch_->locationInWindow_); }

void Window::tap(Point p) {
    sendMouseDown(p);
    sendMouseUp(p);
}

void Window::doubleTap(Point p) {
    tap(p);
    if (auto* vc = dynamic_cast<VirtualClock*>(&Clock::shared())) vc->advance(0.1);
    tap(p);
}

void Window::deliver(TouchPhase phase, Point p) {
    QV_ASSERT_MAIN();
    // A handler may drop the last outside reference to this window, so this one keeps it alive
    // until deliver returns.
    ViewPtr keepSelf = self();
    double now = nowSec();
    if (phase == TouchPhase::Began) {
        // A second down without an up cancels the first touch. The nested call also resets the tap
        // fields, so the new touch counts as 1.
        if (touch_) deliver(TouchPhase::Cancelled, touch_->locationInWindow_);
        layoutIfNeeded();
        View* hit = hitTest(p, nullptr);
        // An interceptor may add or remove interceptors while it runs. Looping over a copy keeps
        // the iteration valid, and the lookup skips those removed meanwhile, whose pointers may be
        // dead.
        auto interceptors = interceptors_;
        for (auto* i : interceptors) {
            if (std::find(interceptors_.begin(), interceptors_.end(), i) == interceptors_.end()) continue;
            if (i->interceptTouchBegan(hit, p)) return;  // swallowed: the rest of this touch goes nowhere
        }
        if (hit && !hit->isDescendantOfView(this)) hit = nullptr;
        auto t = std::make_shared<Touch>();
        bool near = std::hypot(p.x - lastTapStart_.x, p.y - lastTapStart_.y) <= kMultiTapSlopPoints;
        // If a tap with count 1 ended at 10.0 s, a down at 10.1 s near its start gets count 2,
        // provided 0.1 s is within kMultiTapWindowSec; too late or too far gives 1.
        t->tapCount_ = (now - lastTapEndSec_ <= kMultiTapWindowSec && near) ? lastTapCount_ + 1 : 1;
        t->window_ = this;
        t->locationInWindow_ = t->previousLocationInWindow_ = p;
        t->timestampSec_ = now;
        t->phase_ = TouchPhase::Began;
        lastTapStart_ = p;
        if (hit) t->view_ = hit->self();
        touch_ = t;
    }
    if (!touch_) return;
    TouchPtr t = touch_;
    if (phase != TouchPhase::Began) {
        t->previousLocationInWindow_ = t->locationInWindow_;
        t->locationInWindow_ = p;
        t->timestampSec_ = now;
        t->phase_ = phase;
    }
    if (phase == TouchPhase::Ended || phase == TouchPhase::Cancelled) {
        // Cleared before the view's handler runs, so a handler that sends new input does not find
        // this touch still in progress; t keeps it alive for the call.
        touch_.reset();
        lastTapEndSec_ = phase == TouchPhase::Ended ? now : -1e9;
        lastTapCount_ = phase == TouchPhase::Ended ? t->tapCount_ : 0;
        // A touch that moved away is not the start of a multi-tap.
        if (std::hypot(p.x - lastTapStart_.x, p.y - lastTapStart_.y) > kMultiTapSlopPoints) lastTapCount_ = 0;
    }
    ViewPtr v = t->view_.lock();
    if (!v) return;
    Event ev;
    ev.type_ = Event::Type::Touches;
    ev.timestampSec_ = now;
    ev.touches_.touches.push_back(t);
    TouchSet set;
    set.touches.push_back(t);
    switch (phase) {
        case TouchPhase::Began: v->touchesBegan(set, &ev); break;
        case TouchPhase::Moved: case TouchPhase::Stationary: v->touchesMoved(set, &ev); break;
        case TouchPhase::Ended: v->touchesEnded(set, &ev); break;
        case TouchPhase::Cancelled: v->touchesCancelled(set, &ev); break;
    }
}

void Window::renderInContext(Context& c) {
    QV_ASSERT_MAIN();
    layoutIfNeeded();
    c.saveGState();
    c.setFillColor(Color::black());
    c.fillRect(Rect(Point(), bounds().size));
    layer().render(c);
    // The status bar: a black strip where the screens expect it, with the time.
    auto& app = Application::shared();
    // Drawn after the layers, so the strip covers whatever the views painted there. The text is
    // centred by height: a 20-point strip and a 14-point line put its top at 3.
    if (!app.isStatusBarHidden() && this == app.keyWindow()) {
        Rect strip(0, 0, bounds().width(), Application::kStatusBarHeight);
        c.setFillColor(Color::black());
        c.fillRect(strip);
        Font f = Font::boldSystemFont(12);
        const std::string text = Date::now().localText("%H:%M");
        c.setFillColor(Color::whiteColor());
        c.drawText(text, Rect(0, (strip.height() - f.lineHeight()) / 2, strip.width(), f.lineHeight() + 1), f, TextAlignment::Center);
    }
    c.restoreGState();
}

ImagePtr Window::snapshot(double scale) {
    if (scale <= 0) scale = Application::shared().screenScale();
    auto ctx = Context::createBitmapForSize(bounds().size, scale);
    if (!ctx) return nullptr;
    renderInContext(*ctx);
    return ctx->makeImage();
}

}  // namespace platform
