/*
 * Measures the processor's streaming read bandwidth: it fills a buffer of bytes/8 64-bit words in
 * parallel, then times repeated parallel sums over it and returns the best rate in GB/s. The work
 * is split into blocks of 4096 words (32 KiB), so a trailing part smaller than a block is
 * allocated but neither filled, read nor counted. Every block's sum goes into one atomic sink that
 * the return value depends on, which keeps the reads from being dropped.
 */
#include "StreamRead.h"

#include "compute/ThreadPool.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

namespace talvoro::whisper::bench {

double streamingReadGBps(const compute::ThreadPool& pool, std::size_t bytes, int repetitions) {
    const std::size_t words = bytes / sizeof(std::uint64_t);
    std::vector<std::uint64_t> buffer(words);
    // The parallel fill touches every page before timing, so first-touch page faults stay out of
    // the measured runs.
    pool.parallelFor(static_cast<int>(words / 4096), [&](int begin, int end) {
        for (std::size_t i = std::size_t(begin) * 4096; i < std::size_t(end) * 4096; ++i)
            buffer[i] = i * 2654435761u;
    });
    std::atomic<std::uint64_t> sink{0};
    double best = 0.0;
    for (int r = 0; r < repetitions; ++r) {
        const auto start = std::chrono::steady_clock::now();
        pool.parallelFor(static_cast<int>(words / 4096), [&](int begin, int end) {
            // Integer sums vectorise without reassociation concerns.
            std::uint64_t s0 = 0, s1 = 0, s2 = 0, s3 = 0;
            const std::uint64_t* p = buffer.data() + std::size_t(begin) * 4096;
            const std::size_t n = std::size_t(end - begin) * 4096;
            // n is a multiple of 4096, so stepping by 4 never reads past the block; the four
            // separate sums keep independent addition chains.
            for (std::size_t i = 0; i < n; i += 4) {
                s0 += p[i];
                s1 += p[i + 1];
                s2 += p[i + 2];
                s3 += p[i + 3];
            }
            sink.fetch_add(s0 + s1 + s2 + s3, std::memory_order_relaxed);
        });
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // Only whole blocks are counted: for 2^30 bytes that is 2^27 words x 8 bytes, over the
        // run's seconds, keeping the best run.
        best = std::max(best, static_cast<double>(words / 4096 * 4096 * 8) / seconds / 1e9);
    }
    // The comparison makes the result depend on the sums; both branches return best.
    return sink.load() == 42 ? best + 0.0 : best;
}

} // namespace talvoro::whisper::bench
