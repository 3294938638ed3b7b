/*
 * Hands out buffers from malloc below one large page and, from one large page up, as a private
 * anonymous mapping cut to an aligned run of whole large pages and advised onto huge pages.
 * releaseLarge picks its path from the byte count alone, so it must get the count given to
 * allocateLarge.
 */
#include "compute/LargePages.h"

#include <cstdint>
#include <cstdlib>
#include <new>
#include <sys/mman.h>

namespace talvoro::compute {

namespace {
std::size_t roundedUp(std::size_t bytes) {
    // The mask works because largePageBytes is a power of two, so 3 MB rounds up to 4 MB.
    return (bytes + largePageBytes - 1) & ~(largePageBytes - 1);
}
} // namespace

void* allocateLarge(std::size_t bytes) {
    if (bytes < largePageBytes) {
        void* block = std::malloc(bytes == 0 ? 1 : bytes);
        if (!block)
            throw std::bad_alloc();
        return block;
    }
    // Over-allocate by one large page, then cut the mapping down to an
    // aligned run of whole large pages.
    const std::size_t length = roundedUp(bytes);
    void* raw = ::mmap(nullptr, length + largePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    // The spare page is shared between head and tail: a mapping that starts 1 MB past a boundary
    // gives back 1 MB before aligned and 1 MB after its end.
    const std::uintptr_t aligned = (start + largePageBytes - 1) & ~(largePageBytes - 1);
    if (aligned > start)
        ::munmap(raw, aligned - start);
    const std::uintptr_t end = start + length + largePageBytes;
    if (end > aligned + length)
        ::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
    void* block = reinterpret_cast<void*>(aligned);
    ::madvise(block, length, MADV_HUGEPAGE);   // advice only: 4 kB pages otherwise
    return block;
}

void releaseLarge(void* block, std::size_t bytes) noexcept {
    if (!block)
        return;
    if (bytes < largePageBytes)
        std::free(block);
    else
        ::munmap(block, roundedUp(bytes));
}

} // namespace talvoro::compute
