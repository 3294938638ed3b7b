/*
 * Converts between IEEE half and single floats, holds the scalar versions of the engine's small
 * kernels, and picks once per process which kernel set every call dispatches through: AVX-512 or
 * AVX2 where the processor reports the needed features and the set exists, otherwise the scalar
 * one. The public functions forward to that set. Those given a ThreadPool split rows over it,
 * while layerNorm and biasGelu stay on the calling thread when the work is small. The rows
 * variants touch only the rows they are given, so callers can split rows over threads themselves.
 */
#include "compute/Kernels.h"

#include "compute/ThreadPool.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstring>

namespace talvoro::compute {

// The exponent is rebiased from half (bias 15) to float (bias 127) by adding 112. An all-ones
// exponent stays infinity or NaN with its payload. A subnormal is shifted until its leading bit
// reaches the implicit position. For example, h = 0x0001 shifts ten times, leaving exponent 103
// and mantissa 0, which is 2^-24.
float halfToFloat(std::uint16_t h) {
    const std::uint32_t sign = static_cast<std::uint32_t>(h & 0x8000u) << 16;
    std::uint32_t exponent = (h >> 10) & 0x1fu;
    std::uint32_t mantissa = h & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {   // subnormal: normalise
        exponent = 113;
        while ((mantissa & 0x400u) == 0) {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3ffu) << 13);
    }
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
}

// Rounds to nearest, ties to even, in every range. A carry out of the mantissa in the ++value
// steps moves into the exponent field, which is the correct rounded result.
std::uint16_t floatToHalf(float f) {
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    const std::uint32_t sign = (bits >> 16) & 0x8000u;
    const std::uint32_t absBits = bits & 0x7fffffffu;
    if (absBits >= 0x7f800000u)   // inf or nan
        return static_cast<std::uint16_t>(sign | 0x7c00u | (absBits > 0x7f800000u ? 0x200u : 0));
    if (absBits >= 0x477ff000u)   // rounds to beyond the largest half
        return static_cast<std::uint16_t>(sign | 0x7c00u);
    if (absBits < 0x38800000u) {  // subnormal half or zero
        // Below half of the smallest subnormal the value flushes to a signed zero. At exactly that
        // half, shift is 24, value is 0 and rest equals halfway, so the tie goes to even and also
        // gives zero.
        if (absBits < 0x33000000u)
            return static_cast<std::uint16_t>(sign);
        const std::uint32_t mantissa = (absBits & 0x7fffffu) | 0x800000u;
        const int shift = 126 - static_cast<int>(absBits >> 23);   // 14 .. 24
        std::uint32_t value = mantissa >> shift;
        const std::uint32_t rest = mantissa & ((1u << shift) - 1);
        const std::uint32_t halfway = 1u << (shift - 1);
        if (rest > halfway || (rest == halfway && (value & 1)))
            ++value;
        return static_cast<std::uint16_t>(sign | value);
    }
    std::uint32_t value = ((absBits >> 23) - 112) << 10 | ((absBits >> 13) & 0x3ffu);
    const std::uint32_t rest = absBits & 0x1fffu;
    if (rest > 0x1000u || (rest == 0x1000u && (value & 1)))
        ++value;
    return static_cast<std::uint16_t>(sign | value);
}

namespace {

// x holds n vectors of w.cols values each. y holds n vectors of w.rows values, and only entries
// rowBegin..rowEnd-1 of each are written. With accumulate, the result is added to what y holds.
// F16 weights are widened one element at a time.
void matVecRowsScalar(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, bool accumulate,
                      int rowBegin, int rowEnd) {
    const int cols = w.cols;
    for (int r = rowBegin; r < rowEnd; ++r) {
        for (int t = 0; t < n; ++t) {
            const float* xt = x + static_cast<std::size_t>(t) * cols;
            float sum = 0.0f;
            if (w.type == DType::F16) {
                const auto* row = static_cast<const std::uint16_t*>(w.data) + static_cast<std::size_t>(r) * cols;
                for (int c = 0; c < cols; ++c)
                    sum += halfToFloat(row[c]) * xt[c];
            } else {
                const auto* row = static_cast<const float*>(w.data) + static_cast<std::size_t>(r) * cols;
                for (int c = 0; c < cols; ++c)
                    sum += row[c] * xt[c];
            }
            if (bias)
                sum += bias[r];
            float& out = y[static_cast<std::size_t>(t) * w.rows + r];
            out = accumulate ? out + sum : sum;
        }
    }
}

void widenScalar(const std::uint16_t* src, float* dst, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i)
        dst[i] = halfToFloat(src[i]);
}

