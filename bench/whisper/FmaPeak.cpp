/*
 * Measures the summed multiply-add rate of all threads for each FMA instruction set the processor
 * reports. rate starts one worker per thread, waits until each has announced itself, then releases
 * them together through a shared flag and times until all are joined. Each worker reports the
 * FLOPs its loop did; the best of three runs, in GFLOPS, is kept.
 */
#include "FmaPeak.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace talvoro::whisper::bench {

namespace {

double rate(int threads, double (*loop)(long)) {
    constexpr long kIterations = 20'000'000;
    double best = 0;
    for (int run = 0; run < 3; ++run) {
        std::atomic<int> ready{0};
        std::atomic<bool> go{false};
        std::vector<std::thread> workers;
        std::vector<double> flops(threads);
        for (int t = 0; t < threads; ++t)
            workers.emplace_back([&, t] {
                ready.fetch_add(1);
                while (!go.load()) {
                }
                // Each worker writes only its own slot, so no lock is needed.
                flops[t] = loop(kIterations);
            });
        while (ready.load() < threads) {
        }
        const auto start = std::chrono::steady_clock::now();
        go.store(true);
        for (auto& w : workers) w.join();
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        double total = 0;
        for (double f : flops) total += f;
        // Total FLOPs over wall time from release to last join.
        best = std::max(best, total / seconds / 1e9);
    }
    return best;
}

} // namespace

std::vector<FmaPeak> measureFmaPeaks(int threads) {
    std::vector<FmaPeak> peaks;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
        peaks.push_back({"AVX2", rate(threads, detail::fmaLoopAvx2)});
    if (__builtin_cpu_supports("avx512f")) peaks.push_back({"AVX-512", rate(threads, detail::fmaLoopAvx512)});
    return peaks;
}

} // namespace talvoro::whisper::bench
