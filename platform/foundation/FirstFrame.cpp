#include "platform/foundation/FirstFrame.h"

#include <mutex>
#include <vector>

#include "platform/foundation/RunLoop.h"

namespace platform {

namespace {
std::mutex gMutex;
bool gPending = false;                       // gMutex
std::vector<std::function<void()>> gWaiting;  // gMutex
}  // namespace

void expectFirstFrame() {
    std::lock_guard<std::mutex> lock(gMutex);
    gPending = true;
}

void firstFrameShown() {
    std::vector<std::function<void()>> waiting;
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (!gPending) return;
        gPending = false;
        waiting.swap(gWaiting);
    }
    // Queued rather than called here: the frame loop goes on at once and the work runs in the
    // loop's next pass, after the calls already queued.
    for (auto& fn : waiting) RunLoop::main().perform(std::move(fn));
}

bool firstFramePending() {
    std::lock_guard<std::mutex> lock(gMutex);
    return gPending;
}

void whenFirstFrameShown(std::function<void()> fn) {
    {
        std::lock_guard<std::mutex> lock(gMutex);
        if (gPending) {
            gWaiting.push_back(std::move(fn));
            return;
        }
    }
    fn();
}

}  // namespace platform
