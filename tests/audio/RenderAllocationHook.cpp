/*
 * Sends the replaced forms of operator new, plain, array, nothrow and aligned, through
 * countedAlloc, which adds to one atomic total when the calling thread is a render thread. The
 * throwing forms turn a null result into std::bad_alloc, while the nothrow forms pass the null on.
 * The deletes can all call std::free because it accepts blocks from both malloc and aligned_alloc.
 */
#include "tests/audio/RenderAllocationHook.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

#include "platform/audio/RenderThread.h"

namespace {
// Constant-initialised, so the count is usable even when another file's static initialiser
// allocates first.
std::atomic<uint64_t> gRenderAllocations{0};

void* countedAlloc(std::size_t size, std::size_t align) {
    // Counted before the memory is obtained, so a failed attempt counts too. Relaxed order is
    // enough for a plain tally that guards no other data.
    if (platform::isRenderThread()) gRenderAllocations.fetch_add(1, std::memory_order_relaxed);
    // malloc(0) may return null, which the throwing forms would mistake for exhausted memory.
    if (size == 0) size = 1;
    // The unaligned forms pass 0 and take the malloc branch. For larger alignments the size is
    // rounded up to a multiple of the alignment: 100 bytes at 64 become (100 + 63) / 64 * 64 =
    // 128.
    void* p = align > alignof(std::max_align_t) ? std::aligned_alloc(align, (size + align - 1) / align * align)
                                                : std::malloc(size);
    return p;
}
}  // namespace

namespace qvtest {
uint64_t renderThreadAllocationCount() { return gRenderAllocations.load(); }
bool renderAllocationHookInstalled() { return true; }
}  // namespace qvtest

void* operator new(std::size_t size) {
    if (void* p = countedAlloc(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    if (void* p = countedAlloc(size, 0)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return countedAlloc(size, 0); }
void* operator new(std::size_t size, std::align_val_t al) {
    if (void* p = countedAlloc(size, std::size_t(al))) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size, std::align_val_t al) {
    if (void* p = countedAlloc(size, std::size_t(al))) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return countedAlloc(size, std::size_t(al));
}
void* operator new[](std::size_t size, std::align_val_t al, const std::nothrow_t&) noexcept {
    return countedAlloc(size, std::size_t(al));
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }
