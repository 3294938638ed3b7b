/*
 * Same register-only FMA measurement as the AVX2 version, with 16-lane registers, returning the
 * FLOPs done.
 */
#include "FmaPeak.h"

#include <immintrin.h>

namespace talvoro::whisper::bench::detail {

double fmaLoopAvx512(long iterations) {
    // Named accumulators so they stay in registers; twelve independent
    // chains cover the FMA latency on two ports.
    __m512 a0 = _mm512_set1_ps(0.0f), a1 = _mm512_set1_ps(0.0f), a2 = _mm512_set1_ps(0.0f), a3 = _mm512_set1_ps(0.0f),
           a4 = _mm512_set1_ps(0.0f), a5 = _mm512_set1_ps(0.0f), a6 = _mm512_set1_ps(0.0f), a7 = _mm512_set1_ps(0.0f),
           a8 = _mm512_set1_ps(0.0f), a9 = _mm512_set1_ps(0.0f), a10 = _mm512_set1_ps(0.0f), a11 = _mm512_set1_ps(0.0f);
    const __m512 x = _mm512_set1_ps(0.999f), y = _mm512_set1_ps(0.001f);
    for (long i = 0; i < iterations; ++i) {
        a0 = _mm512_fmadd_ps(a0, x, y);
        a1 = _mm512_fmadd_ps(a1, x, y);
        a2 = _mm512_fmadd_ps(a2, x, y);
        a3 = _mm512_fmadd_ps(a3, x, y);
        a4 = _mm512_fmadd_ps(a4, x, y);
        a5 = _mm512_fmadd_ps(a5, x, y);
        a6 = _mm512_fmadd_ps(a6, x, y);
        a7 = _mm512_fmadd_ps(a7, x, y);
        a8 = _mm512_fmadd_ps(a8, x, y);
        a9 = _mm512_fmadd_ps(a9, x, y);
        a10 = _mm512_fmadd_ps(a10, x, y);
        a11 = _mm512_fmadd_ps(a11, x, y);
    }
    const __m512 sum = _mm512_add_ps(
        _mm512_add_ps(
            _mm512_add_ps(
                _mm512_add_ps(
                    _mm512_add_ps(
                        _mm512_add_ps(
                            _mm512_add_ps(
                                _mm512_add_ps(_mm512_add_ps(_mm512_add_ps(_mm512_add_ps(a0, a1), a2), a3), a4), a5),
                            a6),
                        a7),
                    a8),
                a9),
            a10),
        a11);
    // The aligned 512-bit store needs 64-byte alignment.
    alignas(64) float lanes[16];
    _mm512_store_ps(lanes, sum);
    volatile float sink = lanes[0];
    (void)sink;
    // 12 FMAs × 16 lanes × 2 FLOPs = 384 per iteration; 20,000,000 iterations give 7.68e9.
    return 2.0 * 16 * 12 * static_cast<double>(iterations);
}

} // namespace talvoro::whisper::bench::detail
