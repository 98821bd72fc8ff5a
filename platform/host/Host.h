// The desktop host: the window that stands in for the device's screen.
//
// With a display (X11 or Wayland) the host opens an SDL2 window the size of the device screen
// (times the scale), draws the view tree into it with Cairo whenever the tree changed or an
// animation runs, and turns the mouse into the one touch (left button) and the keyboard into text
// for the focused text field and into device events:
//   1..6        device orientation (1 portrait, 2 upside down, 3 and 4 landscape, 5 face up,
//               6 face down); F face down; M memory warning; B background / foreground;
//   with a text field focused the same keys need Ctrl held.
// The window iconified (or unmapped) puts the application in the background, restored (mapped
// again) in the foreground; closing the window ends run() and the application terminates.
// Without a display, or with --headless, it runs the same main loop without a window (tests,
// servers). --screenshot FILE writes the screen to a PNG after --screenshot-delay seconds (default
// 0.5) and ends the run; SIGUSR1 writes it at once (a program driving the window sends it when the
// screen shows what it waited for, the delay then only bounds the run).
//
// Everything runs on the main thread (RunLoop::main()); run() serves the main run loop between
// frames, so timers, queued calls and notifications keep flowing.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/ui/Application.h"
#include "platform/ui/Window.h"

namespace platform::host {

struct Options {
    DeviceIdiom idiom = DeviceIdiom::Pad;  // --iphone selects the iPhone family
    double scale = 1;                       // --scale 2
    bool headless = false;                  // --headless, or no display
    std::string screenshotPath;             // --screenshot FILE
    double screenshotDelaySec = 0.5;        // --screenshot-delay S
    double runForSec = 0;                   // --run-for S; 0: until the window closes or quit()
    std::string title = "Quorvane";
};

// Takes the host's options out of argv (argc shrinks), leaving the application's own. Answers
// false with a message for a bad value.
bool parseArguments(int& argc, char** argv, Options& options, std::string* error);
// True when a display is named ($DISPLAY or $WAYLAND_DISPLAY set). A display named that cannot be
// opened ends run() at once with 1 and a message that says so (no window is made, nothing runs
// unseen); --headless runs without one.
bool haveDisplay();
// Sets up the device, makes the key window, calls onLaunch (on the main thread, before the first
// frame), then runs until the window closes, quit() is called, --run-for passes or the screenshot
// is written. Answers the exit code. RunLoop::setMainThread() must have been called.
// onDisplayOpened (optional) is called once the display's connection is set up, before the window
// is made (headless: at once). Threads that work beside the window's start begin there: setting
// up the connection may fork a helper (the session bus's), and a process forked while other
// threads allocate can hang in the child under the sanitizers.
int run(const Options& options, const std::function<void(Window& window)>& onLaunch,
        const std::function<void()>& onDisplayOpened = {});
// Ends run() with the code; any thread.
void quit(int code = 0);
// A test's stall of the main thread (QUORVANE_MAIN_STALL_SEC) holds what `hold` answers from its
// start to its end (the application gives its library's lock, as a screen saving or sorting a
// large library holds it). Set before run().
void setMainStallHold(std::function<std::shared_ptr<void>()> hold);
// True once run() has left its frame loop and is ending (any thread): a quit() has been seen.
bool ending();
// True while run() has no window (headless).
bool isHeadless();

// Where the window's top-left corner goes on a display of the given bounds (pixels): centred,
// but never left of or above the display's corner, so that a window larger than the display
// shows its top and left edges (the header, the menu).
Point windowOrigin(const Rect& display, const Size& window);

// Maps a key of the desktop to a device event; answers true when the key was one. Exposed for tests.
bool handleDeviceKey(char key);

}  // namespace platform::host
