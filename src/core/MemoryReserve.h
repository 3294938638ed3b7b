#pragma once
// Room kept for the unwinding of a failed allocation. When memory is refused
// (an address-space limit, or none left), the exception that says so
// unwinds the stack, and some destructors on the way allocate (nlohmann's
// documents do, to free deep ones without recursion); a second refusal
// there would end the process. So a reserve of address space is taken at
// start, mapped without access (it holds no memory, only room under a
// limit), and given up to an allocation that fails while an exception is on
// its way: the unwinding completes and the failure reaches its caller as
// memory refused.
#include <cstddef>

namespace talvoro::MemoryReserve {

inline constexpr std::size_t defaultBytes = 32u * 1024u * 1024u;

// Takes the reserve and installs the allocation-failure handler that gives
// it up. Called once, first thing in main.
void install(std::size_t bytes = defaultBytes);

// Takes the reserve again after it was given up, where the room is there
// now; does nothing otherwise. Called once a failure has been answered.
void replenish() noexcept;

// Whether the reserve is held (for tests).
bool held() noexcept;

} // namespace talvoro::MemoryReserve
