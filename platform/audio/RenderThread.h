// Marks the real-time render thread.
//
// The graph sets the flag for the length of every render cycle (RenderThreadScope), so code can
// ask whether it runs on the render thread (to pick try_lock over lock, or to refuse to wait),
// and test builds can count heap allocations made inside a cycle (tests/audio/RenderAllocationHook.h).
// The flag is thread-local: reading or setting it never allocates or locks.
#pragma once

namespace platform {

// True while the calling thread is inside a render cycle.
bool isRenderThread();

// Sets the render-thread flag for its lifetime (nests: the outer scope restores the old value).
class RenderThreadScope {
public:
    RenderThreadScope();
    ~RenderThreadScope();
    RenderThreadScope(const RenderThreadScope&) = delete;
    RenderThreadScope& operator=(const RenderThreadScope&) = delete;

private:
    bool previous_;
};

}  // namespace platform
