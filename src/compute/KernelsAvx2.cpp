// AVX2 + FMA + F16C versions of the engine's kernels. Compiled with those
// instruction sets (see CMakeLists.txt) and used only after a run-time check.
#include "compute/Kernels.h"

#if defined(__x86_64__) && defined(__AVX2__) && defined(__FMA__) && defined(__F16C__)
#include <immintrin.h>

#include <algorithm>
#include <cmath>

namespace talvoro::compute {

namespace {

// Sums the eight lanes in a fixed order: the high half onto the low half, then lanes 2-3 onto 0-1,
// then lane 1 onto lane 0, so lane 0 ends as ((v0+v4)+(v2+v6))+((v1+v5)+(v3+v7)).
inline float horizontalSum(__m256 v) {
    __m128 s = _mm_add_ps(_mm256_castps256_ps128(v), _mm256_extractf128_ps(v, 1));
    s = _mm_add_ps(s, _mm_movehl_ps(s, s));
    s = _mm_add_ss(s, _mm_movehdup_ps(s));
    return _mm_cvtss_f32(s);
}

// Reads exactly eight halves (16 bytes) and widens them to eight floats, so at least eight values
// must remain at p.
inline __m256 loadF16(const std::uint16_t* p) {
    return _mm256_cvtph_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// Same shape as loadF16 so rowsKernel can take either one as its Load parameter.
inline __m256 loadF32(const float* p) { return _mm256_loadu_ps(p); }

// Four rows against one vector, two accumulators per row to hide the FMA
// latency; the weights stream from memory once per token batch.
template <typename T, __m256 (*Load)(const T*), float (*Scalar)(T)>
void rowsKernel(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, bool accumulate,
                int rowBegin, int rowEnd) {
    // For example, cols 1001 gives cols16 992 and cols8 1000: 62 sixteen-column steps, one
    // eight-column step, then one scalar column.
    const int cols = w.cols;
    const int cols16 = cols & ~15;
    const int cols8 = cols & ~7;
    const T* base = static_cast<const T*>(w.data);
    // Prefetch distance in rows; past the matrix end the hint is harmless.
    constexpr int kAhead = 4;
    // Rows go in blocks of four, then one at a time. The split depends only on rowBegin and
    // rowEnd, never on n, so a token's outputs come from the same additions whatever n is.
    int r = rowBegin;
    for (; r + 4 <= rowEnd; r += 4) {
        const T* w0 = base + static_cast<std::size_t>(r) * cols;
        const T* w1 = w0 + cols;
        const T* w2 = w1 + cols;
        const T* w3 = w2 + cols;
        // Tokens form the inner loop, so the four rows pulled in for token 0 are reread from cache
        // for every later token.
        for (int t = 0; t < n; ++t) {
            // Inputs are packed with a stride of cols floats: token t starts t * cols floats into
            // x.
            const float* xt = x + static_cast<std::size_t>(t) * cols;
            // The a chains take the first eight columns of each 16-column step and the b chains
            // the second eight, giving two independent chains per row.
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
                   a3 = _mm256_setzero_ps();
            __m256 b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(), b2 = _mm256_setzero_ps(),
                   b3 = _mm256_setzero_ps();
            int c = 0;
            for (; c < cols16; c += 16) {
                // Rows are short streams (1.5-2.5 KB): fetch the next block
                // of four rows while this one is summed, or the hardware
                // prefetcher never gets going.
                if (t == 0) {
                    // Only token 0 issues prefetches, because later tokens find these rows already
                    // cached. The address is kAhead rows further on, which is the same columns of
                    // the next block of four rows.
                    _mm_prefetch(reinterpret_cast<const char*>(w0 + c + kAhead * cols), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(w1 + c + kAhead * cols), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(w2 + c + kAhead * cols), _MM_HINT_T0);
                    _mm_prefetch(reinterpret_cast<const char*>(w3 + c + kAhead * cols), _MM_HINT_T0);
                }
                const __m256 xa = _mm256_loadu_ps(xt + c);
                const __m256 xb = _mm256_loadu_ps(xt + c + 8);
                a0 = _mm256_fmadd_ps(Load(w0 + c), xa, a0);
                a1 = _mm256_fmadd_ps(Load(w1 + c), xa, a1);
                a2 = _mm256_fmadd_ps(Load(w2 + c), xa, a2);
                a3 = _mm256_fmadd_ps(Load(w3 + c), xa, a3);
                b0 = _mm256_fmadd_ps(Load(w0 + c + 8), xb, b0);
                b1 = _mm256_fmadd_ps(Load(w1 + c + 8), xb, b1);
                b2 = _mm256_fmadd_ps(Load(w2 + c + 8), xb, b2);
                b3 = _mm256_fmadd_ps(Load(w3 + c + 8), xb, b3);
            }
            // Runs at most once, when cols is a multiple of 16 plus 8 or more. It feeds the a
            // chains only.
            for (; c < cols8; c += 8) {
                const __m256 xa = _mm256_loadu_ps(xt + c);
                a0 = _mm256_fmadd_ps(Load(w0 + c), xa, a0);
                a1 = _mm256_fmadd_ps(Load(w1 + c), xa, a1);
                a2 = _mm256_fmadd_ps(Load(w2 + c), xa, a2);
                a3 = _mm256_fmadd_ps(Load(w3 + c), xa, a3);
            }
            // Each row's two chains are added lane-wise before the horizontal sum. The scalar
            // columns are then added onto that float total.
            float s[4] = {horizontalSum(_mm256_add_ps(a0, b0)), horizontalSum(_mm256_add_ps(a1, b1)),
                          horizontalSum(_mm256_add_ps(a2, b2)), horizontalSum(_mm256_add_ps(a3, b3))};
            // At most seven columns are left here.
            for (; c < cols; ++c) {
                s[0] += Scalar(w0[c]) * xt[c];
                s[1] += Scalar(w1[c]) * xt[c];
                s[2] += Scalar(w2[c]) * xt[c];
                s[3] += Scalar(w3[c]) * xt[c];
            }
            // Token t's output is row t of an [n x w.rows] matrix. Only entries [rowBegin, rowEnd)
            // of that row are written, so threads given disjoint row ranges never write the same
            // element.
            float* yt = y + static_cast<std::size_t>(t) * w.rows + r;
            for (int i = 0; i < 4; ++i) {
                // The bias is added only after the dot product is complete. With accumulate, the
                // finished value is then added onto what y already holds.
                const float v = s[i] + (bias ? bias[r + i] : 0.0f);
                yt[i] = accumulate ? yt[i] + v : v;
            }
        }
    }
    // Up to three rows are left after the four-row blocks. Each gets a single accumulator in
    // eight-column steps, so its additions are grouped differently from a row inside a block.
    for (; r < rowEnd; ++r) {
        const T* w0 = base + static_cast<std::size_t>(r) * cols;
        for (int t = 0; t < n; ++t) {
            const float* xt = x + static_cast<std::size_t>(t) * cols;
            __m256 a0 = _mm256_setzero_ps();
            int c = 0;
            for (; c < cols8; c += 8)
                a0 = _mm256_fmadd_ps(Load(w0 + c), _mm256_loadu_ps(xt + c), a0);
            float s = horizontalSum(a0);
            for (; c < cols; ++c)
                s += Scalar(w0[c]) * xt[c];
            s += bias ? bias[r] : 0.0f;
            float& out = y[static_cast<std::size_t>(t) * w.rows + r];
            out = accumulate ? out + s : s;
        }
    }
}

// Widens one half to float, for the tail columns of F16 weights.
float scalarF16(std::uint16_t h) { return _cvtsh_ss(h); }
float scalarF32(float f) { return f; }

void matVecRowsAvx2(const WeightMatrix& w, const float* bias, const float* x, int n, float* y, bool accumulate,
                    int rowBegin, int rowEnd) {
    // Any type other than F16 is read as F32.
    if (w.type == DType::F16)
        rowsKernel<std::uint16_t, loadF16, scalarF16>(w, bias, x, n, y, accumulate, rowBegin, rowEnd);
    else
        rowsKernel<float, loadF32, scalarF32>(w, bias, x, n, y, accumulate, rowBegin, rowEnd);
}

// Converts eight halves per step, then the rest one by one; count 10 gives one vector step and two
// scalar conversions. Widening half to float is exact, so both paths yield the same values.
void widenAvx2(const std::uint16_t* src, float* dst, std::size_t count) {
    std::size_t i = 0;
    for (; i + 8 <= count; i += 8)
        _mm256_storeu_ps(dst + i, loadF16(src + i));
    for (; i < count; ++i)
        dst[i] = _cvtsh_ss(src[i]);
}

// Two chains of 16 floats per step, then one eight-wide step, then scalar products added after the
// horizontal sum. For example, n 29 runs one 16-step, one 8-step and five scalar products.
float dotAvx2(const float* a, const float* b, int n) {
    __m256 s0 = _mm256_setzero_ps(), s1 = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
        s1 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i + 8), _mm256_loadu_ps(b + i + 8), s1);
    }
    for (; i + 8 <= n; i += 8)
        s0 = _mm256_fmadd_ps(_mm256_loadu_ps(a + i), _mm256_loadu_ps(b + i), s0);
    float s = horizontalSum(_mm256_add_ps(s0, s1));
    for (; i < n; ++i)
        s += a[i] * b[i];
    return s;
}

