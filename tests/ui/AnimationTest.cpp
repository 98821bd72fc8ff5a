// Timers and animations on virtual time; rendering of a small tree headless.
#include <cmath>

#include "platform/ui/Control.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Layer.h"
#include "UiTestSupport.h"

using namespace platform;

// The tests share the window and the virtual clock of UiTest. Time moves on through advance(), so
// each check can name the exact moment it looks at.
class AnimationTest : public UiTest {};

TEST_F(AnimationTest, TimersFireOnVirtualTime) {
    int ticks = 0, once = 0;
    // The timer is due at 0.49, 0.98 and 1.47 s, so nothing has fired at 0.45 and two ticks have
    // at 1.45, just short of the third.
    auto t = RunLoop::main().addTimer(0.49, true, [&](Timer&) { ++ticks; });
    RunLoop::main().performAfter(1.0, this, [&] { ++once; });
    advance(0.45);
    EXPECT_EQ(ticks, 0);
    advance(1.0);  // 1.45 s
    EXPECT_EQ(ticks, 2);
    EXPECT_EQ(once, 1);
    // Without this the next second would bring further ticks, at 1.47 and 1.96 s among others.
    t->invalidate();
    advance(1.0);
    EXPECT_EQ(ticks, 2);
}

TEST_F(AnimationTest, ViewAnimationMovesFrameOnlyAndReportsItsName) {
    auto v = std::make_shared<View>(Rect(0, 0, 100, 100));
    window->addSubview(v);
    std::vector<std::string> stops;
    View::beginAnimations("slideIn");
    View::setAnimationDuration(1.0);
    View::setAnimationCurve(AnimationCurve::Linear);
    View::setAnimationDidStop([&](const std::string& name, bool finished) { stops.push_back(name + (finished ? " done" : " cut")); });
    // Setters called between beginAnimations and commitAnimations fall under the animation's
    // settings, but only the frame is expected to move gradually.
    v->setFrame(Rect(200, 0, 100, 100));
    v->setAlpha(0.5);  // not animated
    View::commitAnimations();
    EXPECT_EQ(v->frame().x(), 200);  // the model value is the end value at once
    EXPECT_EQ(v->layer().presentationOpacity(), 0.5);
    // The position is the view's centre: x starts at 0 + 50 and ends at 200 + 50. With the linear
    // curve, half the duration gives 150.
    EXPECT_NEAR(v->layer().presentationPosition().x, 50, 1e-9);
    advance(0.5);
    EXPECT_NEAR(v->layer().presentationPosition().x, 150, 1e-6);
    EXPECT_TRUE(stops.empty());
    // This brings the total to 1.1 s, past the 1 s duration, so the did-stop callback has been
    // served and the shown position rests at the end value.
    advance(0.6);
    EXPECT_EQ(stops, std::vector<std::string>{"slideIn done"});
    EXPECT_NEAR(v->layer().presentationPosition().x, 250, 1e-9);
    EXPECT_FALSE(Layer::anyAnimationRunning());

    // Default duration 0.2 s; did-stop comes from the run loop, never inside commit.
    bool stopped = false;
    // The completion sets a flag that is checked twice: still false right after the call, then
    // true at 0.25 s, once the 0.2 s have run out.
    View::animate(View::kDefaultAnimationDurationSec, [&] { v->setCenter(Point(10, 10)); }, [&](bool) { stopped = true; });
    EXPECT_FALSE(stopped);
    advance(0.25);
    EXPECT_TRUE(stopped);
}

