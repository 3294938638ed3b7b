#include "whisper/Gemm.h"

#include "whisper/ThreadPool.h"

#include <cblas.h>
#include <dnnl.h>
#include <omp.h>

#include <algorithm>
#include <cstddef>

namespace talvoro::whisper {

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

void gemmTransposedB(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                     float* c, int ldc) {
    detail::gemmTransposedB(activeGemmKernel(), m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemmOnThreadTransposedB(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                             float beta, float* c, int ldc) {
    tileKernel(activeGemmKernel())(true, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

void gemmOnThread(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                  float* c, int ldc) {
    tileKernel(activeGemmKernel())(false, m, n, k, alpha, a, lda, b, ldb, beta, c, ldc);
}

namespace detail {

bool gemmKernelAvailable(GemmKernel kernel) {
    return kernel == GemmKernel::openBlas || processorHasAvx512();
}

void gemmTransposedB(GemmKernel kernel, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                     int ldb, float beta, float* c, int ldc) {
    const auto tileProduct = tileKernel(kernel);
    const int rowTiles = (m + kGemmTile - 1) / kGemmTile;
    const int columnTiles = (n + kGemmTile - 1) / kGemmTile;
    parallelFor(rowTiles * columnTiles, [&](int begin, int end) {
        for (int tile = begin; tile < end; ++tile) {
            const int i0 = (tile / columnTiles) * kGemmTile;
            const int j0 = (tile % columnTiles) * kGemmTile;
            tileProduct(true, std::min(kGemmTile, m - i0), std::min(kGemmTile, n - j0), k, alpha,
                        a + static_cast<std::size_t>(i0) * lda, lda, b + static_cast<std::size_t>(j0) * ldb, ldb, beta,
                        c + static_cast<std::size_t>(i0) * ldc + j0, ldc);
        }
    });
}

} // namespace detail

} // namespace talvoro::whisper
