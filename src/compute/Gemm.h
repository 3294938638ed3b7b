#pragma once
// The engine's matrix product, C = alpha * A * B^T + beta * C, split into
// tiles on the threads of the pool given. Which single-threaded kernel
// runs a tile is decided once from what the processor reports: AVX-512
// products (oneDNN's sgemm, which dispatches 512-bit FMA kernels on every
// AVX-512 processor) where the processor has AVX-512, OpenBLAS's sgemm
// elsewhere. Both are exact FP32 products; they differ only in summation
// order.
#include "compute/ThreadPool.h"

#include <cstdint>
#include <string_view>

namespace talvoro::compute {

enum class GemmKernel { openBlas, avx512 };

GemmKernel activeGemmKernel();
std::string_view gemmKernelName(GemmKernel kernel);

// Row-major: A is [m x k] (row stride lda), B is [n x k] (ldb), C is
// [m x n] (ldc).
void gemmTransposedB(const ThreadPool& pool, int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                     float* c, int ldc);

// The same product with B stored as F16 ([n x k], row stride ldb in
// halves): each thread widens only the rows of B it multiplies, into a
// buffer of its own, so no F32 copy of B is ever made. The tiles are whole
// column bands of C (all m rows), so each row of B is widened once.
void gemmTransposedHalfB(const ThreadPool& pool, int m, int n, int k, float alpha, const float* a, int lda, const std::uint16_t* b, int ldb,
                         float beta, float* c, int ldc);

// The same products on the calling thread alone, for work that is already
// split over the compute threads. B is [n x k] (TransposedB) or [k x n].
void gemmOnThreadTransposedB(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb,
                             float beta, float* c, int ldc);
void gemmOnThread(int m, int n, int k, float alpha, const float* a, int lda, const float* b, int ldb, float beta,
                  float* c, int ldc);

namespace detail {
// For tests and benchmarks that compare the kernels: whether this
// processor can run one, and the product with that kernel.
bool gemmKernelAvailable(GemmKernel kernel);
void gemmTransposedB(const ThreadPool& pool, GemmKernel kernel, int m, int n, int k, float alpha, const float* a, int lda, const float* b,
                     int ldb, float beta, float* c, int ldc);

// How a product of [m x n] is cut into tiles (rows x columns of tiles,
// evenly sized) for this many threads.
struct TileGrid {
    int rows = 1;
    int columns = 1;
};
TileGrid gemmTileGrid(int m, int n, int threads);
void gemmTransposedHalfB(const ThreadPool& pool, GemmKernel kernel, int m, int n, int k, float alpha, const float* a, int lda,
                         const std::uint16_t* b, int ldb, float beta, float* c, int ldc);
} // namespace detail

} // namespace talvoro::compute