// Each y[i] depends only on x[i] and y[i]. For example, n 13 gives one vector step of eight and
// five scalar updates.
void axpyAvx2(float alpha, const float* x, float* y, int n) {
    const __m256 a = _mm256_set1_ps(alpha);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(y + i, _mm256_fmadd_ps(a, _mm256_loadu_ps(x + i), _mm256_loadu_ps(y + i)));
    for (; i < n; ++i)
        y[i] += alpha * x[i];
}

// exp by range reduction to [-ln2/2, ln2/2] and a degree-6 polynomial
// (relative error about 2e-7, like the C library's expf).
inline __m256 expVector(__m256 x) {
    // The clamp keeps k inside the float exponent range. At -87.3, times log2 e, k rounds to -126
    // and the biased exponent to 1; at 88.3, k rounds to 127 and the exponent to 254. max_ps
    // returns its second operand when the first is NaN, so NaN becomes -87.3.
    x = _mm256_min_ps(_mm256_max_ps(x, _mm256_set1_ps(-87.3f)), _mm256_set1_ps(88.3f));
    // k is x times log2 e rounded to the nearest integer, so x = k ln2 + r with |r| at most about
    // half of ln2.
    const __m256 k = _mm256_round_ps(_mm256_mul_ps(x, _mm256_set1_ps(1.44269504088896341f)),
                                     _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC);
    // The two constants sum to ln2 (0.693359375 - 0.000212194 ≈ 0.693147). Subtracting the short
    // high part first and the small correction second keeps r accurate when k is large.
    __m256 r = _mm256_fnmadd_ps(k, _mm256_set1_ps(0.693359375f), x);
    r = _mm256_fnmadd_ps(k, _mm256_set1_ps(-2.12194440e-4f), r);
    // Horner's scheme from the highest coefficient; the last step forms 1 + r + r*r*p.
    __m256 p = _mm256_set1_ps(1.9875691500e-4f);
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.3981999507e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(8.3334519073e-3f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(4.1665795894e-2f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(1.6666665459e-1f));
    p = _mm256_fmadd_ps(p, r, _mm256_set1_ps(5.0000001201e-1f));
    p = _mm256_fmadd_ps(p, _mm256_mul_ps(r, r), _mm256_add_ps(r, _mm256_set1_ps(1.0f)));
    // Builds 2^k straight from its bits by shifting k + 127 into the exponent field. For example,
    // k = 3 gives 130 << 23, which is 8.0f.
    const __m256i scale = _mm256_slli_epi32(_mm256_add_epi32(_mm256_cvtps_epi32(k), _mm256_set1_epi32(127)), 23);
    return _mm256_mul_ps(p, _mm256_castsi256_ps(scale));
}

// The tail uses std::exp, unclamped, so tail elements come from the library function rather than
// expVector.
void expAvx2(float* x, int n, float shift) {
    const __m256 s = _mm256_set1_ps(shift);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, expVector(_mm256_sub_ps(_mm256_loadu_ps(x + i), s)));
    for (; i < n; ++i)
        x[i] = std::exp(x[i] - shift);
}

