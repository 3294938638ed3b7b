#include "compute/Gemm.h"

#include "compute/AddressRoom.h"
#include "compute/Kernels.h"
#include "compute/LargePages.h"
#include "compute/ThreadPool.h"

#include "core/ResourceRefusedError.h"

#include <dnnl.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvoro::compute {

namespace {

// Each tile is one single-threaded product: one set of threads (ours) does
// all the work, instead of a library's own threads spinning beside ours
// between products. A 256 x 256 tile does about 256 multiply-adds per value
// it packs, so the repacking per tile costs little.
constexpr int kGemmTile = 256;

[[noreturn]] void productFailed(dnnl_status_t status) {
    if (status == dnnl_out_of_memory)
        throw ResourceRefusedError(ResourceRefusedError::Resource::memory, ENOMEM);
    throw std::runtime_error("a matrix product failed (oneDNN status " + std::to_string(static_cast<int>(status)) + ")");
}

void product(char transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
             float beta, float* c, int ldc) {
    // oneDNN parallelises through OpenMP; inside our threads it must run on
    // the calling thread alone, with no OpenMP team of its own. The limit is
    // per thread, so each compute thread sets it once.
    thread_local const bool singleThreaded = [] {
        omp_set_num_threads(1);
        return true;
    }();
    (void)singleThreaded;
    if (const dnnl_status_t status = dnnl_sgemm('N', transB, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
        status != dnnl_success)
        productFailed(status);
}

void tileProduct(bool transB, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                 float beta, float* c, int ldc) {
    prepareProducts();
    product(transB ? 'T' : 'N', m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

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

// oneDNN generates its kernels for this processor as it first meets each
// kind of product (a general one, one row or column, few columns): 6 to 18
// MB of them, in 20 to 50 ms. Here room is looked for first, well above what
// the generation takes, and while the room is there one product of each kind
// is made, after which no product of any shape generates another kernel.
// (Products that find no memory after that fail cleanly.)
void prepareProducts() {
    static std::atomic<bool> prepared{false};
    static std::mutex preparing;
    if (prepared.load(std::memory_order_acquire))
        return;
    std::lock_guard lock(preparing);
    if (prepared.load(std::memory_order_relaxed))
        return;
    requireAddressRoom(128u << 20);
    struct Kind {
        int m, n, k;
    };
    constexpr Kind kinds[] = {{64, 64, 64}, {1, 64, 64}, {64, 1, 64}, {1, 1, 64}, {2, 2, 2}, {10, 32, 288}, {16, 256, 64}};
    std::vector<float> a(256 * 288, 0.0f), c(256 * 64);
    for (char transB : {'T', 'N'})
        for (const Kind& kind : kinds)
            for (float beta : {0.0f, 1.0f})
                product(transB, kind.m, kind.n, kind.k, 1.0f, a.data(), kind.k, a.data(), transB == 'T' ? kind.k : kind.n,
                        beta, c.data(), kind.n);
    prepared.store(true, std::memory_order_release);
}

bool productsOnAvx512() {
    static const bool avx512 = processorHasAvx512();
    return avx512;
}

std::string gemmDescription() {
    const char* isa = "older than AVX2";
    switch (dnnl_get_effective_cpu_isa()) {
    case dnnl_cpu_isa_avx2:
    case dnnl_cpu_isa_avx2_vnni:
        isa = "AVX2";
        break;
    case dnnl_cpu_isa_avx512_core:
    case dnnl_cpu_isa_avx512_core_vnni:
    case dnnl_cpu_isa_avx512_core_bf16:
    case dnnl_cpu_isa_avx512_core_amx:
        isa = "AVX-512";
        break;
    default:
        break;
    }
    return std::string("oneDNN, ") + isa;
}

void gemmOnThreadTransposedB(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                             float beta, float* c, int ldc) {
    tileProduct(true, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemmOnThread(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                  float* c, int ldc) {
    tileProduct(false, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

namespace detail {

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

} // namespace detail

void gemmTransposedB(const ThreadPool& pool, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                     int ldb, float beta, float* c, int ldc) {
    const detail::TileGrid grid = detail::gemmTileGrid(m, n, pool.threads());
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

void gemmTransposedHalfB(const ThreadPool& pool, int m, int n, int k, float alpha, const float* a, int lda,
                         const std::uint16_t* b, int ldb, float beta, float* c, int ldc) {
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

} // namespace talvoro::compute
