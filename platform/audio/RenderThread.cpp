#include "platform/audio/RenderThread.h"

namespace platform {

namespace {
// Constant-initialised, so no lazy set-up (and no allocation) on first use.
thread_local bool tRenderThread = false;
}  // namespace

bool isRenderThread() { return tRenderThread; }

RenderThreadScope::RenderThreadScope() : previous_(tRenderThread) { tRenderThread = true; }
RenderThreadScope::~RenderThreadScope() { tRenderThread = previous_; }

}  // namespace platform
