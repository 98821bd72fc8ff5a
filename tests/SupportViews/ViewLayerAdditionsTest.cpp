// Helpers on views and layers, the time line view, and the helpers' alerts through the toolkit.
#include "Support/TimelineView.h"
#include "Support/ToolkitAlerts.h"
#include "Support/Utils.h"
#include "Support/ViewLayerAdditions.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layout.h"
#include "tests/ui/UiTestSupport.h"

using namespace platform;

class ViewLayerAdditionsTest : public UiTest {};

TEST_F(ViewLayerAdditionsTest, BorderPulseRunsUntilStoppedAndLeavesTheNewColour) {
    auto v = std::make_shared<View>(Rect(0, 0, 50, 20));
    QZRAdditions::setBorderWidth(*v, 2, Color(0, 0, 0, 1), 4);
    EXPECT_EQ(v->layer().borderWidth(), 2);
    EXPECT_EQ(v->layer().cornerRadius(), 4);
    QZRAdditions::pulseBorderColor(*v, Color(1, 0, 0, 1), 0.5);
    // The pointer belongs to the layer, so its fields are read here, before the pulse is stopped
    // and the animation removed.
    const BasicAnimation* a = v->layer().animationForKey("animateBorderColor");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->keyPath, "borderColor");
    EXPECT_TRUE(a->autoreverses);
    EXPECT_EQ(a->repeatCount, BasicAnimation::forever());
    EXPECT_EQ(a->timing, TimingFunction::EaseInEaseOut);
    // The duration of 0.5 covers one direction only. Red peaks after 0.5 seconds and is back at
    // the black starting colour after 1.0, so a full pulse takes twice the duration.
    advance(0.5);
    EXPECT_NEAR(v->layer().presentationBorderColor().r, 1.0, 1e-6);
    advance(0.5);
    EXPECT_NEAR(v->layer().presentationBorderColor().r, 0.0, 1e-6);
    // Thirty more full pulses pass and the animation must still be attached, because only an
    // explicit stop ends it.
    advance(30);
    EXPECT_NE(v->layer().animationForKey("animateBorderColor"), nullptr);
    QZRAdditions::stopBorderColorPulseAndSetToColor(*v, Color(0, 1, 0, 1));
    EXPECT_EQ(v->layer().animationForKey("animateBorderColor"), nullptr);
    // No time is advanced after the stop: the shown colour has to be the new one at once, not a
    // leftover of the pulse.
    EXPECT_EQ(v->layer().presentationBorderColor(), Color(0, 1, 0, 1));
}

TEST_F(ViewLayerAdditionsTest, DisableActionsKeepsOtherEntries) {
    auto layer = Layer::layer();
    Value own = Value::dict();
    own.set("position", Value("slide"));
    layer->setActions(own);
    // Disabling stores a null value under each name. That differs from having no entry, so the
    // checks first make sure the entry exists and then that it is null.
    QZRAdditions::disableActions(*layer, {"bounds", "contents"});
    const Value& actions = layer->actions();
    ASSERT_NE(actions.get("position"), nullptr);
    EXPECT_EQ(actions.get("position")->stringOr(""), "slide");
    ASSERT_NE(actions.get("bounds"), nullptr);
    EXPECT_TRUE(actions.get("bounds")->isNull());
    EXPECT_TRUE(actions.get("contents")->isNull());
    // An entry the layer already had is replaced once it is named explicitly.
    QZRAdditions::disableActions(*layer, {"position"});
    EXPECT_TRUE(layer->actions().get("position")->isNull());
}