float dotScalar(const float* a, const float* b, int n) {
    float sum = 0.0f;
    for (int i = 0; i < n; ++i)
        sum += a[i] * b[i];
    return sum;
}

void axpyScalar(float alpha, const float* x, float* y, int n) {
    for (int i = 0; i < n; ++i)
        y[i] += alpha * x[i];
}

void expScalar(float* x, int n, float shift) {
    for (int i = 0; i < n; ++i)
        x[i] = std::exp(x[i] - shift);
}

// Accumulates in double. Each exponent is clamped from below, so a NaN input adds exp(-87.3)
// rather than making the sum NaN.
double sumExpScalar(const float* x, int n, float shift) {
    double sum = 0.0;
    for (int i = 0; i < n; ++i) {
        const float v = x[i] - shift;
        sum += std::exp(v >= -87.3f ? v : -87.3f);   // NaN compares false
    }
    return sum;
}

// Exact erf form of GELU. When given, bias has n entries and is added before the activation, in
// place.
void geluScalar(float* x, int n, const float* bias) {
    constexpr float kInvSqrt2 = 0.70710678118654752f;
    for (int i = 0; i < n; ++i) {
        const float v = bias ? x[i] + bias[i] : x[i];
        x[i] = 0.5f * v * (1.0f + std::erf(v * kInvSqrt2));
    }
}

// keysT is the keys transposed, one row of ldk per head dimension. scale is applied to each query
// value before the products. scores is written densely, rows x keyCount, and zeroed first.
void scoresScalar(const float* q, int ldq, const float* keysT, int ldk, int rows, int keyCount, int headDim,
                  float scale, float* scores) {
    for (int r = 0; r < rows; ++r) {
        float* s = scores + static_cast<std::size_t>(r) * keyCount;
        std::fill(s, s + keyCount, 0.0f);
        for (int c = 0; c < headDim; ++c) {
            const float qc = q[static_cast<std::size_t>(r) * ldq + c] * scale;
            const float* k = keysT + static_cast<std::size_t>(c) * ldk;
            for (int j = 0; j < keyCount; ++j)
                s[j] += qc * k[j];
        }
    }
}

// p is rows x keyCount, dense. Each output row of headDim values, stride ldo, is the p-weighted
// sum of the value rows, stride ldv, and is zeroed first.
void weightedValuesScalar(const float* p, int rows, int keyCount, const float* values, int ldv, int headDim, float* out,
                          int ldo) {
    for (int r = 0; r < rows; ++r) {
        float* o = out + static_cast<std::size_t>(r) * ldo;
        std::fill(o, o + headDim, 0.0f);
        const float* pr = p + static_cast<std::size_t>(r) * keyCount;
        for (int j = 0; j < keyCount; ++j) {
            const float* v = values + static_cast<std::size_t>(j) * ldv;
            for (int c = 0; c < headDim; ++c)
                o[c] += pr[j] * v[c];
        }
    }
}

// Subtracting the maximum makes the largest exponential exactly 1, so none overflows; the sum is
// taken in double. For example, {1, 1} becomes {1, 1}, which sums to 2 and scales to {0.5, 0.5}.
// An empty row is left alone.
void softmaxScalar(float* x, int n) {
    if (n <= 0)
        return;
    const float maximum = *std::max_element(x, x + n);
    expScalar(x, n, maximum);
    double sum = 0.0;
    for (int c = 0; c < n; ++c)
        sum += x[c];
    const float inverse = static_cast<float>(1.0 / sum);
    for (int c = 0; c < n; ++c)
        x[c] *= inverse;
}

// bias must hold cols values. add is an optional residual of the same shape as y. relu clamps each
// result at zero after both are added.
void biasResidualActivationScalar(float* y, int rows, int cols, const float* bias, const float* add, bool relu) {
    for (int r = 0; r < rows; ++r) {
        float* v = y + static_cast<std::size_t>(r) * cols;
        const float* a = add ? add + static_cast<std::size_t>(r) * cols : nullptr;
        for (int c = 0; c < cols; ++c) {
            const float value = v[c] + bias[c] + (a ? a[c] : 0.0f);
            v[c] = relu ? std::max(value, 0.0f) : value;
        }
    }
}

