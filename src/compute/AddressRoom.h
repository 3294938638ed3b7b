#pragma once
// Room in the address space, looked for before work that cannot fail
// cleanly: oneDNN's kernel generation and FFTW's planner end the process
// where an allocation of theirs finds no memory (a limit on the address
// space, or none left), so what they make is made only after this check,
// well above what they take.
#include <cstddef>

namespace talvoro::compute {

// Throws ResourceRefusedError (memory) unless `bytes` of address space can
// be mapped right now.
void requireAddressRoom(std::size_t bytes);

} // namespace talvoro::compute
