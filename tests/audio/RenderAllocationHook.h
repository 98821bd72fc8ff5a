// Test-build hook that counts heap allocations made on the render thread.
//
// Link the object library `qv_render_alloc_hook` into a test program (DEPS qv_render_alloc_hook)
// and the program's global operator new/delete are replaced by counting versions: every
// allocation made while platform::isRenderThread() is true (inside an AudioGraph render cycle,
// or inside a platform::RenderThreadScope a test opens itself) is counted. Memory still comes
// from malloc, so AddressSanitizer and ThreadSanitizer keep watching it.
//
// Usage in an engine test:
//     qvtest::RenderAllocationCounter counter;   // starts at 0
//     ... render offline ...
//     EXPECT_EQ(counter.allocations(), 0u);
// Only operator new is seen (std containers, std::function, make_shared, strings); a direct
// malloc from C code is not.
#pragma once

#include <cstdint>

namespace qvtest {

// Allocations on render threads since the program started (all threads together).
uint64_t renderThreadAllocationCount();
// True when the replacement operators are linked in (the hook is active).
bool renderAllocationHookInstalled();

// Counts the render-thread allocations made during its lifetime.
class RenderAllocationCounter {
public:
    RenderAllocationCounter() : start_(renderThreadAllocationCount()) {}
    uint64_t allocations() const { return renderThreadAllocationCount() - start_; }

private:
    uint64_t start_;
};

}  // namespace qvtest
