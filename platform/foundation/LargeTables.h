// Memory for large tables filled once, front to back (a property-list writer's tables, a save's
// list of a hundred thousand tracks, a large file read whole): a megabyte or more is mapped on its
// own, at a two-megabyte boundary, zeroed by the system, and handed back to it whole when let go.
// Huge pages are not asked for: on the virtual machines we run on, the first touch of a fresh
// huge page ran at 0.15-7 GB/s as the host's memory went (ordinary pages 1-2.7 GB/s), and a large
// library's save took twice as long, its first frame a third longer, when they were slow.
// Smaller tables come from the heap, zeroed too.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

namespace platform {

struct TableMemory {
    static constexpr size_t kHuge = size_t(2) << 20;
    static constexpr size_t kMapped = size_t(1) << 20;  // mapped on its own from this size on
    static size_t mappedSize(size_t bytes) { return (bytes + kHuge - 1) & ~(kHuge - 1); }
    // Zeroed memory of `bytes` bytes; std::bad_alloc when there is none.
    static void* allocate(size_t bytes);
    // What allocate(bytes) gave.
    static void release(void* p, size_t bytes);
};

template <class T>
struct TableAllocator {
    using value_type = T;
    TableAllocator() = default;
    template <class U>
    TableAllocator(const TableAllocator<U>&) {}
    T* allocate(size_t n) {
        if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(TableMemory::allocate(n * sizeof(T)));
    }
    void deallocate(T* p, size_t n) { TableMemory::release(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const TableAllocator<U>&) const {
        return true;
    }
};

template <class T>
using Table = std::vector<T, TableAllocator<T>>;

}  // namespace platform
