// AVX-512 versions of the kernels the decoder spends its time in: the
// matrix-vector products over F32/F16 weights, widening, and the attention
// of one token over the cached keys and values, and softmax rows. exp and GELU keep their
// AVX2 forms (they are a small share of the time). Compiled with AVX-512
// (see CMakeLists.txt) and used only after a run-time check.
#include "compute/Kernels.h"

#if defined(__x86_64__) && defined(__AVX512F__) && defined(__AVX512BW__) && defined(__AVX512VL__) &&                   \
    defined(__AVX512DQ__) && defined(__F16C__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace talvoro::compute {

namespace {

// The zero-masked forms of conversion and extraction: the plain ones start
// from an undefined register, which GCC 12 reports as uninitialised.
inline __m512 loadF16(const std::uint16_t* p) {
    return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)));
}
inline __m512 loadF32(const float* p) {
    return _mm512_loadu_ps(p);
}
inline __m512 loadF16Tail(const std::uint16_t* p, __mmask16 m) {
    return _mm512_maskz_cvtph_ps(0xFFFF, _mm256_maskz_loadu_epi16(m, p));
}
inline __m512 loadF32Tail(const float* p, __mmask16 m) {
    return _mm512_maskz_loadu_ps(m, p);
}

inline float horizontalSum(__m512 v) {
    const __m256 halves = _mm256_add_ps(_mm512_maskz_extractf32x8_ps(0xFF, v, 0), _mm512_maskz_extractf32x8_ps(0xFF, v, 1));
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(halves), _mm256_extractf128_ps(halves, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

inline __mmask16 tailMask(int count) {
    return static_cast<__mmask16>((1u << count) - 1u);
}

// R rows against one token, four accumulators per row over 64-column
// steps, then 16-column steps into the first, then one masked step: no
// scalar loop is left. The order of the additions is the same for every R,
// so a row's result does not depend on how many tokens were fed at once.
template <int R, typename T, __m512 (*Load)(const T*), __m512 (*LoadTail)(const T*, __mmask16)>
inline void rowDots(const T* const* w, const float* x, int cols, __mmask16 tail, float* out) {
    __m512 a[R][4];
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i)
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k)
            a[i][k] = _mm512_setzero_ps();
    int c = 0;
    for (; c + 64 <= cols; c += 64) {
        if constexpr (R == 1) {
            // One row streams on its own: fetch well ahead of it (the
            // hardware prefetcher alone leaves the memory bus idle between
            // rows).
            constexpr int kAheadBytes = 4096;
            const char* ahead = reinterpret_cast<const char*>(w[0] + c) + kAheadBytes;
#pragma GCC unroll 4
            for (std::size_t b = 0; b < 64 * sizeof(T); b += 64)
                _mm_prefetch(ahead + b, _MM_HINT_T0);
        }
#pragma GCC unroll 4
        for (int k = 0; k < 4; ++k) {
            const __m512 xk = _mm512_loadu_ps(x + c + 16 * k);
#pragma GCC unroll 4
            for (int i = 0; i < R; ++i)
                a[i][k] = _mm512_fmadd_ps(Load(w[i] + c + 16 * k), xk, a[i][k]);
        }
    }
    for (; c + 16 <= cols; c += 16) {
        const __m512 xc = _mm512_loadu_ps(x + c);
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i)
            a[i][0] = _mm512_fmadd_ps(Load(w[i] + c), xc, a[i][0]);
    }
    if (tail) {
        const __m512 xc = _mm512_maskz_loadu_ps(tail, x + c);
#pragma GCC unroll 4
        for (int i = 0; i < R; ++i)
            a[i][1] = _mm512_fmadd_ps(LoadTail(w[i] + c, tail), xc, a[i][1]);
    }
#pragma GCC unroll 4
    for (int i = 0; i < R; ++i)
        out[i] = horizontalSum(_mm512_add_ps(_mm512_add_ps(a[i][0], a[i][1]), _mm512_add_ps(a[i][2], a[i][3])));
}

