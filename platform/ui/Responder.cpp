/*
 * Hands touches and motions up a chain of responders and tracks the one that holds keyboard focus.
 * A call that a class does not override climbs through nextResponder() until an override takes it
 * or the chain ends, where it is dropped. Focus is one pointer shared by the whole file, and
 * taking it first makes the present holder give it up.
 */
#include "platform/ui/Responder.h"

#include "platform/ui/MainThread.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {
Responder* gFirstResponder = nullptr;  // main thread only
}

View* Touch::view() const { return view_.lock().get(); }

Point Touch::locationInView(const View* v) const {
    // A null source view stands for the window, whose coordinates the touch is stored in.
    return v ? v->convertPointFromView(locationInWindow_, nullptr) : locationInWindow_;
}
Point Touch::previousLocationInView(const View* v) const {
    return v ? v->convertPointFromView(previousLocationInWindow_, nullptr) : previousLocationInWindow_;
}

TouchSet Event::touchesForView(const View* v) const {
    TouchSet s;
    for (auto& t : touches_.touches)
        if (t->view() == v) s.touches.push_back(t);
    return s;
}

void Responder::touchesBegan(const TouchSet& t, Event* e) { if (auto n = nextResponder()) n->touchesBegan(t, e); }
void Responder::touchesMoved(const TouchSet& t, Event* e) { if (auto n = nextResponder()) n->touchesMoved(t, e); }
void Responder::touchesEnded(const TouchSet& t, Event* e) { if (auto n = nextResponder()) n->touchesEnded(t, e); }
void Responder::touchesCancelled(const TouchSet& t, Event* e) { if (auto n = nextResponder()) n->touchesCancelled(t, e); }
void Responder::motionBegan(MotionSubtype m, Event* e) { if (auto n = nextResponder()) n->motionBegan(m, e); }
void Responder::motionEnded(MotionSubtype m, Event* e) { if (auto n = nextResponder()) n->motionEnded(m, e); }
void Responder::motionCancelled(MotionSubtype m, Event* e) { if (auto n = nextResponder()) n->motionCancelled(m, e); }

bool Responder::becomeFirstResponder() {
    QV_ASSERT_MAIN();
    if (gFirstResponder == this) return true;
    if (!canBecomeFirstResponder()) return false;
    // A holder that refuses keeps the focus and this answers false. One that agrees has had its
    // didResignFirstResponder before the new holder is set.
    if (gFirstResponder && !gFirstResponder->resignFirstResponder()) return false;
    gFirstResponder = this;
    didBecomeFirstResponder();
    return true;
}

bool Responder::resignFirstResponder() {
    QV_ASSERT_MAIN();
    if (gFirstResponder != this) return true;
    if (!canResignFirstResponder()) return false;
    // Cleared before the hook, so isFirstResponder() is already false inside it.
    gFirstResponder = nullptr;
    didResignFirstResponder();
    return true;
}

bool Responder::isFirstResponder() const { return gFirstResponder == this; }
Responder* Responder::firstResponder() { return gFirstResponder; }

Responder::~Responder() {
    // Keeps the pointer from dangling. No hook is called, since the derived part is already
    // destroyed.
    if (gFirstResponder == this) gFirstResponder = nullptr;
}

}  // namespace platform
