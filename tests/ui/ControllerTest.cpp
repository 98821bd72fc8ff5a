// Controllers: appearance callbacks, navigation, tabs, modal, popovers, alerts and action sheets.
#include <functional>
#include <sstream>
#include <thread>

#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Bars.h"
#include "platform/ui/Application.h"
#include "platform/ui/Popover.h"
#include "platform/ui/TextInput.h"
#include "platform/ui/ViewController.h"
#include "UiTestSupport.h"

using namespace platform;

namespace {
using Log = std::vector<std::string>;

class TestScreen : public ViewController {
public:
    TestScreen(std::string name, Log* log) : name_(std::move(name)), log_(log) {}
    void viewDidLoad() override { log_->push_back(name_ + ".load"); }
    void viewWillAppear(bool) override { log_->push_back(name_ + ".willAppear"); }
    void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
    void viewWillDisappear(bool) override { log_->push_back(name_ + ".willDisappear"); }
    void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }
    std::string name_;
    Log* log_;
};

class NavDelegate : public NavigationControllerDelegate {
public:
    explicit NavDelegate(Log* l) : log(l) {}
    void willShowViewController(NavigationController&, ViewController& vc, bool) override {
        log->push_back("willShow " + static_cast<TestScreen&>(vc).name_);
    }
    void didShowViewController(NavigationController&, ViewController& vc, bool) override {
        log->push_back("didShow " + static_cast<TestScreen&>(vc).name_);
    }
    Log* log;
};
}  // namespace

class ControllerTest : public UiTest {
protected:
    Log log;
};

TEST_F(ControllerTest, NavigationPushAndPopCallAppearanceOnceEach) {
    auto root = std::make_shared<TestScreen>("root", &log);
    auto nav = std::make_shared<NavigationController>(root);
    NavDelegate d(&log);
    nav->setDelegate(&d);
    window->setRootViewController(nav);
    EXPECT_EQ(log, (Log{"root.load", "willShow root", "root.willAppear", "root.didAppear", "didShow root"}));
    log.clear();

    auto detail = std::make_shared<TestScreen>("detail", &log);
    nav->pushViewController(detail, true);
    EXPECT_EQ(log, (Log{"root.willDisappear", "detail.load", "detail.willAppear", "willShow detail",
                        "root.didDisappear", "detail.didAppear", "didShow detail"}));
    EXPECT_EQ(detail->navigationController(), nav.get());
    EXPECT_EQ(nav->topViewController(), detail.get());
    EXPECT_EQ(detail->view()->superview(), nav->view().get());
    EXPECT_FALSE(root->view()->superview());
    // The bar shows a back button titled after the previous screen.
    root->setTitle("Library");
    ASSERT_TRUE(nav->navigationBar().backButton());
    EXPECT_EQ(nav->navigationBar().backButton()->currentTitle(), "Library");
    log.clear();

    // Pushing the same controller again changes nothing.
    nav->pushViewController(detail, true);
    EXPECT_TRUE(log.empty());

    // The back button pops.
    window->tap(nav->navigationBar().backButton()->convertPointToView(Point(5, 5), nullptr));
    EXPECT_EQ(log, (Log{"detail.willDisappear", "root.willAppear", "willShow root", "detail.didDisappear",
                        "root.didAppear", "didShow root"}));
    EXPECT_EQ(nav->viewControllers().size(), 1u);
    EXPECT_EQ(detail->navigationController(), nullptr);
    log.clear();
    EXPECT_EQ(nav->popViewControllerAnimated(true), nullptr);  // the root stays
    EXPECT_TRUE(log.empty());
}

TEST_F(ControllerTest, PopToRootAndSetStackOnlyTouchTheScreensThatChange) {
    auto a = std::make_shared<TestScreen>("a", &log), b = std::make_shared<TestScreen>("b", &log), c = std::make_shared<TestScreen>("c", &log);
    auto nav = std::make_shared<NavigationController>(a);
    window->setRootViewController(nav);
    nav->pushViewController(b, false);
    nav->pushViewController(c, false);
    log.clear();
    auto popped = nav->popToRootViewControllerAnimated(false);
    EXPECT_EQ(popped.size(), 2u);
    EXPECT_EQ(log, (Log{"c.willDisappear", "a.willAppear", "c.didDisappear", "a.didAppear"}));
    log.clear();
    nav->setViewControllers({a, c}, false);
    EXPECT_EQ(log, (Log{"a.willDisappear", "c.willAppear", "a.didDisappear", "c.didAppear"}));
    nav->setNavigationBarHidden(true);
    EXPECT_EQ(c->view()->frame().y(), 0);
    nav->setNavigationBarHidden(false);
    EXPECT_EQ(c->view()->frame().y(), NavigationBar::kHeight);
}

TEST_F(ControllerTest, TabsKeepTheItemOnReplacementAndAskTheDelegate) {
    auto one = std::make_shared<TestScreen>("one", &log), two = std::make_shared<TestScreen>("two", &log);
    auto tabs = std::make_shared<TabBarController>();
    tabs->setViewControllers({one, two});
    window->setRootViewController(tabs);
    EXPECT_EQ(log, (Log{"one.load", "one.willAppear", "one.didAppear"}));
    log.clear();
    struct Veto : TabBarControllerDelegate {
        bool allow = false;
        int asked = 0;
        bool shouldSelectViewController(TabBarController&, ViewController&) override { ++asked; return allow; }
    } veto;
    tabs->setDelegate(&veto);
    Rect item = tabs->tabBar().convertRectToView(tabs->tabBar().frameForItem(1), nullptr);
    window->tap(item.center());
    EXPECT_EQ(veto.asked, 1);
    EXPECT_EQ(tabs->selectedIndex(), 0u);
    veto.allow = true;
    advance(1);
    window->tap(item.center());
    EXPECT_EQ(tabs->selectedIndex(), 1u);
    EXPECT_EQ(log, (Log{"one.willDisappear", "two.load", "two.willAppear", "one.didDisappear", "two.didAppear"}));

    // Replacing a tab's controller, giving the new one the old one's item.
    auto three = std::make_shared<TestScreen>("three", &log);
    auto item0 = one->tabBarItemPtr();
    item0->setTitle("Mixer");
    three->setTabBarItem(item0);
    tabs->setViewControllers({three, two});
    EXPECT_EQ(tabs->tabBar().items()[0].get(), item0.get());
    EXPECT_EQ(tabs->selectedViewController(), two.get());
}

