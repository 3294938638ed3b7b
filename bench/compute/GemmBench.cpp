// The engine's matrix products forced onto OpenBLAS's tiles, at the encoder's
// projection shapes of Whisper small and large-v3-turbo (1500 frames), on 1
// thread and on one per processor. Prints the OpenBLAS library this process
// loaded and the median rate in GFLOP/s of each shape, so two builds of the
// library can be set side by side:
//   talvoro-gemm-bench [rounds]
//   LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/openblas-pthread talvoro-gemm-bench
#include "compute/Gemm.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using talvoro::compute::GemmKernel;
using talvoro::compute::ThreadPool;

std::string loadedOpenBlas() {
    std::ifstream maps("/proc/self/maps");
    for (std::string line; std::getline(maps, line);)
        if (line.find("libopenblas") != std::string::npos) return line.substr(line.find('/'));
    return "(none)";
}

struct Shape {
    const char* name;
    int m, n, k;
};

} // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
    std::printf("OpenBLAS: %s\n", loadedOpenBlas().c_str());
    const Shape shapes[] = {
        {"small attention 1500x768x768", 1500, 768, 768},   {"small ffn-in 1500x3072x768", 1500, 3072, 768},
        {"small ffn-out 1500x768x3072", 1500, 768, 3072},   {"turbo attention 1500x1280x1280", 1500, 1280, 1280},
        {"turbo ffn-in 1500x5120x1280", 1500, 5120, 1280},  {"turbo ffn-out 1500x1280x5120", 1500, 1280, 5120},
    };
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    for (int threads : {1, processors}) {
        const ThreadPool pool(threads);
        for (const Shape& s : shapes) {
            std::vector<float> a(static_cast<std::size_t>(s.m) * s.k), b(static_cast<std::size_t>(s.n) * s.k),
                c(static_cast<std::size_t>(s.m) * s.n);
            for (auto& v : a) v = u(rng);
            for (auto& v : b) v = u(rng);
            std::vector<double> rates;
            for (int r = 0; r < rounds + 1; ++r) {
                const auto start = std::chrono::steady_clock::now();
                talvoro::compute::detail::gemmTransposedB(pool, GemmKernel::openBlas, s.m, s.n, s.k, 1.0f, a.data(), s.k,
                                                          b.data(), s.k, 0.0f, c.data(), s.n);
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                if (r > 0) rates.push_back(2.0 * s.m * s.n * s.k / seconds / 1e9);   // the first warms up
            }
            std::sort(rates.begin(), rates.end());
            std::printf("%2d threads  %-32s p50 %7.1f GFLOP/s  (min %7.1f, max %7.1f)\n", pool.threads(), s.name,
                        rates[rates.size() / 2], rates.front(), rates.back());
        }
    }
    return 0;
}