// One token reads its rows one after another, a single forward stream per
// thread, which the memory system serves at close to its full bandwidth
// (four rows at once were four streams and a third slower). Several tokens
// take four rows at a time, so each token's input is read once per four
// rows.
template <typename T, __m512 (*Load)(const T*), __m512 (*LoadTail)(const T*, __mmask16)>
void rowsKernel(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, bool accumulate,
                int rowBegin, int rowEnd) {
    const int cols = w.cols;
    const __mmask16 tail = tailMask(cols % 16);
    const T* base = static_cast<const T*>(w.data);
    auto store = [&](int t, int r, const float* s, int count) {
        float* yt = y + static_cast<std::size_t>(t) * w.rows + r;
        for (int i = 0; i < count; ++i) {
            const float v = s[i] + (bias ? bias[r + i] : 0.0f);
            yt[i] = accumulate ? yt[i] + v : v;
        }
    };
    int r = rowBegin;
    if (n > 1) {
        for (; r + 4 <= rowEnd; r += 4) {
            const T* rows[4];
            for (int i = 0; i < 4; ++i)
                rows[i] = base + static_cast<std::size_t>(r + i) * cols;
            for (int t = 0; t < n; ++t) {
                float s[4];
                rowDots<4, T, Load, LoadTail>(rows, x + static_cast<std::size_t>(t) * cols, cols, tail, s);
                store(t, r, s, 4);
            }
        }
    }
    for (; r < rowEnd; ++r) {
        const T* row = base + static_cast<std::size_t>(r) * cols;
        for (int t = 0; t < n; ++t) {
            float s;
            rowDots<1, T, Load, LoadTail>(&row, x + static_cast<std::size_t>(t) * cols, cols, tail, &s);
            store(t, r, &s, 1);
        }
    }
}

void matVecRowsAvx512(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, bool accumulate,
                      int rowBegin, int rowEnd) {
    if (w.type == DType::F16)
        rowsKernel<std::uint16_t, loadF16, loadF16Tail>(w, bias, x, n, y, accumulate, rowBegin, rowEnd);
    else
        rowsKernel<float, loadF32, loadF32Tail>(w, bias, x, n, y, accumulate, rowBegin, rowEnd);
}

void widenAvx512(const std::uint16_t* src, float* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 16 <= count; i += 16) _mm512_storeu_ps(dst + i, loadF16(src + i));
    if (i < count) {
        const __mmask16 m = tailMask(static_cast<int>(count - i));
        _mm512_mask_storeu_ps(dst + i, m, loadF16Tail(src + i, m));
    }
}

float dotAvx512(const float* a, const float* b, int n) {
    __m512 s0 = _mm512_setzero_ps(), s1 = _mm512_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
        s1 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i + 16), _mm512_loadu_ps(b + i + 16), s1);
    }
    for (; i + 16 <= n; i += 16) s0 = _mm512_fmadd_ps(_mm512_loadu_ps(a + i), _mm512_loadu_ps(b + i), s0);
    if (i < n) {
        const __mmask16 m = tailMask(n - i);
        s1 = _mm512_fmadd_ps(_mm512_maskz_loadu_ps(m, a + i), _mm512_maskz_loadu_ps(m, b + i), s1);
    }
    return horizontalSum(_mm512_add_ps(s0, s1));
}

void axpyAvx512(float alpha, const float* x, float* y, int n) {
    const __m512 a = _mm512_set1_ps(alpha);
    int i = 0;
    for (; i + 16 <= n; i += 16)
        _mm512_storeu_ps(y + i, _mm512_fmadd_ps(a, _mm512_loadu_ps(x + i), _mm512_loadu_ps(y + i)));
    if (i < n) {
        const __mmask16 m = tailMask(n - i);
        _mm512_mask_storeu_ps(y + i, m,
                              _mm512_fmadd_ps(a, _mm512_maskz_loadu_ps(m, x + i), _mm512_maskz_loadu_ps(m, y + i)));
    }
}

