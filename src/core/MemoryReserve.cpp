#include "core/MemoryReserve.h"

#include <sys/mman.h>

#include <atomic>
#include <exception>
#include <new>

namespace talvoro::MemoryReserve {

namespace {

// The handler is a plain function, so what it gives up is the process's.
std::atomic<void*> reserve{nullptr};
std::atomic<std::size_t> reserveBytes{0};

void* mapReserve(std::size_t bytes) noexcept {
    void* room = ::mmap(nullptr, bytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    return room == MAP_FAILED ? nullptr : room;
}

void onAllocationRefused() {
    // Only while an exception unwinds: a refusal anywhere else is thrown as
    // usual, so the reserve is kept for the unwinding that follows.
    if (std::uncaught_exceptions() > 0) {
        if (void* room = reserve.exchange(nullptr)) {
            ::munmap(room, reserveBytes.load());
            return; // operator new tries again, in the room given up
        }
    }
    throw std::bad_alloc();
}

} // namespace

void install(std::size_t bytes) {
    reserveBytes.store(bytes);
    if (void* room = mapReserve(bytes)) {
        if (void* before = reserve.exchange(room)) ::munmap(before, bytes);
    }
    std::set_new_handler(onAllocationRefused);
}

void replenish() noexcept {
    const std::size_t bytes = reserveBytes.load();
    if (bytes == 0 || reserve.load() != nullptr) return;
    if (void* room = mapReserve(bytes)) {
        void* expected = nullptr;
        if (!reserve.compare_exchange_strong(expected, room)) ::munmap(room, bytes);
    }
}

bool held() noexcept { return reserve.load() != nullptr; }

} // namespace talvoro::MemoryReserve
