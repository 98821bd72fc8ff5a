// Responder, Touch and Event: how touches and keys travel.
//
// The mouse of the desktop host (or a test) is one touch. A touch belongs to the view that was hit
// when it began and stays with it until it ends or is cancelled, even when it moves outside. Tap
// count: a touch that begins within kMultiTapWindowSec of the previous touch's end and within
// kMultiTapSlopPoints of where that one began counts one more tap; otherwise it counts 1. The
// count is kept through moves and the end of the touch.
//
// Main thread only.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/Object.h"
#include "platform/graphics/Geometry.h"
#include "platform/ui/Connectable.h"

namespace platform {

class View;
class Window;

constexpr double kMultiTapWindowSec = 0.35;
constexpr double kMultiTapSlopPoints = 10.0;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

class Touch : public Object {
public:
    std::string className() const override { return "UITouch"; }
    TouchPhase phase() const { return phase_; }
    int tapCount() const { return tapCount_; }
    double timestamp() const { return timestampSec_; }  // seconds of the shared clock
    View* view() const;
    Window* window() const { return window_; }
    // Location in a view's coordinates through every transform between; null view: the window.
    Point locationInView(const View* view) const;
    Point previousLocationInView(const View* view) const;

    // Set by the window when it delivers.
    TouchPhase phase_ = TouchPhase::Began;
    int tapCount_ = 1;
    double timestampSec_ = 0;
    Window* window_ = nullptr;
    std::weak_ptr<View> view_;
    Point locationInWindow_;
    Point previousLocationInWindow_;
};

using TouchPtr = std::shared_ptr<Touch>;

// The touches of one delivery (one, from the mouse).
struct TouchSet {
    std::vector<TouchPtr> touches;
    Touch* anyObject() const { return touches.empty() ? nullptr : touches.front().get(); }
    size_t count() const { return touches.size(); }
};

class Event : public Object {
public:
    enum class Type { Touches, Motion, Key };
    std::string className() const override { return "UIEvent"; }
    Type type() const { return type_; }
    double timestamp() const { return timestampSec_; }
    const TouchSet& allTouches() const { return touches_; }
    TouchSet touchesForView(const View* v) const;

    Type type_ = Type::Touches;
    double timestampSec_ = 0;
    TouchSet touches_;
};

class Responder : public Object, public Connectable {
public:
    std::string className() const override { return "UIResponder"; }
    virtual Responder* nextResponder() const { return nullptr; }

    // Touches: each default passes the call to the next responder.
    virtual void touchesBegan(const TouchSet& touches, Event* event);
    virtual void touchesMoved(const TouchSet& touches, Event* event);
    virtual void touchesEnded(const TouchSet& touches, Event* event);
    virtual void touchesCancelled(const TouchSet& touches, Event* event);

    // Motions of the device (a shake): each default passes the call to the next responder.
    enum class MotionSubtype { None, Shake };
    virtual void motionBegan(MotionSubtype motion, Event* event);
    virtual void motionEnded(MotionSubtype motion, Event* event);
    virtual void motionCancelled(MotionSubtype motion, Event* event);

    // First responder (keyboard focus). One per process.
    virtual bool canBecomeFirstResponder() const { return false; }
    virtual bool canResignFirstResponder() const { return true; }
    bool becomeFirstResponder();
    bool resignFirstResponder();
    bool isFirstResponder() const;
    static Responder* firstResponder();
    // Typed keys reach the first responder.
    virtual void insertText(const std::string& text) {}
    virtual void deleteBackward() {}
    virtual void returnKey() {}
    // Ctrl+A; Right or End (the caret to the end, the selection gone); Escape, which answers
    // whether the responder took it (a field being edited cancels its edit).
    virtual void selectAll() {}
    virtual void moveToEnd() {}
    virtual bool cancelKey() { return false; }
    // Focus changes; overridden by text fields.
    virtual void didBecomeFirstResponder() {}
    virtual void didResignFirstResponder() {}

    ~Responder() override;
};

}  // namespace platform