// Positional initialisation, so the order must follow the members of detail::KernelSet.
const detail::KernelSet kScalar{matVecRowsScalar, widenScalar,  dotScalar,            axpyScalar,   expScalar,
                                sumExpScalar,     geluScalar,   scoresScalar,         weightedValuesScalar,
                                softmaxScalar,    biasResidualActivationScalar};

const detail::KernelSet& active() {
    // Chosen once, on the first call. The AVX sets are used only when their pointer is non-null
    // and the processor reports every listed feature, f16c included. Off x86-64 the scalar set is
    // always used.
    static const detail::KernelSet* chosen = [] {
        const detail::KernelSet* avx2 = detail::avx2Kernels();
        const detail::KernelSet* avx512 = detail::avx512Kernels();
#if defined(__x86_64__)
        __builtin_cpu_init();
        if (avx512 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
            __builtin_cpu_supports("f16c"))
            return avx512;
        if (avx2 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
            __builtin_cpu_supports("f16c"))
            return avx2;
#endif
        return &kScalar;
    }();
    return *chosen;
}

// Below this many multiply-adds a parallel region costs more than it saves.
constexpr long long kMinParallelWork = 1 << 15;

} // namespace

namespace detail {
const KernelSet& scalarKernels() { return kScalar; }
const KernelSet& activeKernels() { return active(); }
} // namespace detail

void matVecRows(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, bool accumulate,
                int rowBegin, int rowEnd) {
    active().matVecRows(w, bias, x, n, y, accumulate, rowBegin, rowEnd);
}

// matVecRows writes rather than accumulates and already adds the bias, so GELU then runs without
// one over each vector's slice rowBegin..rowEnd-1.
void matVecGeluRows(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, int rowBegin,
                    int rowEnd) {
    const auto& k = active();
    k.matVecRows(w, bias, x, n, y, false, rowBegin, rowEnd);
    for (int t = 0; t < n; ++t)
        k.gelu(y + static_cast<std::size_t>(t) * w.rows + rowBegin, rowEnd - rowBegin, nullptr);
}

void biasResidualActivation(float* y, int rows, int cols, const float* bias, const float* add, bool relu) {
    active().biasResidualActivation(y, rows, cols, bias, add, relu);
}

// F32 rows are copied as they are; any other type is read as F16 and widened. dst receives
// rowCount dense rows of w.cols values, with rows split across the pool.
void widenRows(const ThreadPool& pool, const WeightMatrix& w, int firstRow, int rowCount, float* dst) {
    const std::size_t cols = static_cast<std::size_t>(w.cols);
    if (w.type == DType::F32) {
        const float* src = static_cast<const float*>(w.data) + firstRow * cols;
        pool.parallelFor(rowCount, [&](int begin, int end) {
            std::memcpy(dst + begin * cols, src + begin * cols, (end - begin) * cols * sizeof(float));
        });
        return;
    }
    const auto& k = active();
    const auto* src = static_cast<const std::uint16_t*>(w.data) + firstRow * cols;
    pool.parallelFor(rowCount, [&](int begin, int end) {
        k.widen(src + begin * cols, dst + begin * cols, (end - begin) * cols);
    });
}

// Two passes per row: the mean first, then the squared deviations from it, both in double. This
// avoids the cancellation of a one-pass sum of squares. Leftover elements past a multiple of four
// go into the first running sum.
void layerNormRows(const float* in, int rows, int cols, const float* gamma, const float* beta, float* out) {
    constexpr double kEpsilon = 1e-5;
    for (int r = 0; r < rows; ++r) {
        const float* x = in + static_cast<std::size_t>(r) * cols;
        float* y = out + static_cast<std::size_t>(r) * cols;
        // Four running sums each: one chain of dependent double adds
        // would bound the row at one element per add latency.
        double sums[4] = {0.0, 0.0, 0.0, 0.0};
        int c = 0;
        for (; c + 4 <= cols; c += 4)
            for (int i = 0; i < 4; ++i)
                sums[i] += x[c + i];
        for (; c < cols; ++c)
            sums[0] += x[c];
        // The four partial sums are combined pairwise. The result differs in the last bits from a
        // single sequential sum.
        const double mean = ((sums[0] + sums[1]) + (sums[2] + sums[3])) / cols;
        double squares[4] = {0.0, 0.0, 0.0, 0.0};
        for (c = 0; c + 4 <= cols; c += 4)
            for (int i = 0; i < 4; ++i) {
                const double d = x[c + i] - mean;
                squares[i] += d * d;
            }
        for (; c < cols; ++c) {
            const double d = x[c] - mean;
            squares[0] += d * d;
        }
        const double variance = ((squares[0] + squares[1]) + (squares[2] + squares[3])) / cols;
        const float scale = static_cast<float>(1.0 / std::sqrt(variance + kEpsilon));
        const float m = static_cast<float>(mean);
        for (c = 0; c < cols; ++c)
            y[c] = (x[c] - m) * scale * gamma[c] + beta[c];
    }
}

