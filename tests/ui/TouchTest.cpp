// Touches: hit testing through transforms, tap counts, locations, control events.
#include <cmath>

#include "platform/ui/Control.h"
#include "UiTestSupport.h"

using namespace platform;

namespace {
// Sends synthetic mouse input through a window and checks which view receives the touches, with
// what tap counts and at what local positions. The fixture nests a recording view inside a
// mirrored and a rotated parent, so a point has to pass through two transforms in each direction.
// The tests convert a target-local point to window coordinates, feed it to the window and then
// read the recorded vectors. The control test uses a button instead and logs the events its
// handlers receive.
class Recorder : public View {
public:
    using View::View;
    void touchesBegan(const TouchSet& t, Event*) override { record("began", t); }
    void touchesMoved(const TouchSet& t, Event*) override { record("moved", t); }
    void touchesEnded(const TouchSet& t, Event*) override { record("ended", t); }
    void touchesCancelled(const TouchSet& t, Event*) override { record("cancelled", t); }
    // Appends one entry to each vector per callback, so the same index describes the same callback
    // in all four until a test clears one of them. Positions are read during the call, in this
    // view's own coordinates.
    void record(const char* what, const TouchSet& t) {
        phases.push_back(what);
        taps.push_back(t.anyObject()->tapCount());
        where.push_back(t.anyObject()->locationInView(this));
        previous.push_back(t.anyObject()->previousLocationInView(this));
    }
    std::vector<std::string> phases;
    std::vector<int> taps;
    std::vector<Point> where, previous;
};
}  // namespace

class TouchTest : public UiTest {
protected:
    void SetUp() override {
        // Creates the window that the nested views are added to, so it has to run first.
        UiTest::SetUp();
        // window -> rotated parent (90 degrees) -> mirrored parent (x flipped) -> target
        rotated = std::make_shared<View>(Rect(100, 100, 300, 200));
        // The transform acts about the view's centre: (250, 200) stays put and the turned view
        // covers x 150 to 350 and y 50 to 350 of the window.
        rotated->setTransform(AffineTransform::makeRotation(M_PI / 2));
        mirrored = std::make_shared<View>(Rect(0, 0, 300, 200));
        mirrored->setTransform(AffineTransform::makeScale(-1, 1));
        target = std::make_shared<Recorder>(Rect(10, 20, 60, 40));
        window->addSubview(rotated);
        rotated->addSubview(mirrored);
        mirrored->addSubview(target);
    }
    std::shared_ptr<View> rotated, mirrored;
    std::shared_ptr<Recorder> target;
};

TEST_F(TouchTest, DoubleTapHitsThroughRotatedAndMirroredParents) {
    Point local(15, 10);
    Point w = target->convertPointToView(local, nullptr);
    // Worked by hand: mirrored maps (25, 30) to (275, 30); rotated maps (275, 30) about its centre
    // (250, 200) to (320, 325).
    EXPECT_NEAR(w.x, 320, 1e-9);
    EXPECT_NEAR(w.y, 325, 1e-9);
    EXPECT_EQ(window->hitTest(w, nullptr), target.get());
    window->doubleTap(w);
    ASSERT_EQ(target->phases, (std::vector<std::string>{"began", "ended", "began", "ended"}));
    EXPECT_EQ(target->taps, (std::vector<int>{1, 1, 2, 2}));
    // Index 2 is the second tap's "began"; its window point has to come back as local (15, 10).
    EXPECT_NEAR(target->where[2].x, local.x, 1e-9);
    EXPECT_NEAR(target->where[2].y, local.y, 1e-9);
    // Round trip of the conversion.
    Point back = target->convertPointFromView(w, nullptr);
    EXPECT_NEAR(back.x, local.x, 1e-9);
    EXPECT_NEAR(back.y, local.y, 1e-9);
}

