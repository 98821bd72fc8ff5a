// A worker thread that catches per slice keeps serving after an exception; one that does not ends.
// A waiting perform that meets the worker's stop is served or refused, never lost.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <new>
#include <stdexcept>
#include <thread>

#include "platform/foundation/Thread.h"

using namespace platform;

namespace {
// The allocator lets a test stop a thread inside a call: the first allocation the thread makes
// after a hook is armed on it runs the hook (once), then allocates as usual.
thread_local std::function<void()>* tHookAtNextAllocation = nullptr;

void* hookedAlloc(std::size_t size) {
    if (std::function<void()>* hook = tHookAtNextAllocation) {
        tHookAtNextAllocation = nullptr;
        (*hook)();
    }
    return std::malloc(size ? size : 1);
}
}  // namespace

void* operator new(std::size_t size) {
    if (void* p = hookedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = hookedAlloc(size)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return hookedAlloc(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return hookedAlloc(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

// A caller waiting on work for a worker that is being stopped gets its work served (the answer
// true) or refused (false), never queued on a loop that is gone. The caller is held inside
// perform, at its first allocation there (the waiting call's making), until the worker has
// stopped or a second has passed: a perform that let go of the worker's lock before queueing
// would queue on the loop the ended thread freed (AddressSanitizer reports the use after free);
// one that queues under the lock holds up the stop until the work is queued, and the stopping
// thread serves it.
TEST(WorkerThread, AWaitingPerformThatMeetsTheStopIsServedOrRefusedNeverQueuedOnAGoneLoop) {
    WorkerThread w;
    w.start("meets-stop");
    std::atomic<bool> inside{false}, stopped{false};
    std::atomic<int> ran{0};
    std::atomic<bool> answered{false};
    std::thread caller([&] {
        std::function<void()> work = [&] { ++ran; };
        std::function<void()> hold = [&] {
            inside = true;
            for (int i = 0; i < 100 && !stopped; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        tHookAtNextAllocation = &hold;
        answered = w.perform(std::move(work), true);
        tHookAtNextAllocation = nullptr;
    });
    while (!inside) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    w.stop();
    stopped = true;
    caller.join();
    EXPECT_EQ(ran.load(), answered ? 1 : 0);
    // Once stopped, the worker refuses work and runs none of it.
    EXPECT_FALSE(w.perform([&] { ++ran; }, true));
    EXPECT_EQ(ran.load(), answered ? 1 : 0);
}

TEST(WorkerThread, AnExceptionOfASliceIsDroppedWhenAskedAndEndsTheThreadOtherwise) {
    for (bool catches : {true, false}) {
        WorkerThread t;
        t.setCatchesExceptionsPerSlice(catches);
        t.start("slices");
        t.perform([] { throw std::runtime_error("boom"); }, false);
        // Waiting on a thread that has ended would never return: ask without waiting, then look.
        std::atomic<bool> ran{false};
        for (int i = 0; i < 200 && !ran; ++i) {
            t.perform([&] { ran = true; }, false);
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        EXPECT_EQ(ran.load(), catches);
        t.stop();
    }
}
