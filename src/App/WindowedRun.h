// The windowed run of the application: the desktop host's window shows the device screen, the
// application delegate launches into it, and the window's events become the device's (iconify
// and restore: background and foreground; close, SIGINT, SIGTERM: termination, which saves the
// settings, ends the headphones link and closes the recording). The mixer starts behind the
// screens as the start-up procedure does. Without a display the same run is headless (for
// screenshots). The settings and the library load on a thread of their own while the window and
// the toolkit start; the launch waits for them before it makes the first screen.
#pragma once

#include <functional>

#include "platform/host/Host.h"

// prepare runs before launch (main installs the audio file readers there). Answers the exit code.
// Main thread; RunLoop::setMainThread() must have been called.
int runWindowed(const platform::host::Options& options, const std::function<void()>& prepare);

// True once SIGINT or SIGTERM has asked the window run to end (any thread).
bool windowedRunTerminationRequested();
