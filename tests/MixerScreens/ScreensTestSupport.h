// The iPad mixer screens on the running engine: an iPad navigation controller on the window with
// a plain root, into which a test pushes the screen under test, and helpers to tap bar items and
// views by their place on the window.
#pragma once

#include "App/iPadNavigationController.h"
#include "platform/ui/Popover.h"
#include "tests/MixerControls/ControlsTestSupport.h"

namespace screenstest {

class MixerScreenTest : public controlstest::EngineScreenTest {
protected:
    void SetUp() override {
        EngineScreenTest::SetUp();
        nav = std::make_shared<iPadNavigationController>();
        root = std::make_shared<platform::ViewController>();
        nav->setViewControllers({root});
        window->setRootViewController(nav);
        serve();
    }
    void TearDown() override {
        window->setRootViewController(nullptr);
        serve();
        nav.reset();
        root.reset();
        EngineScreenTest::TearDown();
    }
    void push(const platform::ViewControllerPtr& screen) {
        nav->pushViewController(screen, false);
        serve();
    }
    void pop() {
        nav->popViewControllerAnimated(false);
        serve();
    }
    platform::Point centreOf(platform::View& v) {
        platform::Rect b = v.bounds();
        return v.convertPointToView({b.midX(), b.midY()}, window.get());
    }
    // A real tap on the window at the centre of a bar item's view.
    void tapItem(const platform::BarButtonItemPtr& item) {
        ASSERT_TRUE(item && item->view());
        window->tap(centreOf(*item->view()));
        advance(0.4);
    }
    void tapView(platform::View& v) {
        window->tap(centreOf(v));
        advance(0.4);
    }
    // The interface tick the mixer posts every 0.1 s.
    void tick() {
        platform::NotificationCenter::defaultCenter().post("updateMixerUI", mixer);
        serve();
    }
    std::shared_ptr<iPadNavigationController> nav;
    platform::ViewControllerPtr root;
};

}  // namespace screenstest
