/*
 * Runs twelve independent 8-lane FMA chains on registers only and returns the FLOP count done. The
 * accumulators are summed and one lane stored through a volatile so the loop's results are used.
 */
#include "FmaPeak.h"

#include <immintrin.h>

namespace talvoro::whisper::bench::detail {

// Twelve independent accumulators cover the FMA latency on two ports.
double fmaLoopAvx2(long iterations) {
    // Named accumulators so they stay in registers; twelve independent
    // chains cover the FMA latency on two ports.
    __m256 a0 = _mm256_set1_ps(0.0f), a1 = _mm256_set1_ps(0.0f), a2 = _mm256_set1_ps(0.0f), a3 = _mm256_set1_ps(0.0f),
           a4 = _mm256_set1_ps(0.0f), a5 = _mm256_set1_ps(0.0f), a6 = _mm256_set1_ps(0.0f), a7 = _mm256_set1_ps(0.0f),
           a8 = _mm256_set1_ps(0.0f), a9 = _mm256_set1_ps(0.0f), a10 = _mm256_set1_ps(0.0f), a11 = _mm256_set1_ps(0.0f);
    // With x below 1 each chain a = a·x + y tends to y / (1 − x) = 1, so values stay bounded over
    // any number of iterations.
    const __m256 x = _mm256_set1_ps(0.999f), y = _mm256_set1_ps(0.001f);
    for (long i = 0; i < iterations; ++i) {
        a0 = _mm256_fmadd_ps(a0, x, y);
        a1 = _mm256_fmadd_ps(a1, x, y);
        a2 = _mm256_fmadd_ps(a2, x, y);
        a3 = _mm256_fmadd_ps(a3, x, y);
        a4 = _mm256_fmadd_ps(a4, x, y);
        a5 = _mm256_fmadd_ps(a5, x, y);
        a6 = _mm256_fmadd_ps(a6, x, y);
        a7 = _mm256_fmadd_ps(a7, x, y);
        a8 = _mm256_fmadd_ps(a8, x, y);
        a9 = _mm256_fmadd_ps(a9, x, y);
        a10 = _mm256_fmadd_ps(a10, x, y);
        a11 = _mm256_fmadd_ps(a11, x, y);
    }
    const __m256 sum = _mm256_add_ps(
        _mm256_add_ps(
            _mm256_add_ps(
                _mm256_add_ps(
                    _mm256_add_ps(
                        _mm256_add_ps(
                            _mm256_add_ps(
                                _mm256_add_ps(_mm256_add_ps(_mm256_add_ps(_mm256_add_ps(a0, a1), a2), a3), a4), a5),
                            a6),
                        a7),
                    a8),
                a9),
            a10),
        a11);
    alignas(32) float lanes[8];
    _mm256_store_ps(lanes, sum);
    volatile float sink = lanes[0];
    (void)sink;
    // Each iteration does 12 FMAs of 8 lanes at 2 FLOPs each, 192 FLOPs; 20,000,000 iterations
    // give 3.84e9.
    return 2.0 * 8 * 12 * static_cast<double>(iterations);
}

} // namespace talvoro::whisper::bench::detail
