// FirstFrame: work that can wait until the user sees the window. A host that is about to show a
// window says so (expectFirstFrame) before the application launches, and firstFrameShown() once its
// first frame is on screen (or at once when it runs without a window); the work asked for meanwhile
// then runs on the main run loop, in the order asked. Without a host expecting a frame (tests, tools)
// the work runs at once on the caller's thread, as it would have without the deferral.
#pragma once

#include <functional>

namespace platform {

// Before the application's launch, on the main thread.
void expectFirstFrame();
// Once the first frame is shown, or the run ends without one. Main thread.
void firstFrameShown();
// True between expectFirstFrame() and firstFrameShown(). Any thread.
bool firstFramePending();
// Runs fn on the main run loop once the first frame is shown, or at once (caller's thread) when no
// frame is awaited. Any thread.
void whenFirstFrameShown(std::function<void()> fn);

}  // namespace platform
