#include "core/ThreadStart.h"

#include <atomic>

namespace talvoro {

namespace {
// Never destroyed (a trivial destructor): detached threads may still count
// while the process ends.
constinit std::atomic<int> detachedRunning{0};
} // namespace

int detachedThreadsRunning() noexcept { return detachedRunning.load(std::memory_order_acquire); }

namespace detail {
void countDetachedStart() noexcept { detachedRunning.fetch_add(1, std::memory_order_relaxed); }
void countDetachedEnd() noexcept { detachedRunning.fetch_sub(1, std::memory_order_release); }
} // namespace detail

} // namespace talvoro
