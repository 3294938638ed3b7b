#pragma once
// The engine's own numeric kernels (everything that is not a BLAS matrix
// product): matrix-vector products over F32 or F16 weights for the decoder,
// F16 widening for the encoder's weight scratch, layer norm, softmax, GELU.
// An AVX-512 or AVX2/FMA/F16C version is chosen at run time by what the
// processor has; the scalar version serves everywhere else. Work is split over the compute
// threads of the pool given, by rows; nothing here allocates.
#include "compute/Safetensors.h"
#include "compute/ThreadPool.h"

#include <cstddef>
#include <cstdint>
#include <span>

namespace talvoro::compute {

// A row-major [rows x cols] weight matrix inside the mapped checkpoint (or
// an owned copy), stored as F32 or F16.
struct WeightMatrix {
    const void* data = nullptr;
    DType type = DType::F32;
    int rows = 0;
    int cols = 0;

    std::size_t storedBytes() const {
        return static_cast<std::size_t>(rows) * cols * (type == DType::F16 ? 2 : 4);
    }
};

float halfToFloat(std::uint16_t h);
std::uint16_t floatToHalf(float f);

// Rows [rowBegin, rowEnd) of the product, on the calling thread:
// y[t * w.rows + r] (+)= dot(row r of w, x[t * w.cols ...]) + bias[r] for
// t < n. bias may be null. With accumulate the product is added to y. A
// token's result does not depend on n.
void matVecRows(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, bool accumulate,
                int rowBegin, int rowEnd);

// The same rows with GELU applied (the decoder's fc1), while they are still
// in this thread's cache.
void matVecGeluRows(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, int rowBegin,
                    int rowEnd);

// dst[i] = rows [firstRow, firstRow + rowCount) of w as F32 (parallel).
void widenRows(const ThreadPool& pool, const WeightMatrix& w, int firstRow, int rowCount, float* dst);

// Row-wise layer norm of [rows x cols] (epsilon 1e-5), out may equal in.
void layerNorm(const ThreadPool& pool, const float* in, int rows, int cols, const float* gamma, const float* beta, float* out);
// The same on the calling thread.
void layerNormRows(const float* in, int rows, int cols, const float* gamma, const float* beta, float* out);

// x = softmax(x) over each of rows rows of length cols (stride ld).
void softmaxRows(const ThreadPool& pool, float* x, int rows, int cols, int ld);
// One row, on the calling thread.
void softmaxRow(float* x, int cols);

// y[r][c] = gelu(y[r][c] + bias[c]) with the exact erf form, or just the
// bias when gelu is false (bias may be null then only GELU).
void biasGelu(const ThreadPool& pool, float* y, int rows, int cols, const float* bias, bool gelu);

// y[r][c] = act((y[r][c] + bias[c]) + add[r][c]) for r < rows, c < cols, on
// the calling thread: a convolution's epilogue. add is a residual of y's
// shape, or null for none (then + 0.0f, which turns -0 into +0); act is
// max(v, 0) with relu (NaN and -0 kept as std::max keeps them), else none.
// Every set gives the same bits.
void biasResidualActivation(float* y, int rows, int cols, const float* bias, const float* add, bool relu);

// x = exp(x - shift) on the calling thread.
void exponentials(float* x, int n, float shift);
// The sum of exp(x[i] - shift) on the calling thread, for x[i] <= shift: a
// log-softmax normaliser. -inf and NaN count as e^-87, which no sum over a
// vocabulary notices.
double sumExponentials(const float* x, int n, float shift);
// Dot product on the calling thread.
float dot(const float* a, const float* b, int n);
// y += alpha * x on the calling thread.
void axpy(float alpha, const float* x, float* y, int n);

// Self-attention of one head over a block of query rows, on the calling
// thread: out[r] = softmax(scale * q[r] . keys) values, r < rows. keysT is the
// head's keys transposed ([headDim x keyCount], row stride ldk), so the
// scores are computed by broadcasting queries over consecutive keys.
// scores holds rows * keyCount floats.
void attentionRows(const float* q, int ldq, const float* keysT, int ldk, const float* values, int ldv, int rows,
                   int keyCount, int headDim, float scale, float* out, int ldo, float* scores);

// The two halves of attentionRows on their own, for the decoder:
// scores[r][j] = scale * q[r] . keysT[:, j]; out[r] = sum_j p[r][j] values[j].
void attentionScores(const float* q, int ldq, const float* keysT, int ldk, int rows, int keyCount, int headDim,
                     float scale, float* scores);
void weightedValues(const float* p, int rows, int keyCount, const float* values, int ldv, int headDim, float* out,
                    int ldo);

namespace detail {
// Kernels of one instruction set, on the calling thread.
struct KernelSet {
    void (*matVecRows)(const WeightMatrix& w, const float* bias, const float* x, int n, float* y,
                       bool accumulate, int rowBegin, int rowEnd);
    void (*widen)(const std::uint16_t* src, float* dst, std::size_t count);
    float (*dot)(const float* a, const float* b, int n);
    void (*axpy)(float alpha, const float* x, float* y, int n);
    void (*expInPlace)(float* x, int n, float shift);   // x = exp(x - shift), returns nothing
    double (*sumExp)(const float* x, int n, float shift);
    void (*gelu)(float* x, int n, const float* bias);
    void (*scores)(const float* q, int ldq, const float* keysT, int ldk, int rows, int keyCount, int headDim,
                   float scale, float* scores);
    void (*weightedValues)(const float* p, int rows, int keyCount, const float* values, int ldv, int headDim,
                           float* out, int ldo);
    void (*softmax)(float* x, int n);   // one row in place; the sum in double
    void (*biasResidualActivation)(float* y, int rows, int cols, const float* bias, const float* add, bool relu);
};
const KernelSet& scalarKernels();
const KernelSet* avx2Kernels();     // null when not built in
const KernelSet* avx512Kernels();   // null when not built in
// The set this processor runs.
const KernelSet& activeKernels();
} // namespace detail

} // namespace talvoro::compute
