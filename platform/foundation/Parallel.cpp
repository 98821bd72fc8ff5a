#include "platform/foundation/Parallel.h"

#include <cstdlib>
#include <latch>
#include <memory>

namespace platform {

ThreadHeapsReadied::ThreadHeapsReadied(size_t threads, size_t bytesEach) {
#ifdef __GLIBC__
    // Blocks under glibc's smallest threshold for mapping a block of its own: they come from the
    // thread's heap, which grows by each one in one step.
    constexpr size_t kBlock = 120 * 1024;
    threads_.reserve(threads);
    auto allAlive = std::make_shared<std::latch>(std::ptrdiff_t(threads));
    for (size_t k = 0; k < threads; ++k) {
        try {
            threads_.emplace_back([allAlive, bytesEach] {
                // The blocks are chained through their first bytes (nothing else is allocated).
                void* first = nullptr;
                void** link = &first;
                for (size_t b = 0; b < bytesEach / kBlock; ++b) {
                    void* p = std::malloc(kBlock);
                    if (!p) break;
                    *static_cast<void**>(p) = nullptr;
                    *link = p;
                    link = static_cast<void**>(p);
                }
                // Freed from the bottom up: each joins the one before, and the last joins them
                // all to the heap's top, which then shrinks once (its pages handed back, its size
                // kept ready to be used again).
                for (void* p = first; p;) {
                    void* next = *static_cast<void**>(p);
                    std::free(p);
                    p = next;
                }
                allAlive->arrive_and_wait();
            });
        } catch (const std::system_error&) {
            // No thread to be had: the heaps grow as they would have. The others are not held up.
            allAlive->count_down(std::ptrdiff_t(threads - k));
            break;
        }
    }
#else
    (void)threads;
    (void)bytesEach;
#endif
}

void ThreadHeapsReadied::wait() {
    for (auto& t : threads_)
        if (t.joinable()) t.join();
    threads_.clear();
}

}  // namespace platform