// Two sums keep two exponentials in flight; the tail lanes are filled with
// -inf, which the exponential clamps to e^-87.
double sumExpAvx2(const float* x, int n, float shift) {
    // a and b take alternate blocks of eight. Their lanes reach double only at the very end.
    const __m256 s = _mm256_set1_ps(shift);
    __m256 a = _mm256_setzero_ps(), b = _mm256_setzero_ps();
    int i = 0;
    for (; i + 16 <= n; i += 16) {
        a = _mm256_add_ps(a, expVector(_mm256_sub_ps(_mm256_loadu_ps(x + i), s)));
        b = _mm256_add_ps(b, expVector(_mm256_sub_ps(_mm256_loadu_ps(x + i + 8), s)));
    }
    // After the 16-wide loop fewer than 16 elements remain, so this runs at most twice. For
    // example, n 20 makes one pass with four real values and four -inf padding lanes.
    for (; i < n; i += 8) {
        // Aligned to 32 bytes because _mm256_load_ps is the aligned load.
        alignas(32) float tail[8];
        for (int j = 0; j < 8; ++j)
            tail[j] = i + j < n ? x[i + j] : -INFINITY;
        // A padding lane of -inf minus shift clamps to -87.3 inside expVector and adds about
        // 1.2e-38 to the sum.
        a = _mm256_add_ps(a, expVector(_mm256_sub_ps(_mm256_load_ps(tail), s)));
    }
    // The eight float lanes are widened and added in double one at a time, in lane order.
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, _mm256_add_ps(a, b));
    double sum = 0.0;
    for (float lane : lanes)
        sum += lane;
    return sum;
}

