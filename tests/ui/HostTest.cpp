// The desktop host: a window under Xvfb (when installed) and the headless mode, each writing a
// screenshot that the standard PNG reader (Python's PIL) checks at probe pixels.
#include <gtest/gtest.h>

#include <sstream>

#include "tests/support/TestSupport.h"

namespace {

using qvtest::pixels;

std::string probe() { return std::string(QV_BINARY_DIR) + "/tests/ui/ui_host_probe"; }


// What the probe layout shows: navy background, a red box, a green bar turned upright about
// (600, 320), a half-transparent white square over navy and a yellow button.
void checkProbe(const std::string& png) {
    std::vector<int> got = pixels(png, {{200, 150}, {600, 250}, {680, 320}, {850, 150}, {120, 520}, {10, 10}});
    const std::vector<int> want = {1024, 768, 255, 0, 0, 0, 255, 0, 0, 0, 128, 128, 128, 192, 255, 255, 0, 0, 0, 128};
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) EXPECT_NEAR(got[i], want[i], 2) << "value " << i;
}

}  // namespace

TEST(HostTest, HeadlessScreenshotShowsTheLayout) {
    qvtest::TempDir dir;
    std::string png = dir.file("headless.png");
    std::string out;
    int rc = qvtest::runCommand(probe() + " --headless --screenshot " + png + " --screenshot-delay 0.1 2>&1", &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("probe: headless"), std::string::npos) << out;
    checkProbe(png);
}

TEST(HostTest, WindowUnderXvfbWritesTheScreenshot) {
    if (!qvtest::haveProgram("xvfb-run") || !qvtest::haveProgram("xdotool")) GTEST_SKIP() << "xvfb-run or xdotool is not installed";
    qvtest::TempDir dir;
    std::string png = dir.file("window.png");
    std::string out;
    // SDL's video start-up leaves D-Bus buffers it never frees (in a library it loads and unloads,
    // so a suppression cannot name it): leak checking is off for this one run; the headless run
    // above checks our own drawing path with it on. The window shows the layout (read from the
    // screen: the red box and the yellow button) before SIGUSR1 asks for the screenshot, long
    // before its delay.
    int rc = qvtest::runWindowSession("export ASAN_OPTIONS=detect_leaks=0 LAUNCHED='probe: window' WINDOW_NAME=ui_host_probe\n"
                                      "LOG=" + dir.file("probe.log") + "\nlaunch " + probe() + " --screenshot " + png +
                                          " --screenshot-delay 300\nwaitpixels 200 150 255 0 0 120 520 255 255 0\n"
                                          "screenshot\necho \"exit $?\"\ncat $LOG\n",
                                      dir.file("session.sh"), &out);
    ASSERT_EQ(rc, 0) << out;
    EXPECT_NE(out.find("exit 0"), std::string::npos) << out;
    EXPECT_NE(out.find("host: window 1024 x 768"), std::string::npos) << out;
    EXPECT_NE(out.find("probe: window"), std::string::npos) << out;
    checkProbe(png);
}

// A display that the environment names and that cannot be opened ends the run at once with 1 and
// says so: the window would otherwise run for ever where nobody sees it (SDL falls back to a
// driver that draws nowhere). No display named: headless, as before.
TEST(HostTest, ADisplayThatCannotBeOpenedEndsTheRunWithOne) {
    qvtest::TempDir dir;
    std::string out;
    EXPECT_EQ(qvtest::runCommand("DISPLAY=:999 WAYLAND_DISPLAY= XAUTHORITY=" + dir.file("none") + " SDL_VIDEODRIVER= " + probe() +
                                     " --run-for 60 2>&1",
                                 &out),
              1)
        << out;
    EXPECT_NE(out.find("the display cannot be opened (DISPLAY=:999)"), std::string::npos) << out;
    EXPECT_EQ(out.find("probe: window"), std::string::npos) << out;
    EXPECT_EQ(qvtest::runCommand("DISPLAY= WAYLAND_DISPLAY= " + probe() + " --run-for 0.1 2>&1", &out), 0) << out;
    EXPECT_NE(out.find("probe: headless"), std::string::npos) << out;
}

TEST(HostTest, BadOptionsAreRefused) {
    for (const char* bad : {"--scale 3", "--screenshot-delay x", "--run-for -1", "--screenshot", "--wobble"}) {
        std::string out;
        EXPECT_EQ(qvtest::runCommand(probe() + " --headless " + bad, &out), 2) << bad << ": " << out;
        EXPECT_NE(out.find("ui_host_probe:"), std::string::npos) << out;
    }
}
