// The engine's matrix products against OpenBLAS's sgemm on the same tiles,
// at the encoder's projection shapes of Whisper small and large-v3-turbo
// (1500 frames) and at a decoding step's (4 rows), on 1 thread and on one per
// processor. Rounds alternate between the two, and each figure is the median
// rate in GFLOP/s.
//   talvoro-gemm-bench [--avx2] [rounds]
// --avx2 holds both libraries to AVX2 (oneDNN's kernels and OpenBLAS's
// Haswell ones), as on a processor without AVX-512. OpenBLAS is the build the
// system names (libopenblas.so.0), loaded at run time; without one, only the
// engine's figures are printed.
#include "compute/Gemm.h"
#include "compute/ThreadPool.h"

#include <dlfcn.h>
#include <dnnl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using talvoro::compute::ThreadPool;

// cblas_sgemm's signature, with its enumerations as the integers they are.
using CblasSgemm = void (*)(int, int, int, int, int, int, float, const float*, int, const float*, int, float, float*,
                            int);
constexpr int kRowMajor = 101, kNoTrans = 111, kTrans = 112;

struct Shape {
    const char* name;
    int m, n, k;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// OpenBLAS's product in the engine's tiles: the same grid on the same pool,
// one single-threaded sgemm a tile.
void openBlasTiles(CblasSgemm sgemm, const ThreadPool& pool, const Shape& s, const float* a, const float* b, float* c) {
    const auto grid = talvoro::compute::detail::gemmTileGrid(s.m, s.n, pool.threads());
    pool.parallelFor(grid.rows * grid.columns, [&](int begin, int end) {
        for (int tile = begin; tile < end; ++tile) {
            const int row = tile / grid.columns, column = tile % grid.columns;
            const int i0 = s.m * row / grid.rows, i1 = s.m * (row + 1) / grid.rows;
            const int j0 = s.n * column / grid.columns, j1 = s.n * (column + 1) / grid.columns;
            if (i0 == i1 || j0 == j1) continue;
            sgemm(kRowMajor, kNoTrans, kTrans, i1 - i0, j1 - j0, s.k, 1.0f, a + static_cast<std::size_t>(i0) * s.k, s.k,
                  b + static_cast<std::size_t>(j0) * s.k, s.k, 0.0f, c + static_cast<std::size_t>(i0) * s.n + j0, s.n);
        }
    });
}

} // namespace

int main(int argc, char** argv) {
    bool avx2 = false;
    int rounds = 9;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--avx2") == 0) avx2 = true;
        else rounds = std::max(1, std::atoi(argv[i]));
    }
    if (avx2) {
        // Both before either library makes its first product.
        dnnl_set_max_cpu_isa(dnnl_cpu_isa_avx2);
        ::setenv("OPENBLAS_CORETYPE", "Haswell", 1);
    }
    // OpenBLAS's own threads, if its build has any, are held to one: every
    // tile is a single-threaded product on the pool's threads.
    ::setenv("OPENBLAS_NUM_THREADS", "1", 1);
    void* openBlas = ::dlopen("libopenblas.so.0", RTLD_NOW | RTLD_LOCAL);
    const auto sgemm = openBlas ? reinterpret_cast<CblasSgemm>(::dlsym(openBlas, "cblas_sgemm")) : nullptr;
    Dl_info where{};
    if (sgemm && ::dladdr(reinterpret_cast<void*>(sgemm), &where) && where.dli_fname)
        std::printf("peer: OpenBLAS at %s%s\n", where.dli_fname, avx2 ? " (Haswell kernels)" : "");
    else
        std::printf("peer: no OpenBLAS on this machine\n");

    const Shape shapes[] = {
        {"small attention 1500x768x768", 1500, 768, 768},    {"small ffn-in 1500x3072x768", 1500, 3072, 768},
        {"small ffn-out 1500x768x3072", 1500, 768, 3072},    {"turbo attention 1500x1280x1280", 1500, 1280, 1280},
        {"turbo ffn-in 1500x5120x1280", 1500, 5120, 1280},   {"turbo ffn-out 1500x1280x5120", 1500, 1280, 5120},
        {"decoding step 4x1280x1280", 4, 1280, 1280},        {"decoding step 4x5120x1280", 4, 5120, 1280},
    };
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    const int processors = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    bool described = false;
    for (int threads : {1, processors}) {
        const ThreadPool pool(threads);
        for (const Shape& s : shapes) {
            std::vector<float> a(static_cast<std::size_t>(s.m) * s.k), b(static_cast<std::size_t>(s.n) * s.k),
                c(static_cast<std::size_t>(s.m) * s.n);
            for (auto& v : a) v = u(rng);
            for (auto& v : b) v = u(rng);
            const double flops = 2.0 * s.m * s.n * s.k;
            const int repeats = std::max(1, static_cast<int>(2e8 * threads / flops));
            auto rate = [&](const std::function<void()>& product) {
                const auto start = std::chrono::steady_clock::now();
                for (int r = 0; r < repeats; ++r) product();
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return flops * repeats / seconds / 1e9;
            };
            const auto engine = [&] {
                talvoro::compute::gemmTransposedB(pool, s.m, s.n, s.k, 1.0f, a.data(), s.k, b.data(), s.k, 0.0f,
                                                  c.data(), s.n);
            };
            const auto peer = [&] { openBlasTiles(sgemm, pool, s, a.data(), b.data(), c.data()); };
            engine(); // the first products generate kernels and fault pages in
            if (sgemm) peer();
            if (!described) {
                std::printf("engine: %s\n", talvoro::compute::gemmDescription().c_str());
                described = true;
            }
            std::vector<double> ours, theirs;
            for (int r = 0; r < rounds; ++r) {
                ours.push_back(rate(engine));
                if (sgemm) theirs.push_back(rate(peer));
            }
            if (sgemm)
                std::printf("%2d threads  %-32s engine %7.1f GFLOP/s  OpenBLAS %7.1f GFLOP/s  ratio %.2f\n",
                            pool.threads(), s.name, median(ours), median(theirs), median(ours) / median(theirs));
            else
                std::printf("%2d threads  %-32s engine %7.1f GFLOP/s\n", pool.threads(), s.name, median(ours));
        }
    }
    return 0;
}