TEST_F(AnimationTest, KeyedLayerAnimationsAutoreverseForeverUntilRemoved) {
    auto layer = Layer::layer();
    layer->setBorderColor(Color(0, 0, 0, 1));
    BasicAnimation pulse;
    pulse.keyPath = "borderColor";
    pulse.from = AnimatedValue(layer->borderColor());
    pulse.to = AnimatedValue(Color(1, 0, 0, 1));
    pulse.durationSec = 1.0;
    pulse.autoreverses = true;
    pulse.repeatCount = BasicAnimation::forever();
    pulse.timing = TimingFunction::EaseInEaseOut;
    // It starts as true so that the later check proves the callback ran and reported an unfinished
    // stop.
    bool stoppedFinished = true;
    pulse.didStop = [&](bool finished) { stoppedFinished = finished; };
    layer->addAnimation(pulse, "animateBorderColor");
    advance(0.5);
    EXPECT_NEAR(layer->presentationBorderColor().r, 0.5, 1e-6);  // ease-in-out is symmetric
    advance(0.5);
    EXPECT_NEAR(layer->presentationBorderColor().r, 1.0, 1e-6);
    advance(1.0);
    EXPECT_NEAR(layer->presentationBorderColor().r, 0.0, 1e-6);  // back again
    // The clock is now at 12.25 s. A there-and-back cycle takes 2 s, so this is 0.25 s into a new
    // one and the shown colour is between the two ends. Removal therefore has to bring it back to
    // the model value for the last check to hold.
    advance(10.25);
    EXPECT_NE(layer->animationForKey("animateBorderColor"), nullptr);
    EXPECT_EQ(layer->borderColor(), Color(0, 0, 0, 1));  // the model value never moved
    layer->removeAnimation("animateBorderColor");
    EXPECT_FALSE(stoppedFinished);
    EXPECT_EQ(layer->presentationBorderColor(), Color(0, 0, 0, 1));

    // A finite opacity animation ends by itself.
    BasicAnimation fade;
    fade.keyPath = "opacity";
    fade.from = AnimatedValue(0.0);
    fade.to = AnimatedValue(1.0);
    fade.durationSec = 0.4;
    layer->addAnimation(fade, "fade");
    advance(0.2);
    EXPECT_NEAR(layer->presentationOpacity(), 0.5, 1e-6);
    // The fade has had 0.5 s for its 0.4 s, and is expected to have dropped its key without a call
    // to removeAnimation.
    advance(0.3);
    EXPECT_EQ(layer->animationForKey("fade"), nullptr);
}

// What a screenshot of a settled screen waits for: a slide that ends, shown in the window; not a
// pulse that repeats forever, nor a slide in a hidden view.
TEST_F(AnimationTest, EndingAnimationsShownInTheWindowAreToldFromForeverOnes) {
    auto light = std::make_shared<View>(Rect(0, 0, 10, 10));
    auto panel = std::make_shared<View>(Rect(0, 0, 100, 100));
    auto hidden = std::make_shared<View>(Rect(0, 0, 100, 100));
    for (auto& v : {light, panel, hidden}) window->addSubview(v);
    hidden->setHidden(true);
    BasicAnimation pulse;
    pulse.keyPath = "opacity";
    pulse.from = AnimatedValue(0.0);
    pulse.to = AnimatedValue(1.0);
    pulse.durationSec = 0.5;
    pulse.autoreverses = true;
    pulse.repeatCount = BasicAnimation::forever();
    light->layer().addAnimation(pulse, "blink");
    // The endless blink counts as an animation shown, but not as one that will end. A wait for the
    // second kind can finish while the light still blinks.
    EXPECT_TRUE(Layer::anyAnimationShownUnder(window->layer()));
    EXPECT_FALSE(Layer::anyEndingAnimationShownUnder(window->layer()));

    // This slide does end, but its view is hidden, so the answer must stay false. The same slide
    // on the visible panel then turns it true, which shows that visibility makes the difference.
    View::animate(0.2, [&] { hidden->setFrame(Rect(0, 300, 100, 100)); }, nullptr);
    EXPECT_FALSE(Layer::anyEndingAnimationShownUnder(window->layer()));
    View::animate(0.2, [&] { panel->setFrame(Rect(0, 300, 100, 100)); }, nullptr);
    EXPECT_TRUE(Layer::anyEndingAnimationShownUnder(window->layer()));
    // At 0.25 s both 0.2 s slides are over, and only the blink remains.
    advance(0.25);
    EXPECT_FALSE(Layer::anyEndingAnimationShownUnder(window->layer()));
    EXPECT_TRUE(Layer::anyAnimationShownUnder(window->layer()));
    // The blink would never end by itself, so the test takes it away.
    light->layer().removeAnimation("blink");
}

