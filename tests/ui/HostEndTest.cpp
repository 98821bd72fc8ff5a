// The host's end in process (headless): the application terminates once whichever way the run
// ends, an error out of the launch or out of the loop included, before the error goes on to the
// caller (the application's end saves the library and closes the recording there).
#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/foundation/RunLoop.h"
#include "platform/host/Host.h"
#include "platform/ui/Application.h"

namespace {

struct CountingDelegate : platform::ApplicationDelegate {
    int terminated = 0;
    void applicationWillTerminate() override { ++terminated; }
};

class HostEndTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RunLoop::setMainThread();
        platform::Application::shared().setDelegate(&delegate);
        options.headless = true;
        options.runForSec = 0.05;
    }
    void TearDown() override { platform::Application::shared().setDelegate(nullptr); }
    CountingDelegate delegate;
    platform::host::Options options;
};

}  // namespace

TEST_F(HostEndTest, TheRunsTimeEndsItOnce) {
    EXPECT_EQ(platform::host::run(options, [](platform::Window&) {}), 0);
    EXPECT_EQ(delegate.terminated, 1);
}

TEST_F(HostEndTest, AnErrorOutOfTheLaunchTerminatesTheApplicationFirst) {
    EXPECT_THROW(platform::host::run(options, [](platform::Window&) { throw std::runtime_error("launch"); }),
                 std::runtime_error);
    EXPECT_EQ(delegate.terminated, 1);
    EXPECT_TRUE(platform::host::ending());
}

TEST_F(HostEndTest, AnErrorOutOfTheLoopTerminatesTheApplicationFirst) {
    options.runForSec = 30;  // the error ends it long before
    EXPECT_THROW(platform::host::run(options,
                                     [](platform::Window&) {
                                         platform::RunLoop::main().perform([] { throw std::runtime_error("loop"); });
                                     }),
                 std::runtime_error);
    EXPECT_EQ(delegate.terminated, 1);
}

// The window is centred on the display, but a window larger than the display (--scale 2 on a
// small screen) keeps its top-left corner on it: the header and the menu stay reachable.
TEST(HostWindowPlaceTest, TheWindowsCornerStaysOnTheDisplay) {
    struct Case {
        platform::Rect display;
        platform::Size window;
        platform::Point origin;
    } cases[] = {
        {{0, 0, 2560, 1600}, {2048, 1536}, {256, 32}},
        {{0, 0, 1280, 1024}, {2048, 1536}, {0, 0}},
        {{0, 0, 1920, 1080}, {2048, 1536}, {0, 0}},
        {{0, 0, 1920, 1080}, {1024, 768}, {448, 156}},
        {{1920, 40, 1280, 984}, {2048, 1536}, {1920, 40}},
        {{1920, 40, 1280, 984}, {640, 960}, {2240, 52}},
    };
    for (const auto& c : cases) {
        platform::Point p = platform::host::windowOrigin(c.display, c.window);
        EXPECT_EQ(p.x, c.origin.x) << c.display.width() << " x " << c.display.height();
        EXPECT_EQ(p.y, c.origin.y) << c.display.width() << " x " << c.display.height();
    }
}