// For example, 10 rows of 512 columns make 5120 multiply-adds, below kMinParallelWork, so all rows
// run on the calling thread.
void layerNorm(const ThreadPool& pool, const float* in, int rows, int cols, const float* gamma, const float* beta, float* out) {
    auto body = [&](int begin, int end) {
        const std::size_t first = static_cast<std::size_t>(begin) * cols;
        layerNormRows(in + first, end - begin, cols, gamma, beta, out + first);
    };
    if (static_cast<long long>(rows) * cols < kMinParallelWork)
        body(0, rows);
    else
        pool.parallelFor(rows, body);
}

void softmaxRow(float* x, int cols) { active().softmax(x, cols); }

// ld is the row stride and cols the entries normalised per row, so rows of a padded matrix can be
// handled.
void softmaxRows(const ThreadPool& pool, float* x, int rows, int cols, int ld) {
    pool.parallelFor(rows, [&](int begin, int end) {
        for (int r = begin; r < end; ++r)
            softmaxRow(x + static_cast<std::size_t>(r) * ld, cols);
    });
}

// With gelu, the kernel adds the bias itself. Without gelu, only the bias is added, and with a
// null bias nothing changes.
void biasGelu(const ThreadPool& pool, float* y, int rows, int cols, const float* bias, bool gelu) {
    const auto& k = active();
    auto body = [&](int begin, int end) {
        for (int r = begin; r < end; ++r) {
            float* row = y + static_cast<std::size_t>(r) * cols;
            if (gelu) {
                k.gelu(row, cols, bias);
            } else if (bias) {
                for (int c = 0; c < cols; ++c)
                    row[c] += bias[c];
            }
        }
    };
    if (static_cast<long long>(rows) * cols < kMinParallelWork)
        body(0, rows);
    else
        pool.parallelFor(rows, body);
}

float dot(const float* a, const float* b, int n) { return active().dot(a, b, n); }

void attentionScores(const float* q, int ldq, const float* keysT, int ldk, int rows, int keyCount, int headDim,
                     float scale, float* scores) {
    active().scores(q, ldq, keysT, ldk, rows, keyCount, headDim, scale, scores);
}

void weightedValues(const float* p, int rows, int keyCount, const float* values, int ldv, int headDim, float* out,
                    int ldo) {
    active().weightedValues(p, rows, keyCount, values, ldv, headDim, out, ldo);
}

// scores must hold rows x keyCount floats. It is overwritten and afterwards holds the softmax
// probabilities that weighted the values.
void attentionRows(const float* q, int ldq, const float* keysT, int ldk, const float* values, int ldv, int rows,
                   int keyCount, int headDim, float scale, float* out, int ldo, float* scores) {
    const auto& k = active();
    k.scores(q, ldq, keysT, ldk, rows, keyCount, headDim, scale, scores);
    for (int r = 0; r < rows; ++r)
        softmaxRow(scores + static_cast<std::size_t>(r) * keyCount, keyCount);
    k.weightedValues(scores, rows, keyCount, values, ldv, headDim, out, ldo);
}

// Replaces each value with exp(value - shift) in place, through the active kernel set.
void exponentials(float* x, int n, float shift) { active().expInPlace(x, n, shift); }
double sumExponentials(const float* x, int n, float shift) { return active().sumExp(x, n, shift); }

void axpy(float alpha, const float* x, float* y, int n) { active().axpy(alpha, x, y, n); }

} // namespace talvoro::compute