TEST_F(TouchTest, TapCountRestartsOutsideTheWindowOrSlop) {
    // The target's centre, (310, 310) in the window. Window x runs against the target's y here, so
    // a dx of 11 moves the local point from (30, 20) to (30, 9), still inside the target: the
    // count restarts because of the distance, not because of a miss.
    Point w = target->convertPointToView(Point(30, 20), nullptr);
    struct Case { double waitSec; double dx; int expected; };
    const Case cases[] = {
        {0.30, 0, 2},    // inside the multi-tap window
        {0.40, 0, 1},    // too late
        {0.10, 9, 2},    // within the slop
        {0.10, 11, 1},   // too far
    };
    for (auto& c : cases) {
        target->taps.clear();
        advance(1.0);  // forget earlier taps
        window->tap(w);
        clock->advance(c.waitSec);
        window->tap(Point(w.x + c.dx, w.y));
        // Each tap records a "began" and an "ended", so taps[2] belongs to the start of the second
        // tap.
        ASSERT_EQ(target->taps.size(), 4u);
        EXPECT_EQ(target->taps[2], c.expected) << "wait " << c.waitSec << " dx " << c.dx;
    }
}

TEST_F(TouchTest, HitTestingSkipsHiddenTransparentAndNonInteractiveViews) {
    Point w = target->convertPointToView(Point(30, 20), nullptr);
    auto cover = std::make_shared<View>(Rect(0, 0, 1024, 768));
    // Added last, so it lies above the nested views and takes the hit while it is eligible.
    window->addSubview(cover);
    EXPECT_EQ(window->hitTest(w, nullptr), cover.get());
    cover->setHidden(true);
    EXPECT_EQ(window->hitTest(w, nullptr), target.get());
    cover->setHidden(false);
    cover->setAlpha(0.0);
    EXPECT_EQ(window->hitTest(w, nullptr), target.get());
    cover->setAlpha(1.0);
    cover->setUserInteractionEnabled(false);
    EXPECT_EQ(window->hitTest(w, nullptr), target.get());
    // The cover is still non-interactive, so the search reaches the nested views. Switching
    // mirrored off takes its subview target out too, and rotated answers for the point itself.
    mirrored->setUserInteractionEnabled(false);
    EXPECT_EQ(window->hitTest(w, nullptr), rotated.get());
}

TEST_F(TouchTest, TouchStaysWithItsViewAndReportsMovesInLocalCoordinates) {
    Point a = target->convertPointToView(Point(10, 10), nullptr);
    Point b = target->convertPointToView(Point(20, 10), nullptr);
    // Outside the rotated parent as well, so a fresh hit test here could not find the target.
    Point far(5, 5);
    window->sendMouseDown(a);
    window->sendMouseMoved(b);
    window->sendMouseMoved(far);  // outside: still delivered to the view that began
    window->sendMouseUp(far);
    ASSERT_EQ(target->phases, (std::vector<std::string>{"began", "moved", "moved", "ended"}));
    EXPECT_NEAR(target->where[1].x, 20, 1e-9);
    EXPECT_NEAR(target->previous[1].x, 10, 1e-9);
}

TEST_F(TouchTest, ControlSendsItsEventsAndActionsInOrder) {
    auto button = std::make_shared<Button>(Rect(500, 500, 100, 40));
    window->addSubview(button);
    std::vector<std::string> log;
    button->addHandler([&](Control*, Event*) { log.push_back("down"); }, TouchDown);
    button->addHandler([&](Control*, Event*) { log.push_back("up-in"); }, TouchUpInside);
    button->addHandler([&](Control*, Event*) { log.push_back("up-out"); }, TouchUpOutside);
    // Reads the highlight while the event is being sent, so "drag-dark" shows that it was dropped
    // before the handler ran.
    button->addHandler([&](Control* c, Event*) { log.push_back(c->isHighlighted() ? "drag-lit" : "drag-dark"); },
                       TouchDragInside | TouchDragOutside);
    window->sendMouseDown(Point(550, 520));
    EXPECT_TRUE(button->isHighlighted());
    window->sendMouseMoved(Point(900, 520));  // beyond the 70-point slop
    window->sendMouseUp(Point(900, 520));
    EXPECT_EQ(log, (std::vector<std::string>{"down", "drag-dark", "up-out"}));
    log.clear();
    advance(1.0);
    window->tap(Point(550, 520));
    EXPECT_EQ(log, (std::vector<std::string>{"down", "up-in"}));
    EXPECT_FALSE(button->isHighlighted());
    button->setEnabled(false);
    // Emptied again so that a single entry from the disabled button would fail the check.
    log.clear();
    window->tap(Point(550, 520));
    EXPECT_TRUE(log.empty());
}
