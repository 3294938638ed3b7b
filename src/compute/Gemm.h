#pragma once
// The engine's matrix product, C = alpha * A * B^T + beta * C, split into
// tiles on the threads of the pool given. Each tile is one single-threaded
// product of oneDNN's sgemm, which generates its kernels for the processor
// it runs on (AVX-512, AVX2 or older). It starts no threads and keeps no
// large buffers, and a product that finds no memory fails with
// ResourceRefusedError (memory) rather than hang or crash.
#include "compute/ThreadPool.h"

#include <cstdint>
#include <string>

namespace talvoro::compute {

// Whether the processor has AVX-512, where many small products beat the
// engine's own kernels, so some steps (the encoder's attention) take
// products there. Decided once from what the processor reports.
bool productsOnAvx512();
// The library and instruction set the products run on, for benchmarks.
std::string gemmDescription();

// Makes the products' kernels for this processor, once per process, after
// making sure there is room for them: their generation crashes where it
// finds no memory. Products do it themselves when it has not been done, but
// another thread may take the room in between; so work that is about to run
// products on several threads at once calls it first, while it is alone.
// Throws ResourceRefusedError (memory) without room; the next call tries
// again.
void prepareProducts();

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
// How a product of [m x n] is cut into tiles (rows x columns of tiles,
// evenly sized) for this many threads.
struct TileGrid {
    int rows = 1;
    int columns = 1;
};
TileGrid gemmTileGrid(int m, int n, int threads);
} // namespace detail

} // namespace talvoro::compute
