#include "compute/Gemm.h"

#include "compute/Kernels.h"
#include "compute/LargePages.h"
#include "compute/ThreadPool.h"

#include <cblas.h>
#include <dnnl.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace talvoro::compute {

namespace {

// Each tile is one single-threaded product: one set of threads (ours) does
// all the work, instead of a library's own threads spinning beside ours
// between products. A 256 x 256 tile does about 256 multiply-adds per value
// it packs, so the repacking per tile costs little.
constexpr int kGemmTile = 256;

void openBlasTile(bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                  float beta, float* c, int ldc) {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, transB ? CblasTrans : CblasNoTrans, m, n, k, alpha, a, lda, b, ldb,
                beta, c, ldc);
}

void avx512Tile(bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                float beta, float* c, int ldc) {
    // oneDNN parallelises through OpenMP; inside our threads it must run on
    // the calling thread alone, with no OpenMP team of its own. The limit is
    // per thread, so each compute thread sets it once.
    thread_local const bool singleThreaded = [] {
        omp_set_num_threads(1);
        return true;
    }();
    (void)singleThreaded;
    dnnl_sgemm('N', transB ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

auto tileKernel(GemmKernel kernel) { return kernel == GemmKernel::avx512 ? avx512Tile : openBlasTile; }

bool processorHasAvx512() {
#if defined(__x86_64__)
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq");
#else
    return false;
#endif
}

} // namespace

GemmKernel activeGemmKernel() {
    static const GemmKernel chosen = processorHasAvx512() ? GemmKernel::avx512 : GemmKernel::openBlas;
    return chosen;
}

std::string_view gemmKernelName(GemmKernel kernel) {
    return kernel == GemmKernel::avx512 ? "AVX-512 (oneDNN)" : "OpenBLAS";
}

void gemmTransposedB(const ThreadPool& pool, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                     float* c, int ldc) {
    detail::gemmTransposedB(pool, activeGemmKernel(), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemmOnThreadTransposedB(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                             float beta, float* c, int ldc) {
    tileKernel(activeGemmKernel())(true, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemmOnThread(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                  float* c, int ldc) {
    tileKernel(activeGemmKernel())(false, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemmTransposedHalfB(const ThreadPool& pool, int m, int n, int k, float alpha, const float* a, int lda, const std::uint16_t* b, int ldb,
                         float beta, float* c, int ldc) {
    detail::gemmTransposedHalfB(pool, activeGemmKernel(), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

namespace detail {

bool gemmKernelAvailable(GemmKernel kernel) {
    return kernel == GemmKernel::openBlas || processorHasAvx512();
}

TileGrid gemmTileGrid(int m, int n, int threads) {
    // Tiles near kGemmTile on a side, but as many as fill the threads' last
    // round: 18 tiles of 256 on 8 threads leave a quarter of the threads
    // idle for a third of the product. Up to twice as many tiles per side are
    // considered; the grid with the shortest critical path (rounds x tile
    // area) wins, fewer tiles on a tie since each tile repacks its operands.
    const int rows0 = std::max(1, (m + kGemmTile - 1) / kGemmTile);
    const int columns0 = std::max(1, (n + kGemmTile - 1) / kGemmTile);
    threads = std::max(1, threads);
    auto cost = [&](int rows, int columns) {
        const long long rounds = (static_cast<long long>(rows) * columns + threads - 1) / threads;
        return rounds * ((m + rows - 1) / rows) * ((n + columns - 1) / columns);
    };
    TileGrid best{rows0, columns0};
    long long bestCost = cost(rows0, columns0);
    for (int rows = rows0; rows <= std::min(2 * rows0, m); ++rows)
        for (int columns = columns0; columns <= std::min(2 * columns0, n); ++columns) {
            // A gain under 3 % does not pay for the extra packing.
            const long long c = cost(rows, columns);
            if (c * 100 < bestCost * 97) {
                best = {rows, columns};
                bestCost = c;
            }
        }
    return best;
}

void gemmTransposedB(const ThreadPool& pool, GemmKernel kernel, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                     int ldb, float beta, float* c, int ldc) {
    const auto tileProduct = tileKernel(kernel);
    const TileGrid grid = gemmTileGrid(m, n, pool.threads());
    pool.parallelFor(grid.rows * grid.columns, [&](int begin, int end) {
        for (int tile = begin; tile < end; ++tile) {
            const int row = tile / grid.columns, column = tile % grid.columns;
            const int i0 = static_cast<int>(static_cast<long long>(m) * row / grid.rows);
            const int i1 = static_cast<int>(static_cast<long long>(m) * (row + 1) / grid.rows);
            const int j0 = static_cast<int>(static_cast<long long>(n) * column / grid.columns);
            const int j1 = static_cast<int>(static_cast<long long>(n) * (column + 1) / grid.columns);
            if (i0 == i1 || j0 == j1)
                continue;
            tileProduct(true, i1 - i0, j1 - j0, k, alpha, a + static_cast<std::size_t>(i0) * lda, lda,
                        b + static_cast<std::size_t>(j0) * ldb, ldb, beta, c + static_cast<std::size_t>(i0) * ldc + j0,
                        ldc);
        }
    });
}

void gemmTransposedHalfB(const ThreadPool& pool, GemmKernel kernel, int m, int n, int k, float alpha, const float* a, int lda,
                         const std::uint16_t* b, int ldb, float beta, float* c, int ldc) {
    const auto tileProduct = tileKernel(kernel);
    // Bands near kGemmTile wide, as many as fill the threads' last round.
    const int threads = pool.threads();
    int bands = std::max(1, (n + kGemmTile - 1) / kGemmTile);
    bands = std::min(n, (bands + threads - 1) / threads * threads);
    const auto& widen = detail::activeKernels().widen;
    pool.parallelFor(std::max(bands, 1), [&](int begin, int end) {
        // Grows to the widest band times k once per thread, then is reused.
        // Whole large pages: a first window grows it on every thread at
        // once, which on small pages cost thousands of faults.
        thread_local std::vector<float, LargePageAllocator<float>> widened;
        for (int band = begin; band < end; ++band) {
            const int j0 = static_cast<int>(static_cast<long long>(n) * band / bands);
            const int j1 = static_cast<int>(static_cast<long long>(n) * (band + 1) / bands);
            if (j0 == j1)
                continue;
            const std::size_t values = static_cast<std::size_t>(j1 - j0) * k;
            if (widened.size() < values) {
                constexpr std::size_t kPageValues = largePageBytes / sizeof(float);
                std::vector<float, LargePageAllocator<float>> grown((values + kPageValues - 1) / kPageValues *
                                                                    kPageValues);
                widened.swap(grown);
            }
            for (int j = j0; j < j1; ++j)
                widen(b + static_cast<std::size_t>(j) * ldb, widened.data() + static_cast<std::size_t>(j - j0) * k,
                      static_cast<std::size_t>(k));
            tileProduct(true, m, j1 - j0, k, alpha, a, lda, widened.data(), k, beta, c + j0, ldc);
        }
    });
}

} // namespace detail

} // namespace talvoro::compute