// One row: a vector maximum, then the exponentials summed (in double, in
// eight lanes) as they are stored, then one scaling pass; the serial form's
// double sum of floats was the longest step of the encoder's attention.
void softmaxAvx2(float* x, int n) {
    // An empty or negative length leaves x untouched.
    if (n <= 0)
        return;
    // Starting at -inf keeps the maximum right when n < 8 and the vector loop never runs.
    __m256 lanes = _mm256_set1_ps(-INFINITY);
    int i = 0;
    for (; i + 8 <= n; i += 8)
        lanes = _mm256_max_ps(lanes, _mm256_loadu_ps(x + i));
    alignas(32) float lane[8];
    _mm256_store_ps(lane, lanes);
    // The eight lane maxima are reduced first, then the tail elements are compared one by one.
    float maximum = *std::max_element(lane, lane + 8);
    for (; i < n; ++i)
        maximum = std::max(maximum, x[i]);
    // Subtracting the row maximum makes every exponent argument at most zero, so each exponential
    // is at most 1 and the sum cannot overflow.
    const __m256 shift = _mm256_set1_ps(maximum);
    // Each vector of eight exponentials is split into halves, and each half is widened to four
    // doubles before adding, so the sum is kept in double.
    __m256d low = _mm256_setzero_pd(), high = _mm256_setzero_pd();
    for (i = 0; i + 8 <= n; i += 8) {
        const __m256 e = expVector(_mm256_sub_ps(_mm256_loadu_ps(x + i), shift));
        _mm256_storeu_ps(x + i, e);
        low = _mm256_add_pd(low, _mm256_cvtps_pd(_mm256_castps256_ps128(e)));
        high = _mm256_add_pd(high, _mm256_cvtps_pd(_mm256_extractf128_ps(e, 1)));
    }
    alignas(32) double sums[4];
    _mm256_store_pd(sums, _mm256_add_pd(low, high));
    // The four double lanes are reduced pairwise; the tail is then added serially.
    double sum = (sums[0] + sums[1]) + (sums[2] + sums[3]);
    for (; i < n; ++i) {
        x[i] = std::exp(x[i] - maximum);
        sum += x[i];
    }
    // The reciprocal is taken once in double, rounded to float, and then applied as one multiply
    // per element. For example, a sum of 4.0 scales every value by 0.25.
    const float inverse = static_cast<float>(1.0 / sum);
    const __m256 scale = _mm256_set1_ps(inverse);
    // A separate pass is needed because the sum is known only after every exponential has been
    // stored.
    for (i = 0; i + 8 <= n; i += 8)
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_loadu_ps(x + i), scale));
    for (; i < n; ++i)
        x[i] *= inverse;
}

