/*
 * Serves small requests with calloc and large ones with an anonymous mapping trimmed to a
 * huge-page boundary. The size alone tells the two apart, so release must get the same byte count
 * as allocate.
 */
#include "platform/foundation/LargeTables.h"

#include <sys/mman.h>

#include <cstdlib>

namespace platform {

void* TableMemory::allocate(size_t bytes) {
    if (bytes < kMapped) {
        void* p = std::calloc(1, bytes ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    if (bytes > SIZE_MAX - 2 * kHuge) throw std::bad_alloc();
    size_t size = mappedSize(bytes);
    void* mapped = ::mmap(nullptr, size + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    // The part that begins at a huge page's boundary is kept; what lies before and after it goes.
    uintptr_t from = uintptr_t(mapped), at = (from + kHuge - 1) & ~uintptr_t(kHuge - 1);
    // With 6 MB mapped for a 4 MB size, starting 0.5 MB past a boundary, 1.5 MB goes here and 0.5
    // MB below.
    if (at > from) ::munmap(mapped, at - from);
    if (uintptr_t tail = from + size + kHuge - (at + size)) ::munmap(reinterpret_cast<void*>(at + size), tail);
    return reinterpret_cast<void*>(at);
}

void TableMemory::release(void* p, size_t bytes) {
    if (!p) return;
    if (bytes < kMapped)
        std::free(p);
    else
        ::munmap(p, mappedSize(bytes));
}

}  // namespace platform