TEST_F(ViewLayerAdditionsTest, TreeHelpersReachButtonsLabelsAndFields) {
    auto root = std::make_shared<View>(Rect(0, 0, 300, 300));
    auto box = std::make_shared<View>(Rect(0, 0, 300, 100));
    auto label = std::make_shared<Label>(Rect(0, 0, 10, 20));
    label->setText("loop in");
    label->setFont(Font("Helvetica", 11));
    auto button = std::make_shared<Button>(Rect(0, 50, 80, 30));
    button->setTitle("play");
    button->setTitle("pause", StateSelected);
    root->addSubview(box);
    // The label sits one level deeper than the button, so a helper that looked only at direct
    // subviews would miss it.
    box->addSubview(label);
    root->addSubview(button);
    QZRAdditions::uppercaseView(*root);
    EXPECT_EQ(label->text(), "LOOP IN");
    EXPECT_EQ(*button->titleForState(StateNormal), "PLAY");
    EXPECT_EQ(*button->titleForState(StateSelected), "PAUSE");
    // No highlighted title was set, and uppercasing must not create one from the normal title.
    EXPECT_FALSE(button->titleForState(StateHighlighted));
    QZRAdditions::setFontOnView(*root, Font("Courier New", 20));
    EXPECT_EQ(label->font(), Font("Courier New", 11));  // the face changes, the size stays
    // The button's title takes the passed font whole, size included, unlike the label.
    EXPECT_EQ(button->titleLabel()->font(), Font("Courier New", 20));
    QZRAdditions::resizeLabels(*root);
    // The label began 10 points wide, too narrow for "LOOP IN", so it has to grow.
    EXPECT_GT(label->frame().width(), 10);
    double w = label->frame().width();
    label->setText("X");
    QZRAdditions::resizeLabels(*root);
    EXPECT_EQ(label->frame().width(), w);  // never narrowed

    auto bare = std::make_shared<View>(Rect(10, 10, 40, 40));
    // Without any sublayer there is nothing to insert behind, and the helper returns null. Adding
    // one makes the same call succeed.
    EXPECT_EQ(QZRAdditions::insertBackgroundLayerColor(*bare, Color::red(), 0.5), nullptr);
    auto top = Layer::layer();
    bare->layer().addSublayer(top);
    auto bg = QZRAdditions::insertBackgroundLayerColor(*bare, Color::red(), 0.5);
    ASSERT_TRUE(bg);
    // The front of the list is drawn first, so the colour lies behind the existing sublayer.
    EXPECT_EQ(bare->layer().sublayers().front(), bg);
    // The frame is in the parent layer's own coordinates, hence the origin 0, 0 although the view
    // sits at 10, 10.
    EXPECT_EQ(bg->frame(), Rect(0, 0, 40, 40));
    EXPECT_EQ(bg->opacity(), 0.5);
}

TEST_F(ViewLayerAdditionsTest, TimelineViewFillsWithItsBackgroundFromALayout) {
    // The layout names its class as text, so the class must be registered before loading.
    TimelineView::registerClass();
    LayoutResult r = layout::loadFromText(
        R"({"objects": [{"class": "TimelineView", "frame": [10, 10, 2, 50], "backgroundColor": "#00ff00", "opaque": true}]})",
        nullptr);
    ASSERT_TRUE(r.ok) << r.error;
    auto line = r.first<TimelineView>();
    ASSERT_TRUE(line);
    // Its own drawing (not only the layer's background) fills the rectangle.
    auto ctx = Context::createBitmapForSize(Size(2, 50), 1);
    // Drawing goes straight into a bitmap of the view's size, in the view's own coordinates, with
    // no layer involved.
    line->drawRect(*ctx, Rect(0, 0, 2, 50));
    ImagePtr img = ctx->makeImage();
    EXPECT_EQ(img->colorAt(1, 25), Color(0, 1, 0, 1));
    window->addSubview(line);
    ImagePtr shot = window->snapshot(1);
    // The view lies at 10, 10 in the window, so window point (11, 30) is its own point (1, 20).
    EXPECT_EQ(shot->colorAt(11, 30), Color(0, 1, 0, 1));
}

TEST_F(ViewLayerAdditionsTest, HelperAlertsShowThroughTheToolkit) {
    // The presenter is shared by the whole process and must be in place before showAlert is
    // called; the end of the test takes it out again so that later tests do not open alerts.
    installToolkitAlertPresenter();
    Utils utils;
    utils.showAlert("Mixer initialization", "cannot open the audio device");
    EXPECT_TRUE(AlertView::visibleAlerts().empty());  // queued to the main thread
    // Running the loop delivers the queued alert; before this, topAlert would have nothing to
    // return.
    RunLoop::main().runUntilIdle();
    auto alert = AlertView::topAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Mixer initialization");
    EXPECT_EQ(alert->message(), "cannot open the audio device");
    EXPECT_EQ(alert->numberOfButtons(), 1);
    EXPECT_EQ(alert->buttonTitleAtIndex(0), "OK");
    // Pressing the only button must also dismiss the alert, leaving none visible for the next
    // test.
    alert->pressButton(0);
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    Utils::setAlertPresenter(nullptr);
}