// GELU with erf from Abramowitz & Stegun 7.1.26 (absolute error below
// 1.5e-7, under float resolution of the result).
void geluAvx2(float* x, int n, const float* bias) {
    const __m256 half = _mm256_set1_ps(0.5f), one = _mm256_set1_ps(1.0f);
    const __m256 invSqrt2 = _mm256_set1_ps(0.70710678118654752f);
    // -0.0f has only the sign bit set, so it serves as the mask for clearing and copying signs.
    const __m256 signMask = _mm256_set1_ps(-0.0f);
    int i = 0;
    for (; i + 8 <= n; i += 8) {
        __m256 v = _mm256_loadu_ps(x + i);
        if (bias)
            v = _mm256_add_ps(v, _mm256_loadu_ps(bias + i));
        // z = v / sqrt(2), the argument of erf in the exact GELU form.
        const __m256 z = _mm256_mul_ps(v, invSqrt2);
        // andnot clears the sign bit to give |z|. The approximation is evaluated for |z|, and the
        // sign is restored afterwards because erf is odd.
        const __m256 az = _mm256_andnot_ps(signMask, z);
        // t = 1 / (1 + 0.3275911 |z|), which lies in (0, 1] for every finite z.
        const __m256 t = _mm256_div_ps(one, _mm256_fmadd_ps(_mm256_set1_ps(0.3275911f), az, one));
        __m256 p = _mm256_set1_ps(1.061405429f);
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-1.453152027f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(1.421413741f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(-0.284496736f));
        p = _mm256_fmadd_ps(p, t, _mm256_set1_ps(0.254829592f));
        // p is t times a degree-four polynomial in t.
        p = _mm256_mul_ps(p, t);
        // e^(-z^2) comes from expVector. For large |z| it clamps at e^-87.3, leaving erf at 1.
        const __m256 e = expVector(_mm256_sub_ps(_mm256_setzero_ps(), _mm256_mul_ps(az, az)));
        // erf(|z|) ≈ 1 - p e.
        __m256 erfAbs = _mm256_fnmadd_ps(p, e, one);
        // ORing z's sign bit back in gives erf(z) = sign(z) erf(|z|).
        const __m256 erf = _mm256_or_ps(erfAbs, _mm256_and_ps(signMask, z));
        _mm256_storeu_ps(x + i, _mm256_mul_ps(_mm256_mul_ps(half, v), _mm256_add_ps(one, erf)));
    }
    // The tail uses std::erf, so these elements are exact rather than approximated.
    for (; i < n; ++i) {
        const float v = bias ? x[i] + bias[i] : x[i];
        x[i] = 0.5f * v * (1.0f + std::erf(v * 0.70710678118654752f));
    }
}

