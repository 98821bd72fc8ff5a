// ShakeableView: a shake ending on it reaches its delegate after the motion handling, other
// motions do not, and the motion goes on up the responder chain.
#include <gtest/gtest.h>

#include "Mixer/ShakeableView.h"
#include "platform/foundation/RunLoop.h"
#include "platform/ui/Window.h"

namespace {

class Counter : public ShakeableViewDelegate {
public:
    void onShakeEvent() override { ++shakes; }
    int shakes = 0;
};

// The shake's next responder: sees what the view passes on.
class Parent : public platform::View {
public:
    Parent() : platform::View(platform::Rect{0, 0, 200, 200}) {}
    void motionEnded(MotionSubtype motion, platform::Event*) override { passed.push_back(motion); }
    std::vector<MotionSubtype> passed;
};

}  // namespace

TEST(ShakeableView, ShakeIsReportedLaterAndPassedOn) {
    auto parent = std::make_shared<Parent>();
    auto view = std::make_shared<ShakeableView>(platform::Rect{10, 10, 50, 50});
    parent->addSubview(view);
    auto counter = std::make_shared<Counter>();
    view->setDelegate(counter);
    EXPECT_TRUE(view->canBecomeFirstResponder());
    EXPECT_TRUE(view->becomeFirstResponder());
    EXPECT_EQ(platform::Responder::firstResponder(), view.get());

    using M = platform::Responder::MotionSubtype;
    struct Case {
        M motion;
        int shakes;
    } cases[] = {{M::Shake, 1}, {M::None, 0}};
    for (const auto& c : cases) {
        counter->shakes = 0;
        parent->passed.clear();
        platform::Event event;
        event.type_ = platform::Event::Type::Motion;
        platform::Responder::firstResponder()->motionEnded(c.motion, &event);
        EXPECT_EQ(counter->shakes, 0);  // queued, not called inside the motion handling
        EXPECT_EQ(parent->passed, std::vector<M>{c.motion});
        platform::RunLoop::main().runUntilIdle();
        EXPECT_EQ(counter->shakes, c.shakes);
    }
    // Without a delegate a shake only goes on up.
    view->setDelegate(nullptr);
    parent->passed.clear();
    view->motionEnded(M::Shake, nullptr);
    platform::RunLoop::main().runUntilIdle();
    EXPECT_EQ(parent->passed.size(), 1u);
    view->resignFirstResponder();
}
