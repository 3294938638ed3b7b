#pragma once
// The address space this process has mapped (VmSize), for tests that set an
// address-space limit a little above it.
#include <cstddef>

namespace talvoro::test {

std::size_t addressSpaceInUse();

} // namespace talvoro::test