// Scores of four query rows against sixteen keys per step: two key vectors
// loaded, four queries broadcast, eight independent FMA chains.
void scoresAvx2(const float* q, int ldq, const float* keysT, int ldk, int rows, int keyCount, int headDim, float scale,
                float* scores) {
    // For example, 40 keys give 32 keys in vector steps and 8 handled by the scalar loop below.
    const int keys16 = keyCount & ~15;
    const __m256 s = _mm256_set1_ps(scale);
    int r = 0;
    // Four query rows share each pair of key loads, so 16 keys are loaded once per dimension for
    // all four rows.
    for (; r + 4 <= rows; r += 4) {
        const float* q0 = q + static_cast<std::size_t>(r) * ldq;
        const float* q1 = q0 + ldq;
        const float* q2 = q1 + ldq;
        const float* q3 = q2 + ldq;
        // Scores are packed with row stride keyCount, independent of ldq and ldk.
        float* out = scores + static_cast<std::size_t>(r) * keyCount;
        for (int j = 0; j < keys16; j += 16) {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
                   a3 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(),
                   b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
            const float* k = keysT + j;
            // Stepping keysT by ldk moves to the next dimension; keys j to j+15 lie next to each
            // other in that row.
            for (int c = 0; c < headDim; ++c, k += ldk) {
                const __m256 ka = _mm256_loadu_ps(k);
                const __m256 kb = _mm256_loadu_ps(k + 8);
                __m256 x = _mm256_broadcast_ss(q0 + c);
                a0 = _mm256_fmadd_ps(x, ka, a0);
                b0 = _mm256_fmadd_ps(x, kb, b0);
                x = _mm256_broadcast_ss(q1 + c);
                a1 = _mm256_fmadd_ps(x, ka, a1);
                b1 = _mm256_fmadd_ps(x, kb, b1);
                x = _mm256_broadcast_ss(q2 + c);
                a2 = _mm256_fmadd_ps(x, ka, a2);
                b2 = _mm256_fmadd_ps(x, kb, b2);
                x = _mm256_broadcast_ss(q3 + c);
                a3 = _mm256_fmadd_ps(x, ka, a3);
                b3 = _mm256_fmadd_ps(x, kb, b3);
            }
            // The scale is applied once to each finished dot product.
            _mm256_storeu_ps(out + j, _mm256_mul_ps(a0, s));
            _mm256_storeu_ps(out + j + 8, _mm256_mul_ps(b0, s));
            _mm256_storeu_ps(out + keyCount + j, _mm256_mul_ps(a1, s));
            _mm256_storeu_ps(out + keyCount + j + 8, _mm256_mul_ps(b1, s));
            _mm256_storeu_ps(out + 2 * keyCount + j, _mm256_mul_ps(a2, s));
            _mm256_storeu_ps(out + 2 * keyCount + j + 8, _mm256_mul_ps(b2, s));
            _mm256_storeu_ps(out + 3 * keyCount + j, _mm256_mul_ps(a3, s));
            _mm256_storeu_ps(out + 3 * keyCount + j + 8, _mm256_mul_ps(b3, s));
        }
        // The keys past keys16 for these four rows, one dot product at a time, reading keysT down
        // a column.
        for (int i = 0; i < 4; ++i) {
            const float* qi = q0 + static_cast<std::size_t>(i) * ldq;
            for (int j = keys16; j < keyCount; ++j) {
                float sum = 0.0f;
                for (int c = 0; c < headDim; ++c)
                    sum += qi[c] * keysT[static_cast<std::size_t>(c) * ldk + j];
                out[static_cast<std::size_t>(i) * keyCount + j] = sum * scale;
            }
        }
    }
    // Single rows (the decoder's one token): four key vectors per step keep
    // four FMA chains in flight.
    const int keys32 = keyCount & ~31;
    // The rows left after the groups of four; when rows < 4, as for the decoder's single token,
    // that is all of them.
    for (; r < rows; ++r) {
        const float* qr = q + static_cast<std::size_t>(r) * ldq;
        float* out = scores + static_cast<std::size_t>(r) * keyCount;
        int j = 0;
        // 32 keys per step. For example, 40 keys give one step and then 8 scalar keys, since these
        // rows have no 16-key vector path.
        for (; j < keys32; j += 32) {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
                   a3 = _mm256_setzero_ps();
            const float* k = keysT + j;
            for (int c = 0; c < headDim; ++c, k += ldk) {
                const __m256 x = _mm256_broadcast_ss(qr + c);
                a0 = _mm256_fmadd_ps(x, _mm256_loadu_ps(k), a0);
                a1 = _mm256_fmadd_ps(x, _mm256_loadu_ps(k + 8), a1);
                a2 = _mm256_fmadd_ps(x, _mm256_loadu_ps(k + 16), a2);
                a3 = _mm256_fmadd_ps(x, _mm256_loadu_ps(k + 24), a3);
            }
            _mm256_storeu_ps(out + j, _mm256_mul_ps(a0, s));
            _mm256_storeu_ps(out + j + 8, _mm256_mul_ps(a1, s));
            _mm256_storeu_ps(out + j + 16, _mm256_mul_ps(a2, s));
            _mm256_storeu_ps(out + j + 24, _mm256_mul_ps(a3, s));
        }
        for (; j < keyCount; ++j) {
            float sum = 0.0f;
            for (int c = 0; c < headDim; ++c)
                sum += qr[c] * keysT[static_cast<std::size_t>(c) * ldk + j];
            out[j] = sum * scale;
        }
    }
}