// exp as in the AVX2 set (range reduction, degree-6 polynomial), 16 lanes.
inline __m512 expVector(__m512 x) {
    x = _mm512_maskz_min_ps(0xFFFF, _mm512_maskz_max_ps(0xFFFF, x, _mm512_set1_ps(-87.3f)), _mm512_set1_ps(88.3f));
    const __m512 k = _mm512_maskz_roundscale_ps(0xFFFF, _mm512_mul_ps(x, _mm512_set1_ps(1.44269504088896341f)),
                                                _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    __m512 r = _mm512_fnmadd_ps(k, _mm512_set1_ps(0.693359375f), x);
    r = _mm512_fnmadd_ps(k, _mm512_set1_ps(-2.12194440e-4f), r);
    __m512 p = _mm512_set1_ps(1.9875691500e-4f);
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.3981999507e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(8.3334519073e-3f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(4.1665795894e-2f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(1.6666665459e-1f));
    p = _mm512_fmadd_ps(p, r, _mm512_set1_ps(5.0000001201e-1f));
    p = _mm512_fmadd_ps(p, _mm512_mul_ps(r, r), _mm512_add_ps(r, _mm512_set1_ps(1.0f)));
    const __m512i scale =
        _mm512_maskz_slli_epi32(0xFFFF, _mm512_add_epi32(_mm512_maskz_cvtps_epi32(0xFFFF, k), _mm512_set1_epi32(127)), 23);
    return _mm512_mul_ps(p, _mm512_castsi512_ps(scale));
}

// As in the AVX2 set, the tail as one masked step.
double sumExpAvx512(const float* x, int n, float shift) {
    const __m512 s = _mm512_set1_ps(shift);
    __m512 a = _mm512_setzero_ps(), b = _mm512_setzero_ps();
    int i = 0;
    for (; i + 32 <= n; i += 32) {
        a = _mm512_add_ps(a, expVector(_mm512_sub_ps(_mm512_loadu_ps(x + i), s)));
        b = _mm512_add_ps(b, expVector(_mm512_sub_ps(_mm512_loadu_ps(x + i + 16), s)));
    }
    for (; i < n; i += 16) {
        const __mmask16 m = tailMask(std::min(16, n - i));
        a = _mm512_add_ps(a, _mm512_maskz_mov_ps(m, expVector(_mm512_sub_ps(_mm512_maskz_loadu_ps(m, x + i), s))));
    }
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, _mm512_add_ps(a, b));
    double sum = 0.0;
    for (float lane : lanes)
        sum += lane;
    return sum;
}

// One softmax row as in the AVX2 set, the tail as one masked step.
void softmaxAvx512(float* x, int n) {
    if (n <= 0)
        return;
    const int full = n & ~15;
    const __mmask16 tail = tailMask(n - full);
    const __m512 lowest = _mm512_set1_ps(-INFINITY);
    __m512 lanes = lowest;
    for (int i = 0; i < full; i += 16)
        lanes = _mm512_maskz_max_ps(0xFFFF, lanes, _mm512_loadu_ps(x + i));
    if (tail)
        lanes = _mm512_maskz_max_ps(0xFFFF, lanes, _mm512_mask_loadu_ps(lowest, tail, x + full));
    alignas(64) float lane[16];
    _mm512_store_ps(lane, lanes);
    const float maximum = *std::max_element(lane, lane + 16);
    const __m512 shift = _mm512_set1_ps(maximum);
    __m512d low = _mm512_setzero_pd(), high = _mm512_setzero_pd();
    auto add = [&](__m512 e) {
        low = _mm512_add_pd(low, _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, e, 0)));
        high = _mm512_add_pd(high, _mm512_maskz_cvtps_pd(0xFF, _mm512_maskz_extractf32x8_ps(0xFF, e, 1)));
    };
    for (int i = 0; i < full; i += 16) {
        const __m512 e = expVector(_mm512_sub_ps(_mm512_loadu_ps(x + i), shift));
        _mm512_storeu_ps(x + i, e);
        add(e);
    }
    if (tail) {
        const __m512 e = _mm512_maskz_mov_ps(tail, expVector(_mm512_sub_ps(_mm512_maskz_loadu_ps(tail, x + full), shift)));
        _mm512_mask_storeu_ps(x + full, tail, e);
        add(e);
    }
    alignas(64) double sums[8];
    _mm512_store_pd(sums, _mm512_add_pd(low, high));
    const double sum = ((sums[0] + sums[1]) + (sums[2] + sums[3])) + ((sums[4] + sums[5]) + (sums[6] + sums[7]));
    const __m512 scale = _mm512_set1_ps(static_cast<float>(1.0 / sum));
    for (int i = 0; i < full; i += 16)
        _mm512_storeu_ps(x + i, _mm512_mul_ps(_mm512_loadu_ps(x + i), scale));
    if (tail)
        _mm512_mask_storeu_ps(x + full, tail, _mm512_mul_ps(_mm512_maskz_loadu_ps(tail, x + full), scale));
}

// Scores of single query rows (the decoder's one token): 64 keys per step,
// four FMA chains; other row counts use the AVX2 kernel.
void scoresAvx512(const float* q, int ldq, const float* keysT, int ldk, int rows, int keyCount, int headDim,
                  float scale, float* scores) {
    if (rows != 1) {
        detail::avx2Kernels()->scores(q, ldq, keysT, ldk, rows, keyCount, headDim, scale, scores);
        return;
    }
    const __m512 s = _mm512_set1_ps(scale);
    int j = 0;
    for (; j + 64 <= keyCount; j += 64) {
        __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
        const float* k = keysT + j;
        for (int c = 0; c < headDim; ++c, k += ldk) {
            const __m512 x = _mm512_set1_ps(q[c]);
            a0 = _mm512_fmadd_ps(x, _mm512_loadu_ps(k), a0);
            a1 = _mm512_fmadd_ps(x, _mm512_loadu_ps(k + 16), a1);
            a2 = _mm512_fmadd_ps(x, _mm512_loadu_ps(k + 32), a2);
            a3 = _mm512_fmadd_ps(x, _mm512_loadu_ps(k + 48), a3);
        }
        _mm512_storeu_ps(scores + j, _mm512_mul_ps(a0, s));
        _mm512_storeu_ps(scores + j + 16, _mm512_mul_ps(a1, s));
        _mm512_storeu_ps(scores + j + 32, _mm512_mul_ps(a2, s));
        _mm512_storeu_ps(scores + j + 48, _mm512_mul_ps(a3, s));
    }
    for (; j < keyCount; j += 16) {
        const __mmask16 m = tailMask(std::min(16, keyCount - j));
        __m512 a = _mm512_setzero_ps();
        const float* k = keysT + j;
        for (int c = 0; c < headDim; ++c, k += ldk)
            a = _mm512_fmadd_ps(_mm512_set1_ps(q[c]), _mm512_maskz_loadu_ps(m, k), a);
        _mm512_mask_storeu_ps(scores + j, m, _mm512_mul_ps(a, s));
    }
}