TEST_F(ControllerTest, ModalPresentAndDismissKeepCallbackOrder) {
    auto base = std::make_shared<TestScreen>("base", &log);
    window->setRootViewController(base);
    log.clear();
    auto sheet = std::make_shared<TestScreen>("sheet", &log);
    bool done = false;
    base->presentViewController(sheet, true, [&] { done = true; });
    EXPECT_TRUE(done);
    EXPECT_EQ(log, (Log{"base.willDisappear", "sheet.load", "sheet.willAppear", "base.didDisappear", "sheet.didAppear"}));
    EXPECT_EQ(base->modalViewController(), sheet.get());
    EXPECT_EQ(sheet->view()->window(), window.get());
    log.clear();
    sheet->dismissModalViewControllerAnimated(true);
    EXPECT_EQ(log, (Log{"sheet.willDisappear", "base.willAppear", "sheet.didDisappear", "base.didAppear"}));
    EXPECT_EQ(base->modalViewController(), nullptr);
    EXPECT_FALSE(sheet->view()->superview());

    // A form sheet on iPad leaves the presenter on screen.
    log.clear();
    sheet->setModalPresentationStyle(ModalPresentationStyle::FormSheet);
    base->presentModalViewController(sheet, true);
    EXPECT_EQ(log, (Log{"sheet.willAppear", "sheet.didAppear"}));
    EXPECT_EQ(sheet->view()->frame().size, Size(540, 620));
    base->dismissModalViewControllerAnimated(false);
}

TEST_F(ControllerTest, PopoverOpensAnswersAndClosesInOrder) {
    auto screen = std::make_shared<TestScreen>("screen", &log);
    window->setRootViewController(screen);
    auto button = std::make_shared<Button>(Rect(100, 100, 80, 40));
    auto plain = std::make_shared<View>(Rect(600, 600, 100, 100));
    screen->view()->addSubview(button);
    screen->view()->addSubview(plain);
    auto content = std::make_shared<TestScreen>("content", &log);
    content->setContentSizeForViewInPopover(Size(300, 200));
    auto popover = std::make_shared<PopoverController>(content);
    struct Delegate : PopoverControllerDelegate {
        Log* log;
        bool allow = true;
        bool popoverControllerShouldDismissPopover(PopoverController&) override { log->push_back("shouldDismiss"); return allow; }
        void popoverControllerDidDismissPopover(PopoverController&) override { log->push_back("didDismiss"); }
    } delegate;
    delegate.log = &log;
    popover->setDelegate(&delegate);
    int buttonTaps = 0;
    button->addHandler([&](Control*, Event*) {
        ++buttonTaps;
        log.push_back("button");
    }, TouchUpInside);
    auto bar = std::make_shared<Toolbar>(Rect(0, 0, 400, 44));
    auto barButton = std::make_shared<Button>(Rect(100, 5, 60, 34));
    bar->addSubview(barButton);
    screen->view()->addSubview(bar);
    barButton->addHandler([&](Control*, Event*) { log.push_back("bar item"); }, TouchUpInside);
    log.clear();

    popover->presentFromRect(button->bounds(), button.get(), ArrowUp, true);
    EXPECT_TRUE(popover->isPopoverVisible());
    EXPECT_EQ(popover->popoverArrowDirection(), ArrowUp);
    EXPECT_EQ(log, (Log{"content.load", "content.willAppear", "content.didAppear"}));
    Rect f = popover->popoverFrame();
    EXPECT_EQ(f.size, Size(300 + 2 * PopoverController::kBorderPoints, 200 + 2 * PopoverController::kBorderPoints));
    EXPECT_GE(f.y(), button->frame().maxY());
    log.clear();

    // A control of the presenting screen's toolbar gets the tap; the popover stays.
    window->tap(Point(120, 20));
    EXPECT_EQ(log, (Log{"bar item"}));
    EXPECT_TRUE(popover->isPopoverVisible());
    log.clear();

    // A control beneath, outside the bars, does not: the tap only closes the popover.
    advance(1);
    window->tap(Point(140, 120));
    EXPECT_EQ(log, (Log{"shouldDismiss", "content.willDisappear", "content.didDisappear", "didDismiss"}));
    EXPECT_EQ(buttonTaps, 0);
    EXPECT_FALSE(popover->isPopoverVisible());
    popover->presentFromRect(button->bounds(), button.get(), ArrowUp, true);
    log.clear();

    // A tap elsewhere asks the delegate; a refusal keeps it up and the tap goes nowhere.
    delegate.allow = false;
    advance(1);
    window->tap(Point(650, 650));
    EXPECT_EQ(log, (Log{"shouldDismiss"}));
    EXPECT_TRUE(popover->isPopoverVisible());
    log.clear();
    delegate.allow = true;
    advance(1);
    window->tap(Point(650, 650));
    EXPECT_EQ(log, (Log{"shouldDismiss", "content.willDisappear", "content.didDisappear", "didDismiss"}));
    EXPECT_FALSE(popover->isPopoverVisible());
    log.clear();

    // Dismissing from code tells the content but not the delegate.
    popover->presentFromRect(button->bounds(), button.get(), ArrowAny, false);
    log.clear();
    popover->dismissPopoverAnimated(false);
    EXPECT_EQ(log, (Log{"content.willDisappear", "content.didDisappear"}));
}

