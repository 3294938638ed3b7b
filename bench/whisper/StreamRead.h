#pragma once
#include <cstddef>

namespace talvoro::whisper::bench {
// Best read rate over repetitions of a parallel streaming sum over a buffer
// of the given size, on the compute threads.
double streamingReadGBps(std::size_t bytes, int repetitions);
} // namespace talvoro::whisper::bench
