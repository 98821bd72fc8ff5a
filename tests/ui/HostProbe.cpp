// A tiny program on the desktop host: shows a test layout so that a test can check the window's
// screenshot at probe pixels. Not the application.
#include <cstdio>

#include "platform/foundation/RunLoop.h"
#include "platform/host/Host.h"
#include "platform/ui/Control.h"
#include "platform/ui/Layout.h"

using namespace platform;

namespace {
// Parses the host's options, then runs the host with a launch callback that builds the layout
// below and prints the mode it runs in. Bad arguments end the program with 2 before the host
// starts; a layout that fails to load asks the host to quit with 3. The rotated bar turns about
// its centre (600, 320), so it covers x 580 to 620 and y 220 to 420.
const char* kLayout = R"({"objects": [
  {"class": "View", "frame": [0, 0, 1024, 768], "backgroundColor": "#000080", "subviews": [
    {"class": "View", "frame": [100, 100, 200, 100], "backgroundColor": "#ff0000"},
    {"class": "View", "frame": [500, 300, 200, 40], "backgroundColor": "#00ff00", "transform": {"rotate": 90}},
    {"class": "View", "frame": [800, 100, 100, 100], "backgroundColor": "#ffffff", "alpha": 0.5},
    {"class": "Button", "frame": [100, 500, 160, 44], "title": "Probe", "backgroundColor": "#ffff00"}
  ]}]})";
}

int main(int argc, char** argv) {
    RunLoop::setMainThread();
    host::Options options;
    std::string error;
    if (!host::parseArguments(argc, argv, options, &error)) {
        std::fprintf(stderr, "ui_host_probe: %s\n", error.c_str());
        return 2;
    }
    // Relies on parseArguments taking the options it knows out of argc and argv, so whatever
    // remains after the program name is unknown.
    if (argc > 1) {
        std::fprintf(stderr, "ui_host_probe: unknown option %s\n", argv[1]);
        return 2;
    }
    options.title = "ui_host_probe";
    return host::run(options, [](Window& window) {
        Application::shared().setStatusBarHidden(true);
        window.setFrame(Application::shared().screenBounds());
        LayoutResult r = layout::loadFromText(kLayout, nullptr, "HostProbe");
        if (!r.ok) {
            std::fprintf(stderr, "ui_host_probe: %s\n", r.error.c_str());
            host::quit(3);
            return;
        }
        window.addSubview(r.first<View>());
        std::printf("probe: %s\n", host::isHeadless() ? "headless" : "window");
        // Output to a file or pipe is buffered, and a test waits for this line in the log while
        // the program is still running.
        std::fflush(stdout);
    });
}
