#pragma once
// This process's memory as the kernel counts it, for the memory benchmarks.
#include <cstddef>

namespace talvoro::bench {

// A field of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when absent.
std::size_t statusBytes(const char* field);
// Resets the kernel's high-water mark of the resident set to what is resident now.
void resetPeak();
double mb(std::size_t bytes);

} // namespace talvoro::bench