TEST_F(AnimationTest, HeadlessRenderDrawsLayersViewsAndTransforms) {
    window->setBackgroundColor(Color::black());
    auto red = std::make_shared<View>(Rect(10, 10, 100, 50));
    red->setBackgroundColor(Color::red());
    auto turned = std::make_shared<View>(Rect(300, 300, 100, 20));
    turned->setBackgroundColor(Color::green());
    // The turn is about the view's centre, (350, 310), so the bar covers x 340 to 360 and y 260 to
    // 360 instead of x 300 to 400 and y 300 to 320.
    turned->setTransform(AffineTransform::makeRotation(M_PI / 2));
    auto bordered = std::make_shared<View>(Rect(500, 100, 100, 100));
    bordered->layer().setBorderWidth(4);
    bordered->layer().setBorderColor(Color::blue());
    auto label = std::make_shared<Label>(Rect(600, 400, 200, 40));
    label->setText("HELLO");
    label->setBackgroundColor(Color::whiteColor());
    for (auto& v : {red, turned, bordered}) window->addSubview(v);
    window->addSubview(label);
    ImagePtr img = window->snapshot(1);
    ASSERT_TRUE(img);
    // Channels may differ by just under 0.02, about 5 steps of 255, which leaves room for rounding
    // in the drawing.
    auto near = [](Color a, Color b) { return std::abs(a.r - b.r) < 0.02 && std::abs(a.g - b.g) < 0.02 && std::abs(a.b - b.b) < 0.02; };
    EXPECT_TRUE(near(img->colorAt(50, 30), Color::red()));
    EXPECT_TRUE(near(img->colorAt(5, 5), Color::black()));
    // The rotated bar stands upright: 20 wide, 100 high about (350, 310).
    EXPECT_TRUE(near(img->colorAt(350, 270), Color::green()));
    // This point lies inside the unrotated bar, as (350, 270) lies outside it, so the pair fails
    // if the transform is ignored.
    EXPECT_TRUE(near(img->colorAt(380, 310), Color::black()));
    // The border is drawn inside the bounds: 4 wide from x = 500, it covers 501. The view has no
    // background, so the window's black shows at its centre.
    EXPECT_TRUE(near(img->colorAt(501, 150), Color::blue()));
    EXPECT_TRUE(near(img->colorAt(550, 150), Color::black()));
    // The label drew dark text somewhere on white.
    int dark = 0;
    for (int x = 600; x < 800; ++x)
        for (int y = 400; y < 440; ++y) dark += img->colorAt(x, y).r < 0.5;
    // The label covers 200 x 40 = 8000 pixels. A low threshold proves that text was drawn without
    // depending on the font or its exact shapes.
    EXPECT_GT(dark, 20);
}

TEST_F(AnimationTest, NavigationBarWithAClearTintDrawsNothingOfItsOwn) {
    window->setBackgroundColor(Color::red());
    auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 400, 44));
    bar->setItems({std::make_shared<NavigationItem>("")});
    window->addSubview(bar);
    auto near = [](Color a, Color b) { return std::abs(a.r - b.r) < 0.02 && std::abs(a.g - b.g) < 0.02 && std::abs(a.b - b.b) < 0.02; };
    // The bar must first be seen to cover the red window with its default tint; otherwise the red
    // found after clearing the tint would prove nothing.
    EXPECT_FALSE(near(window->snapshot(1)->colorAt(200, 5), Color::red()));
    bar->setTintColor(Color::clear());
    EXPECT_TRUE(bar->drawsNothing());
    EXPECT_TRUE(near(window->snapshot(1)->colorAt(200, 5), Color::red()));
    // A clear tint with an opaque background still shows the background.
    bar->setBackgroundColor(Color::blue());
    // drawsNothing() has to take the background into account as well as the tint, and the snapshot
    // confirms that its answer matches what is drawn.
    EXPECT_FALSE(bar->drawsNothing());
    EXPECT_TRUE(near(window->snapshot(1)->colorAt(200, 5), Color::blue()));
}

// There is no expectation here: the test passes if advancing the clock beyond the fade's 0.5 s
// does not crash or trip a memory checker.
TEST_F(AnimationTest, ALayerGoneBeforeItsRemovedAnimationWouldEndIsNotTouched) {
    auto layer = Layer::layer();
    BasicAnimation fade;
    fade.keyPath = "opacity";
    fade.durationSec = 0.5;
    layer->addAnimation(fade, "fade");
    layer->removeAnimation("fade");
    // The order matters: the animation is removed while the layer lives, then the test drops its
    // reference before the time at which the fade would have ended.
    layer.reset();
    advance(1.0);  // the queued end must not reach the freed layer
}