// Weighted values of four rows over sixteen value columns per step: two
// value vectors loaded, four probabilities broadcast.
void weightedValuesAvx2(const float* p, int rows, int keyCount, const float* values, int ldv, int headDim, float* out,
                        int ldo) {
    // For headDim 64 every column goes through the vector loop and the scalar tail is empty.
    const int cols16 = headDim & ~15;
    int r = 0;
    // Four probability rows share each pair of value loads. p has row stride keyCount, the layout
    // attentionScores writes.
    for (; r + 4 <= rows; r += 4) {
        const float* p0 = p + static_cast<std::size_t>(r) * keyCount;
        const float* p1 = p0 + keyCount;
        const float* p2 = p1 + keyCount;
        const float* p3 = p2 + keyCount;
        float* o = out + static_cast<std::size_t>(r) * ldo;
        for (int c = 0; c < cols16; c += 16) {
            __m256 a0 = _mm256_setzero_ps(), a1 = _mm256_setzero_ps(), a2 = _mm256_setzero_ps(),
                   a3 = _mm256_setzero_ps(), b0 = _mm256_setzero_ps(), b1 = _mm256_setzero_ps(),
                   b2 = _mm256_setzero_ps(), b3 = _mm256_setzero_ps();
            const float* v = values + c;
            // Key j adds p[r][j] times value row j; value rows are ldv floats apart.
            for (int j = 0; j < keyCount; ++j, v += ldv) {
                const __m256 va = _mm256_loadu_ps(v);
                const __m256 vb = _mm256_loadu_ps(v + 8);
                __m256 x = _mm256_broadcast_ss(p0 + j);
                a0 = _mm256_fmadd_ps(x, va, a0);
                b0 = _mm256_fmadd_ps(x, vb, b0);
                x = _mm256_broadcast_ss(p1 + j);
                a1 = _mm256_fmadd_ps(x, va, a1);
                b1 = _mm256_fmadd_ps(x, vb, b1);
                x = _mm256_broadcast_ss(p2 + j);
                a2 = _mm256_fmadd_ps(x, va, a2);
                b2 = _mm256_fmadd_ps(x, vb, b2);
                x = _mm256_broadcast_ss(p3 + j);
                a3 = _mm256_fmadd_ps(x, va, a3);
                b3 = _mm256_fmadd_ps(x, vb, b3);
            }
            // The results overwrite out (rows ldo apart); nothing is added to what it held.
            _mm256_storeu_ps(o + c, a0);
            _mm256_storeu_ps(o + c + 8, b0);
            _mm256_storeu_ps(o + ldo + c, a1);
            _mm256_storeu_ps(o + ldo + c + 8, b1);
            _mm256_storeu_ps(o + 2 * ldo + c, a2);
            _mm256_storeu_ps(o + 2 * ldo + c + 8, b2);
            _mm256_storeu_ps(o + 3 * ldo + c, a3);
            _mm256_storeu_ps(o + 3 * ldo + c + 8, b3);
        }
        for (int i = 0; i < 4; ++i)
            for (int c = cols16; c < headDim; ++c) {
                float sum = 0.0f;
                for (int j = 0; j < keyCount; ++j)
                    sum += p0[static_cast<std::size_t>(i) * keyCount + j] * values[static_cast<std::size_t>(j) * ldv + c];
                o[static_cast<std::size_t>(i) * ldo + c] = sum;
            }
    }
    // Single rows: a whole 64-column value row per key, eight FMA chains.
    for (; r < rows; ++r) {
        const float* pr = p + static_cast<std::size_t>(r) * keyCount;
        float* o = out + static_cast<std::size_t>(r) * ldo;
        int c = 0;
        // For example, headDim 80 gives one 64-column step, then two 8-column steps, and no scalar
        // columns.
        for (; c + 64 <= headDim; c += 64) {
            // Eight independent FMA chains cover the 64 columns.
            __m256 a[8];
            for (auto& v : a)
                v = _mm256_setzero_ps();
            const float* v = values + c;
            for (int j = 0; j < keyCount; ++j, v += ldv) {
                const __m256 x = _mm256_broadcast_ss(pr + j);
                for (int i = 0; i < 8; ++i)
                    a[i] = _mm256_fmadd_ps(x, _mm256_loadu_ps(v + 8 * i), a[i]);
            }
            for (int i = 0; i < 8; ++i)
                _mm256_storeu_ps(o + c + 8 * i, a[i]);
        }
        for (; c + 8 <= headDim; c += 8) {
            __m256 a = _mm256_setzero_ps();
            const float* v = values + c;
            for (int j = 0; j < keyCount; ++j, v += ldv)
                a = _mm256_fmadd_ps(_mm256_broadcast_ss(pr + j), _mm256_loadu_ps(v), a);
            _mm256_storeu_ps(o + c, a);
        }
        // At most seven columns are left, summed serially.
        for (; c < headDim; ++c) {
            float sum = 0.0f;
            for (int j = 0; j < keyCount; ++j)
                sum += pr[j] * values[static_cast<std::size_t>(j) * ldv + c];
            o[c] = sum;
        }
    }
}