// Weighted values of single rows: a 64-column value row per key in four
// registers; other row counts use the AVX2 kernel.
void weightedValuesAvx512(const float* p, int rows, int keyCount, const float* values, int ldv, int headDim, float* out,
                          int ldo) {
    if (rows != 1) {
        detail::avx2Kernels()->weightedValues(p, rows, keyCount, values, ldv, headDim, out, ldo);
        return;
    }
    int c = 0;
    for (; c + 64 <= headDim; c += 64) {
        __m512 a0 = _mm512_setzero_ps(), a1 = _mm512_setzero_ps(), a2 = _mm512_setzero_ps(), a3 = _mm512_setzero_ps();
        const float* v = values + c;
        for (int j = 0; j < keyCount; ++j, v += ldv) {
            const __m512 x = _mm512_set1_ps(p[j]);
            a0 = _mm512_fmadd_ps(x, _mm512_loadu_ps(v), a0);
            a1 = _mm512_fmadd_ps(x, _mm512_loadu_ps(v + 16), a1);
            a2 = _mm512_fmadd_ps(x, _mm512_loadu_ps(v + 32), a2);
            a3 = _mm512_fmadd_ps(x, _mm512_loadu_ps(v + 48), a3);
        }
        _mm512_storeu_ps(out + c, a0);
        _mm512_storeu_ps(out + c + 16, a1);
        _mm512_storeu_ps(out + c + 32, a2);
        _mm512_storeu_ps(out + c + 48, a3);
    }
    for (; c < headDim; c += 16) {
        const __mmask16 m = tailMask(std::min(16, headDim - c));
        __m512 a = _mm512_setzero_ps();
        const float* v = values + c;
        for (int j = 0; j < keyCount; ++j, v += ldv)
            a = _mm512_fmadd_ps(_mm512_set1_ps(p[j]), _mm512_maskz_loadu_ps(m, v), a);
        _mm512_mask_storeu_ps(out + c, m, a);
    }
}

// max(zero, v) answers v unless zero > v: std::max(v, 0.0f) for NaN and -0.
void biasResidualActivationAvx512(float* y, int rows, int cols, const float* bias, const float* add, bool relu) {
    const __m512 zero = _mm512_setzero_ps();
    for (int r = 0; r < rows; ++r) {
        float* v = y + static_cast<std::size_t>(r) * cols;
        const float* a = add ? add + static_cast<std::size_t>(r) * cols : nullptr;
        for (int c = 0; c < cols; c += 16) {
            const __mmask16 m = cols - c >= 16 ? __mmask16(0xffff) : tailMask(cols - c);
            __m512 value = _mm512_add_ps(_mm512_maskz_loadu_ps(m, v + c), _mm512_maskz_loadu_ps(m, bias + c));
            value = _mm512_add_ps(value, a ? _mm512_maskz_loadu_ps(m, a + c) : zero);
            _mm512_mask_storeu_ps(v + c, m, relu ? _mm512_max_ps(zero, value) : value);
        }
    }
}

} // namespace

const detail::KernelSet* detail::avx512Kernels() {
    const KernelSet* avx2 = avx2Kernels();
    if (!avx2) return nullptr;
    static const KernelSet set{matVecRowsAvx512, widenAvx512, dotAvx512,    axpyAvx512,           avx2->expInPlace,
                               sumExpAvx512,     avx2->gelu,  scoresAvx512, weightedValuesAvx512, softmaxAvx512,
                               biasResidualActivationAvx512};
    return &set;
}

} // namespace talvoro::compute

#else

namespace talvoro::compute {
const detail::KernelSet* detail::avx512Kernels() {
    return nullptr;
}
} // namespace talvoro::compute

#endif
