#pragma once
#include "compute/ThreadPool.h"

#include <cstddef>

namespace talvoro::whisper::bench {
// Best read rate over repetitions of a parallel streaming sum over a buffer
// of the given size, on the threads of `pool`.
double streamingReadGBps(const compute::ThreadPool& pool, std::size_t bytes, int repetitions);
} // namespace talvoro::whisper::bench