// max(zero, v) answers v unless zero > v: std::max(v, 0.0f) for NaN and -0.
void biasResidualActivationAvx2(float* y, int rows, int cols, const float* bias, const float* add, bool relu) {
    // The one zero vector serves both as the ReLU floor and as the addend when there is no
    // residual.
    const __m256 zero = _mm256_setzero_ps();
    for (int r = 0; r < rows; ++r) {
        float* v = y + static_cast<std::size_t>(r) * cols;
        // The residual shares y's row stride, cols.
        const float* a = add ? add + static_cast<std::size_t>(r) * cols : nullptr;
        int c = 0;
        for (; c + 8 <= cols; c += 8) {
            __m256 value = _mm256_add_ps(_mm256_loadu_ps(v + c), _mm256_loadu_ps(bias + c));
            // Adding zero when add is null matches the scalar + 0.0f, so -0 becomes +0 in both
            // paths.
            value = _mm256_add_ps(value, a ? _mm256_loadu_ps(a + c) : zero);
            _mm256_storeu_ps(v + c, relu ? _mm256_max_ps(zero, value) : value);
        }
        // The same two additions in the same order as the vector lanes, so tail columns give the
        // same bits as vector columns.
        for (; c < cols; ++c) {
            const float value = v[c] + bias[c] + (a ? a[c] : 0.0f);
            v[c] = relu ? std::max(value, 0.0f) : value;
        }
    }
}

// Positional initialisation: the order must follow KernelSet's fields. The AVX-512 set also takes
// expInPlace and gelu from this object, and falls back to its scores and weightedValues for more
// than one row.
const detail::KernelSet kAvx2{matVecRowsAvx2, widenAvx2, dotAvx2,    axpyAvx2,           expAvx2,
                              sumExpAvx2,     geluAvx2,  scoresAvx2, weightedValuesAvx2, softmaxAvx2,
                              biasResidualActivationAvx2};

} // namespace

// avx512Kernels returns null whenever this does, because it borrows kernels from this set.
const detail::KernelSet* detail::avx2Kernels() { return &kAvx2; }

} // namespace talvoro::compute

#else

namespace talvoro::compute {
// Without these instruction sets at build time, this set is absent and callers get null.
const detail::KernelSet* detail::avx2Kernels() { return nullptr; }
} // namespace talvoro::compute

#endif
