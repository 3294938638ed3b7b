#pragma once
// Memory for the engine's large buffers on 2 MB pages where the system
// offers them: a window's hundred-odd megabytes of activations and caches
// then fault in a few hundred times instead of tens of thousands, and the
// decoder's passes over the cross-attention keys and values miss the TLB far
// less. Smaller blocks come from the ordinary heap.
#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace talvoro::compute {

// Throws std::bad_alloc. Blocks of bytes >= largePageBytes are their own
// mapping; releaseLarge needs the same byte count.
void* allocateLarge(std::size_t bytes);
void releaseLarge(void* block, std::size_t bytes) noexcept;
inline constexpr std::size_t largePageBytes = std::size_t(2) << 20;

template <typename T>
struct LargePageAllocator {
    using value_type = T;
    LargePageAllocator() = default;
    template <typename U>
    LargePageAllocator(const LargePageAllocator<U>&) {}
    T* allocate(std::size_t n) { return static_cast<T*>(allocateLarge(n * sizeof(T))); }
    void deallocate(T* p, std::size_t n) noexcept { releaseLarge(p, n * sizeof(T)); }
    // A vector's new elements are not zeroed: the buffers are written before
    // they are read, and zeroing a fresh one faulted all its pages in on the
    // thread that asked for it (a quarter of a second, on some machines, for
    // a window's first decoder buffers) instead of on the threads that fill
    // it.
    template <typename U>
    void construct(U* p) noexcept {
        ::new (static_cast<void*>(p)) U;
    }
    template <typename U, typename... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    friend bool operator==(const LargePageAllocator&, const LargePageAllocator&) { return true; }
};

} // namespace talvoro::compute