// A popover whose only allowed arrow points off the screen (a bar button at the bottom with the
// arrow up, say) is shown whole on the screen beside its anchor, pointing the other way; one
// taller or wider than any side's room is cut to the room of the side that shows most of it.
// None covers its anchor, the status bar strip or leaves the window.
TEST_F(ControllerTest, APopoverStaysInsideTheWindowBesideItsAnchor) {
    auto screen = std::make_shared<TestScreen>("screen", &log);
    window->setRootViewController(screen);
    const Rect bounds = window->bounds();
    const double top = Application::shared().isStatusBarHidden() ? bounds.minY() : bounds.minY() + Application::kStatusBarHeight;
    auto content = std::make_shared<TestScreen>("content", &log);
    auto popover = std::make_shared<PopoverController>(content);
    struct Case {
        const char* what;
        Size size;
        Rect anchor;
        unsigned arrow;
        unsigned expectArrow;  // 0: any side that holds it
    } cases[] = {
        {"bottom edge, arrow up", {320, 200}, Rect(100, bounds.maxY() - 40, 80, 40), ArrowUp, ArrowDown},
        {"top edge, arrow down", {320, 200}, Rect(100, top, 80, 40), ArrowDown, ArrowUp},
        {"left edge, arrow right", {320, 200}, Rect(0, 300, 40, 40), ArrowRight, 0},
        {"right edge, arrow left", {320, 200}, Rect(bounds.maxX() - 40, 300, 40, 40), ArrowLeft, 0},
        {"left edge, arrow up", {320, 200}, Rect(0, 100, 40, 40), ArrowUp, ArrowUp},
        {"right edge, arrow up", {320, 200}, Rect(bounds.maxX() - 40, 100, 40, 40), ArrowUp, ArrowUp},
        {"taller than the window, from the bottom bar", {320, 2000}, Rect(700, bounds.maxY() - 40, 80, 40), ArrowUp, 0},
        {"taller than the window, from the middle", {320, 2000}, Rect(300, 300, 80, 40), ArrowAny, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        content->setContentSizeForViewInPopover(c.size);
        popover->setPopoverContentSize(c.size);
        popover->presentFromRect(c.anchor, screen->view().get(), c.arrow, false);
        Rect f = popover->popoverFrame();
        if (c.expectArrow) {
            EXPECT_EQ(popover->popoverArrowDirection(), c.expectArrow);
        }
        // Off the window's sides by a margin (these popovers are narrow enough for it).
        EXPECT_GE(f.minX(), bounds.minX() + 8);
        EXPECT_GE(f.minY(), top);
        EXPECT_LE(f.maxX(), bounds.maxX() - 8);
        EXPECT_LE(f.maxY(), bounds.maxY());
        EXPECT_FALSE(f.maxX() > c.anchor.minX() && f.minX() < c.anchor.maxX() && f.maxY() > c.anchor.minY() &&
                     f.minY() < c.anchor.maxY())
            << "covers its anchor";
        // The content fills the frame inside the border.
        EXPECT_EQ(content->view()->frame().size,
                  Size(f.width() - 2 * PopoverController::kBorderPoints, f.height() - 2 * PopoverController::kBorderPoints));
        popover->dismissPopoverAnimated(false);
    }
}

// A popover given layout margins stands inside them wherever its anchor lies: beside a button in
// the window's middle it keeps above a bottom strip the screen keeps uncovered (it reached down to
// the window's edge), left of the anchor as before; the margins' room is kept on the next
// presentation too. Margins of zero leave the usual room.
TEST_F(ControllerTest, APopoverKeepsInsideItsLayoutMargins) {
    auto screen = std::make_shared<TestScreen>("screen", &log);
    window->setRootViewController(screen);
    const Rect bounds = window->bounds();
    auto content = std::make_shared<TestScreen>("content", &log);
    content->setContentSizeForViewInPopover(Size(320, 480));
    auto popover = std::make_shared<PopoverController>(content);
    const Rect anchor(bounds.maxX() - 100, bounds.maxY() - 200, 1, 52);
    struct Case {
        const char* what;
        EdgeInsets margins;
        double lowest;  // the popover's lowest edge
    } cases[] = {
        {"no margins", EdgeInsets(), bounds.maxY() - 8},
        {"a bottom strip of 60 points", EdgeInsets(0, 0, 60, 0), bounds.maxY() - 60},
        {"a bottom strip of 120 points", EdgeInsets(0, 0, 120, 0), bounds.maxY() - 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        popover->setPopoverLayoutMargins(c.margins);
        for (int shown = 0; shown < 2; ++shown) {
            popover->presentFromRect(anchor, screen->view().get(), ArrowRight, false);
            const Rect f = popover->popoverFrame();
            EXPECT_EQ(popover->popoverArrowDirection(), unsigned(ArrowRight));
            EXPECT_DOUBLE_EQ(f.maxY(), c.lowest);
            EXPECT_LE(f.maxX(), anchor.minX());
            popover->dismissPopoverAnimated(false);
        }
    }
}

// A popover's arrow fills the gap between the popover and its anchor on the side that faces the
// anchor, its tip on the anchor's edge in line with the anchor's middle; drawn as a triangle (its
// base wide, its tip narrow) in the colour of the popover's edge, which stands out from a dark
// screen as the popover's dark body does not, on whichever side the popover went.
TEST_F(ControllerTest, APopoversArrowPointsAtItsAnchor) {
    auto screen = std::make_shared<TestScreen>("screen", &log);
    window->setRootViewController(screen);
    const Color dark(16 / 255.0, 24 / 255.0, 40 / 255.0, 1);
    window->setBackgroundColor(dark);
    screen->view()->setBackgroundColor(dark);
    const Rect bounds = window->bounds();
    auto content = std::make_shared<TestScreen>("content", &log);
    content->setContentSizeForViewInPopover(Size(200, 150));
    auto popover = std::make_shared<PopoverController>(content);
    const double a = PopoverController::kArrowPoints;
    struct Case {
        const char* what;
        Rect anchor;
        unsigned arrow;
    } cases[] = {
        {"below a button", Rect(300, 100, 80, 40), ArrowUp},
        {"above a button", Rect(300, bounds.maxY() - 80, 80, 40), ArrowDown},
        {"right of a button", Rect(60, 300, 60, 40), ArrowLeft},
        {"left of a button", Rect(bounds.maxX() - 120, 300, 60, 40), ArrowRight},
        {"below a button at the window's left edge", Rect(0, 100, 30, 30), ArrowUp},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        popover->presentFromRect(c.anchor, screen->view().get(), c.arrow, false);
        ASSERT_EQ(popover->popoverArrowDirection(), c.arrow);
        const Rect p = popover->popoverFrame(), arrow = popover->arrowFrame();
        ASSERT_FALSE(arrow.isEmpty());
        const bool vertical = c.arrow == ArrowUp || c.arrow == ArrowDown;
        EXPECT_DOUBLE_EQ(vertical ? arrow.height() : arrow.width(), a);
        // The tip's point and the middle of the base.
        Point tip, base;
        switch (c.arrow) {
            case ArrowUp:
                EXPECT_DOUBLE_EQ(arrow.minY(), c.anchor.maxY());
                EXPECT_DOUBLE_EQ(arrow.maxY(), p.minY());
                tip = {arrow.midX(), arrow.minY()}, base = {arrow.midX(), arrow.maxY() - 1};
                break;
            case ArrowDown:
                EXPECT_DOUBLE_EQ(arrow.maxY(), c.anchor.minY());
                EXPECT_DOUBLE_EQ(arrow.minY(), p.maxY());
                tip = {arrow.midX(), arrow.maxY()}, base = {arrow.midX(), arrow.minY() + 1};
                break;
            case ArrowLeft:
                EXPECT_DOUBLE_EQ(arrow.minX(), c.anchor.maxX());
                EXPECT_DOUBLE_EQ(arrow.maxX(), p.minX());
                tip = {arrow.minX(), arrow.midY()}, base = {arrow.maxX() - 1, arrow.midY()};
                break;
            default:
                EXPECT_DOUBLE_EQ(arrow.maxX(), c.anchor.minX());
                EXPECT_DOUBLE_EQ(arrow.minX(), p.maxX());
                tip = {arrow.maxX(), arrow.midY()}, base = {arrow.minX() + 1, arrow.midY()};
                break;
        }
        // In line with the anchor's middle, unless the popover's corner is in the way.
        if (vertical && c.anchor.midX() - p.minX() >= 8 + a) {
            EXPECT_DOUBLE_EQ(tip.x, c.anchor.midX());
        }
        if (!vertical) {
            EXPECT_DOUBLE_EQ(tip.y, c.anchor.midY());
        }
        EXPECT_TRUE(c.anchor.minX() <= tip.x && tip.x <= c.anchor.maxX() && c.anchor.minY() <= tip.y && tip.y <= c.anchor.maxY())
            << "the tip touches the anchor";
        // Drawn: the edge's colour at the middle of its base, the dark screen at the base's ends
        // beside the tip (the triangle narrows towards the tip).
        ImagePtr img = window->snapshot(1);
        ASSERT_TRUE(img);
        const Color edge = popover->popoverView()->layer().borderColor();
        const Color drawn = img->colorAt(int(base.x), int(base.y));
        EXPECT_NEAR(drawn.r, edge.r, 0.02) << "the arrow's base";
        EXPECT_NEAR(drawn.g, edge.g, 0.02) << "the arrow's base";
        EXPECT_NEAR(drawn.b, edge.b, 0.02) << "the arrow's base";
        EXPECT_GT(drawn.r + drawn.g + drawn.b, 3 * 0.35) << "the arrow stands out from the dark screen";
        Point nearTip = vertical ? Point{arrow.minX() + 1, (tip.y + base.y) / 2 + (c.arrow == ArrowUp ? -3 : 3)}
                                 : Point{(tip.x + base.x) / 2 + (c.arrow == ArrowLeft ? -3 : 3), arrow.minY() + 1};
        EXPECT_LT(img->colorAt(int(nearTip.x), int(nearTip.y)).b, 0.2) << "beside the tip";
        popover->dismissPopoverAnimated(false);
    }
}

TEST_F(ControllerTest, PopoverFollowsANavigationContentsSize) {
    auto screen = std::make_shared<TestScreen>("screen", &log);
    window->setRootViewController(screen);
    auto first = std::make_shared<TestScreen>("first", &log);
    first->setContentSizeForViewInPopover(Size(320, 300));
    auto nav = std::make_shared<NavigationController>(first);
    auto popover = std::make_shared<PopoverController>(nav);
    popover->presentFromRect(Rect(500, 10, 10, 10), screen->view().get(), ArrowAny, false);
    double border = 2 * PopoverController::kBorderPoints;
    EXPECT_EQ(popover->popoverFrame().size, Size(320 + border, 300 + 44 + border));
    auto second = std::make_shared<TestScreen>("second", &log);
    second->setContentSizeForViewInPopover(Size(320, 500));
    nav->pushViewController(second, true);
    EXPECT_EQ(popover->popoverFrame().size, Size(320 + border, 500 + 44 + border));
    nav->popViewControllerAnimated(true);
    EXPECT_EQ(popover->popoverFrame().size, Size(320 + border, 300 + 44 + border));
    popover->dismissPopoverAnimated(false);
}

TEST_F(ControllerTest, AlertFromAnotherThreadShowsOnMainAndAnswersInOrder) {
    struct Delegate : AlertViewDelegate {
        Log* log;
        void alertViewClickedButtonAtIndex(AlertView&, int i) override { log->push_back("clicked " + std::to_string(i)); }
        void alertViewWillDismissWithButtonIndex(AlertView&, int i) override { log->push_back("willDismiss " + std::to_string(i)); }
        void alertViewDidDismissWithButtonIndex(AlertView&, int i) override { log->push_back("didDismiss " + std::to_string(i)); }
    } delegate;
    delegate.log = &log;
    auto under = std::make_shared<Button>(Rect(0, 0, 1024, 768));
    int underTaps = 0;
    under->addHandler([&](Control*, Event*) { ++underTaps; }, TouchUpInside);
    window->addSubview(under);

    auto alert = std::make_shared<AlertView>("Headphones", "Stop sending\nto the headphones?", &delegate, "No",
                                             std::vector<std::string>{"Yes"});
    alert->handler = [&](int i) { log.push_back("handler " + std::to_string(i)); };
    std::thread([alert] { alert->show(); }).join();
    EXPECT_TRUE(AlertView::visibleAlerts().empty());  // not yet: shown by the main thread
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(AlertView::visibleAlerts().size(), 1u);
    EXPECT_EQ(AlertView::topAlert()->buttonTitleAtIndex(0), "No");
    EXPECT_EQ(AlertView::topAlert()->cancelButtonIndex(), 0);

    // Touches outside the alert reach nothing.
    window->tap(Point(5, 5));
    EXPECT_EQ(underTaps, 0);

    // Pressing "Yes" through its on-screen button.
    std::vector<std::shared_ptr<Button>> buttons;
    for (auto& v : alert->alertView()->subviews())
        if (auto b = std::dynamic_pointer_cast<Button>(v)) buttons.push_back(b);
    ASSERT_EQ(buttons.size(), 2u);
    advance(1);
    window->tap(buttons[1]->convertPointToView(Point(5, 5), nullptr));
    EXPECT_EQ(log, (Log{"clicked 1", "willDismiss 1", "didDismiss 1", "handler 1"}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    advance(1);
    window->tap(Point(5, 5));
    EXPECT_EQ(underTaps, 1);
}

// An alert that opens while a popover is shown (a refusal from the popover's screen, a question
// from the screen below) sits above the popover: the first tap on its button presses the button,
// rather than being taken as a tap outside the popover that only closes the popover.
TEST_F(ControllerTest, AnAlertOverAPopoverTakesTheFirstTap) {
    auto screen = std::make_shared<TestScreen>("screen", &log);
    window->setRootViewController(screen);
    auto content = std::make_shared<TestScreen>("content", &log);
    content->setContentSizeForViewInPopover(Size(320, 480));
    auto popover = std::make_shared<PopoverController>(content);
    popover->presentFromRect(Rect(900, 500, 40, 40), screen->view().get(), ArrowRight, false);
    ASSERT_TRUE(popover->isPopoverVisible());

    auto alert = std::make_shared<AlertView>("Cannot start party", "No WiFi Connection.", nullptr, "OK", std::vector<std::string>{});
    std::vector<int> pressed;
    alert->handler = [&](int i) { pressed.push_back(i); };
    alert->show();
    RunLoop::main().runUntilIdle();
    ASSERT_EQ(AlertView::topAlert(), alert);
    std::shared_ptr<Button> ok;
    for (auto& v : alert->alertView()->subviews())
        if (auto b = std::dynamic_pointer_cast<Button>(v)) ok = b;
    ASSERT_TRUE(ok);
    advance(1);
    window->tap(ok->convertPointToView(Point(5, 5), nullptr));
    EXPECT_EQ(pressed, (std::vector<int>{0}));
    EXPECT_TRUE(AlertView::visibleAlerts().empty());
    // The popover is still there; a tap outside it closes it as before.
    EXPECT_TRUE(popover->isPopoverVisible());
    advance(1);
    window->tap(Point(5, 5));
    EXPECT_FALSE(popover->isPopoverVisible());
}

TEST_F(ControllerTest, ActionSheetOrdersButtonsAndCancelsOnAnOutsideTapInAPopover) {
    auto sheet = std::make_shared<ActionSheet>("Playlist", nullptr, "Cancel", "Delete", std::vector<std::string>{"Rename", "Copy"});
    EXPECT_EQ(sheet->destructiveButtonIndex(), 0);
    EXPECT_EQ(sheet->firstOtherButtonIndex(), 1);
    EXPECT_EQ(sheet->cancelButtonIndex(), 3);
    EXPECT_EQ(sheet->buttonTitleAtIndex(2), "Copy");
    std::vector<int> pressed;
    sheet->handler = [&](int i) { pressed.push_back(i); };
    auto anchor = std::make_shared<View>(Rect(100, 100, 50, 50));
    window->addSubview(anchor);
    sheet->showFromRect(anchor->bounds(), anchor.get(), true);
    EXPECT_TRUE(sheet->isVisible());
    window->tap(Point(900, 700));
    EXPECT_EQ(pressed, std::vector<int>{3});
    EXPECT_FALSE(sheet->isVisible());
}

TEST_F(ControllerTest, InterfaceTurnsOnlyWhenTheRootAllowsIt) {
    struct Turner : TestScreen {
        using TestScreen::TestScreen;
        bool shouldAutorotateToInterfaceOrientation(int o) const override { return orientation::isLandscape(o); }
        void didRotateFromInterfaceOrientation(int from) override { log_->push_back("didRotate from " + std::to_string(from)); }
    };
    auto root = std::make_shared<Turner>("root", &log);
    // The navigation controller asks its top screen and passes the turn on to it.
    auto nav = std::make_shared<NavigationController>(root);
    window->setRootViewController(nav);
    int notes = 0;
    NotificationCenter::defaultCenter().addObserver(this, kDeviceOrientationDidChangeNotification, nullptr,
                                                    [&](const Notification&) { ++notes; });
    log.clear();
    Application::shared().setDeviceOrientation(orientation::LandscapeRight);
    EXPECT_EQ(log, (Log{"didRotate from 3"}));
    EXPECT_EQ(Application::shared().statusBarOrientation(), orientation::LandscapeRight);
    Application::shared().setDeviceOrientation(orientation::Portrait);
    Application::shared().setDeviceOrientation(orientation::FaceDown);
    EXPECT_EQ(Application::shared().statusBarOrientation(), orientation::LandscapeRight);
    EXPECT_EQ(Application::shared().deviceOrientation(), orientation::FaceDown);
    EXPECT_EQ(notes, 3);
    NotificationCenter::defaultCenter().removeObserver(this);
    Application::shared().setDeviceOrientation(orientation::LandscapeLeft);
}

// Each screen that comes up says so in the log (what a test driving the window waits for, and
// what a bug report retraces): controllers by class, alerts and action sheets with their title;
// one that goes away says nothing, the one it uncovers comes up again.
TEST_F(ControllerTest, ScreensThatComeUpAreLogged) {
    struct Named : ViewController {
        explicit Named(std::string n) : name(std::move(n)) {}
        std::string className() const override { return name; }
        std::string name;
    };
    auto screens = [](const std::string& err) {
        std::vector<std::string> out;
        std::istringstream in(err);
        for (std::string line; std::getline(in, line);)
            if (size_t at = line.find("[info] screen: "); at != std::string::npos) out.push_back(line.substr(at + 15));
        return out;
    };
    auto root = std::make_shared<Named>("RootScreen");
    auto nav = std::make_shared<NavigationController>(root);
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> logged;
    };
    auto detail = std::make_shared<Named>("DetailScreen");
    auto sheet = std::make_shared<Named>("SheetScreen");
    auto alert = std::make_shared<AlertView>("Low \"storage\"", "", nullptr, "OK");
    auto actions = std::make_shared<ActionSheet>("Playlist", nullptr, "Cancel", "", std::vector<std::string>{"Rename"});
    const Step steps[] = {
        {"the window's root", [&] { window->setRootViewController(nav); }, {"UINavigationController", "RootScreen"}},
        {"a push", [&] { nav->pushViewController(detail, true); }, {"DetailScreen"}},
        {"a pop", [&] { nav->popViewControllerAnimated(true); }, {"RootScreen"}},
        {"a modal screen", [&] { nav->presentModalViewController(sheet, true); }, {"SheetScreen"}},
        {"its dismissal", [&] { nav->dismissModalViewControllerAnimated(true); }, {"UINavigationController", "RootScreen"}},
        {"an alert", [&] { alert->show(); }, {"UIAlertView \"Low \"storage\"\""}},
        {"its button", [&] { alert->pressButton(0); }, {}},
        {"an action sheet", [&] { actions->showInView(root->view().get()); }, {"UIActionSheet \"Playlist\""}},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        testing::internal::CaptureStderr();
        step.act();
        RunLoop::main().runUntilIdle();
        EXPECT_EQ(screens(testing::internal::GetCapturedStderr()), step.logged);
    }
    actions->pressButton(actions->cancelButtonIndex());
}

TEST_F(ControllerTest, PartsThatOutliveTheirOwnersStayQuiet) {
    // A screen outlives its navigation controller; items outlive their bar; a view outlives its
    // tab controller; a popover outlives its window.
    auto screen = std::make_shared<TestScreen>("screen", &log);
    std::shared_ptr<View> navView;
    {
        auto nav = std::make_shared<NavigationController>(screen);
        navView = nav->view();
        EXPECT_EQ(screen->navigationController(), nav.get());
    }
    EXPECT_EQ(screen->navigationController(), nullptr);
    screen->setTitle("still here");  // its item no longer reaches the gone bar
    navView->setFrame(Rect(0, 0, 300, 300));
    navView->layoutIfNeeded();

    std::shared_ptr<TabBar> bar;
    {
        auto tabs = std::make_shared<TabBarController>();
        tabs->setViewControllers({std::make_shared<TestScreen>("t", &log)});
        bar = std::static_pointer_cast<TabBar>(tabs->view()->subviews().back());
        ASSERT_TRUE(bar);
    }
    ASSERT_TRUE(bar->onSelect);
    bar->onSelect(0);  // the controller is gone: nothing happens

    auto content = std::make_shared<TestScreen>("content", &log);
    auto popover = std::make_shared<PopoverController>(content);
    {
        auto other = std::make_shared<Window>(Rect(0, 0, 500, 500));
        auto anchor = std::make_shared<View>(Rect(10, 10, 10, 10));
        other->addSubview(anchor);
        popover->presentFromRect(anchor->bounds(), anchor.get(), ArrowAny, false);
        EXPECT_TRUE(popover->isPopoverVisible());
    }
    popover->dismissPopoverAnimated(false);
    popover.reset();
}

// While an alert is up the keyboard belongs to it, as the touches do: text and Backspace reach
// neither the alert nor the field behind it (which keeps the focus), Return presses the newest
// alert's default button and Escape its cancel button. Once the alert has gone the field types
// again.
TEST_F(ControllerTest, KeysGoToTheAlertAndNeverToTheFieldBehindIt) {
    auto field = std::make_shared<TextField>(Rect(100, 100, 280, 31));
    window->addSubview(field);
    struct Delegate : TextFieldDelegate {
        int returns = 0;
        bool textFieldShouldReturn(TextField&) override {
            ++returns;
            return true;
        }
    } d;
    field->setDelegate(&d);
    window->tap(field->convertPointToView(Point(20, 15), nullptr));
    ASSERT_TRUE(field->isFirstResponder());
    auto& app = Application::shared();
    struct Case {
        const char* what;
        std::string cancel;
        std::vector<std::string> others;
        bool escape;  // the key pressed: Escape, else Return
        int pressed;  // the button pressed, -1 for none (the alert stays)
    } cases[] = {
        {"OK alone, Return", "OK", {}, false, 0},
        {"OK alone, Escape", "OK", {}, true, 0},
        {"Cancel and Delete, Return", "Cancel", {"Delete"}, false, 1},
        {"Cancel, Keep and Delete, Return", "Cancel", {"Keep", "Delete"}, false, 0},
        {"Cancel and Delete, Escape", "Cancel", {"Delete"}, true, 0},
        {"one other button, Return", "", {"Retry"}, false, 0},
        {"one other button, Escape", "", {"Retry"}, true, 0},
        {"two other buttons, Return", "", {"Retry", "Quit"}, false, 0},
        {"two other buttons, Escape", "", {"Retry", "Quit"}, true, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto alert = std::make_shared<AlertView>("Name missing", "Please enter a name.", nullptr, c.cancel, c.others);
        std::vector<int> pressed;
        alert->handler = [&](int i) { pressed.push_back(i); };
        alert->show();
        RunLoop::main().runUntilIdle();
        ASSERT_EQ(AlertView::topAlert(), alert);
        app.typeText("Road Trip");
        app.typeBackspace();
        if (c.escape) app.typeEscape();
        else app.typeReturn();
        EXPECT_EQ(pressed, c.pressed < 0 ? std::vector<int>{} : std::vector<int>{c.pressed});
        EXPECT_EQ(alert->isVisible(), c.pressed < 0);
        if (alert->isVisible()) alert->pressButton(1);
        EXPECT_EQ(field->text(), "");
        EXPECT_EQ(d.returns, 0);
        EXPECT_TRUE(field->isFirstResponder());
    }
    // Two alerts: Return answers the newest only, the next Return the one under it.
    auto under = std::make_shared<AlertView>("First", "", nullptr, "OK");
    auto over = std::make_shared<AlertView>("Second", "", nullptr, "OK");
    under->show();
    over->show();
    RunLoop::main().runUntilIdle();
    app.typeReturn();
    EXPECT_TRUE(under->isVisible());
    EXPECT_FALSE(over->isVisible());
    app.typeReturn();
    EXPECT_FALSE(under->isVisible());
    EXPECT_EQ(d.returns, 0);
    // No alert: the field types and takes Return again.
    app.typeText("Road Trip");
    app.typeReturn();
    EXPECT_EQ(field->text(), "Road Trip");
    EXPECT_EQ(d.returns, 1);
    field->removeFromSuperview();
}

// Escape closes what is up, the newest first: an action sheet (its cancel button, or -1 for one
// without), the edit of the focused field (its text back as it was), else a popover, which goes
// as after a tap outside it (its delegate asked and told). Return and typing reach no field while a
// sheet is up.
TEST_F(ControllerTest, EscapeCancelsASheetAnEditAndAPopover) {
    auto& app = Application::shared();
    auto root = std::make_shared<TestScreen>("root", &log);
    window->setRootViewController(root);
    auto field = std::make_shared<TextField>(Rect(100, 100, 280, 31));
    root->view()->addSubview(field);
    struct Delegate : TextFieldDelegate, PopoverControllerDelegate {
        std::vector<std::string> log;
        bool keep = false;
        bool textFieldShouldReturn(TextField& f) override {
            log.push_back("return " + f.text());
            return true;
        }
        void textFieldDidCancelEditing(TextField& f) override { log.push_back("cancel " + f.text()); }
        bool popoverControllerShouldDismissPopover(PopoverController&) override {
            log.push_back("should dismiss");
            return !keep;
        }
        void popoverControllerDidDismissPopover(PopoverController&) override { log.push_back("dismissed"); }
    } d;
    field->setDelegate(&d);
    field->setText("Warm Up");

    // A rename starts with the whole name selected: typing replaces it; Escape puts it back.
    window->tap(field->convertPointToView(Point(20, 15), nullptr));
    ASSERT_TRUE(field->isFirstResponder());
    EXPECT_TRUE(field->isAllSelected());
    app.typeText("\xC3\xBC");
    app.typeText("n");
    EXPECT_EQ(field->text(), "\xC3\xBCn");
    // Ctrl+A selects again, Backspace clears; Right keeps the text and types after it.
    app.typeSelectAll();
    EXPECT_TRUE(field->isAllSelected());
    app.typeBackspace();
    EXPECT_EQ(field->text(), "");
    app.typeText("Road");
    app.typeSelectAll();
    app.typeMoveToEnd();
    app.typeText(" Trip");
    EXPECT_EQ(field->text(), "Road Trip");

    // An action sheet is up: Return and typing reach nothing, Escape presses its cancel button.
    struct Case {
        std::string cancel;
        int pressed;
    } sheets[] = {{"Cancel", 2}, {"", -1}};
    for (const auto& c : sheets) {
        SCOPED_TRACE(c.cancel);
        auto sheet = std::make_shared<ActionSheet>("Playlist", nullptr, c.cancel, "Delete", std::vector<std::string>{"Rename"});
        std::vector<int> pressed;
        sheet->handler = [&](int i) { pressed.push_back(i); };
        sheet->showInView(root->view().get());
        app.typeText("x");
        app.typeReturn();
        EXPECT_TRUE(sheet->isVisible());
        app.typeEscape();
        EXPECT_FALSE(sheet->isVisible());
        EXPECT_EQ(pressed, std::vector<int>{c.pressed});
    }
    EXPECT_EQ(field->text(), "Road Trip");
    EXPECT_TRUE(d.log.empty());
    EXPECT_TRUE(field->isFirstResponder());

    // A popover is up while the field is edited: the first Escape cancels the edit, the next one
    // closes the popover; a popover its delegate keeps stays.
    auto content = std::make_shared<TestScreen>("content", &log);
    auto popover = std::make_shared<PopoverController>(content);
    popover->setDelegate(&d);
    popover->presentFromRect(Rect(0, 0, 10, 10), root->view().get(), ArrowAny, false);
    ASSERT_TRUE(popover->isPopoverVisible());
    app.typeEscape();
    EXPECT_FALSE(field->isFirstResponder());
    EXPECT_EQ(field->text(), "Warm Up");
    EXPECT_TRUE(popover->isPopoverVisible());
    d.keep = true;
    app.typeEscape();
    EXPECT_TRUE(popover->isPopoverVisible());
    d.keep = false;
    app.typeEscape();
    EXPECT_FALSE(popover->isPopoverVisible());
    EXPECT_EQ(d.log, (std::vector<std::string>{"cancel Warm Up", "should dismiss", "should dismiss", "dismissed"}));
    // Nothing up: Escape does nothing.
    app.typeEscape();
    // Return in a field reaches its screen.
    window->tap(field->convertPointToView(Point(20, 15), nullptr));
    app.typeText("Cool Down");
    app.typeReturn();
    EXPECT_EQ(d.log.back(), "return Cool Down");
    field->resignFirstResponder();
    field->removeFromSuperview();
}

// A screen that pushes another from its viewWillAppear while it comes back by a pop (as the iPad's
// menu once did on its first appearance): the pushed screen stays on the stack with its navigation
// controller and is the one shown; the popped screen's view is gone.
TEST_F(ControllerTest, APushFromAScreenComingBackByAPopKeepsItsController) {
    auto deck = std::make_shared<TestScreen>("deck", &log), other = std::make_shared<TestScreen>("other", &log);
    struct PushingScreen : TestScreen {
        using TestScreen::TestScreen;
        std::function<void()> onWillAppear;
        void viewWillAppear(bool a) override {
            TestScreen::viewWillAppear(a);
            if (auto f = std::exchange(onWillAppear, nullptr)) f();
        }
    };
    auto root = std::make_shared<PushingScreen>("root", &log);
    auto nav = std::make_shared<NavigationController>(root);
    window->setRootViewController(nav);
    struct Case {
        std::shared_ptr<TestScreen> pushedAgain;  // the screen the root pushes while it comes back
    } cases[] = {{deck}, {other}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.pushedAgain->name_);
        nav->pushViewController(deck, false);
        root->onWillAppear = [&] { nav->pushViewController(c.pushedAgain, false); };
        nav->popViewControllerAnimated(false);
        ASSERT_EQ(nav->viewControllers().size(), 2u);
        EXPECT_EQ(nav->topViewController(), c.pushedAgain.get());
        EXPECT_EQ(c.pushedAgain->navigationController(), nav.get());
        EXPECT_EQ(c.pushedAgain->view()->superview(), nav->view().get());
        EXPECT_FALSE(root->view()->superview());
        if (c.pushedAgain != deck) {
            EXPECT_EQ(deck->navigationController(), nullptr);
            EXPECT_FALSE(deck->view()->superview());
        }
        // Its own way back still works.
        nav->popViewControllerAnimated(false);
        EXPECT_EQ(nav->topViewController(), root.get());
        EXPECT_EQ(root->view()->superview(), nav->view().get());
    }
}

// Escape with nothing else to cancel goes to the screen in front: a modal screen presented over
// the root, inside a navigation controller, takes it when it has a way back.
TEST_F(ControllerTest, EscapeReachesTheScreenInFront) {
    struct Leaving : TestScreen {
        using TestScreen::TestScreen;
        bool cancelKey() override {
            log_->push_back(name_ + ".cancel");
            dismissModalViewControllerAnimated(false);
            return true;
        }
    };
    auto root = std::make_shared<TestScreen>("root", &log);
    auto nav = std::make_shared<NavigationController>(root);
    window->setRootViewController(nav);
    auto modal = std::make_shared<Leaving>("modal", &log);
    modal->setModalPresentationStyle(ModalPresentationStyle::CurrentContext);
    root->presentModalViewController(modal, false);
    ASSERT_EQ(nav->frontViewController(), modal.get());
    log.clear();
    Application::shared().typeEscape();
    EXPECT_EQ(log.front(), "modal.cancel");
    EXPECT_EQ(root->presentedViewController(), nullptr);
    EXPECT_EQ(nav->frontViewController(), root.get());
}
