/*
 * Plans and runs a real-input DFT of any even length. The constructor factors half the length into
 * radices, trying 4, 2, 3 and 5 before odd numbers from 7, and fills two twiddle tables. forward
 * reads the real samples as half as many complex values and runs the recursive mixed-radix
 * complexFft into the caller's work buffer. It then unpacks the result into length/2 + 1 bins.
 * After construction the plan is only read, and forward allocates nothing.
 */
#include "whisper/Fft.h"

#include <cassert>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace talvoro::whisper {

RealFft::RealFft(int length) : length_(length), half_(length / 2) {
    if (length < 2 || length % 2 != 0)
        throw std::invalid_argument("RealFft needs an even length");
    int n = half_;
    // For 400 samples, half is 200, which factors as 4, 2, 5, 5. 4 divides once, leaving 50; 2
    // divides once, leaving 25; 3 does not divide; 5 divides twice.
    for (int p : {4, 2, 3, 5}) {
        while (n % p == 0) {
            factors_.push_back(p);
            n /= p;
        }
    }
    // Trial division by odd numbers splits any remainder, so a prime remainder becomes a single
    // radix of its own size. complexFft needs every radix to be 16 or less.
    for (int p = 7; n > 1; p += 2) {
        while (n % p == 0) {
            factors_.push_back(p);
            n /= p;
        }
    }
    twiddles_.resize(half_);
    for (int t = 0; t < half_; ++t)
        twiddles_[t] = std::polar(1.0, -2.0 * std::numbers::pi * t / half_);
    // One entry longer than twiddles_, because unpacking uses k up to half_ inclusive.
    realTwiddles_.resize(half_ + 1);
    for (int k = 0; k <= half_; ++k)
        realTwiddles_[k] = std::polar(1.0, -2.0 * std::numbers::pi * k / length_);
}

// Mixed-radix decimation in time: out[0..n) is the DFT of in[0], in[stride], ...
// Sub-transforms of size n/p land side by side in out, then one pass of
// radix-p butterflies combines them.
void RealFft::complexFft(const std::complex<double>* in, int stride, std::complex<double>* out, int n,
                         std::size_t factor) const {
    if (n == 1) {
        out[0] = in[0];
        return;
    }
    const int p = factors_[factor];
    const int m = n / p;
    for (int j = 0; j < p; ++j)
        complexFft(in + j * stride, stride * p, out + j * m, m, factor + 1);
    // The n-th roots are every (half_/n)-th entry of twiddles_. n always divides half_, because it
    // is a product of remaining factors; for example, half 200 and n 50 give step 4.
    const int step = half_ / n;          // twiddle index step for size n
    std::complex<double> t[16];
    std::complex<double> sums[16];
    assert(p <= 16);
    for (int k = 0; k < m; ++k) {
        // The modulo wraps the exponent back into the table. Radices 2 and 4 then take fixed
        // butterflies, and any other radix takes the general sum.
        for (int j = 0; j < p; ++j)
            t[j] = out[j * m + k] * twiddles_[(j * k * step) % half_];
        if (p == 2) {
            out[k] = t[0] + t[1];
            out[k + m] = t[0] - t[1];
            continue;
        }
        if (p == 4) {
            const auto a = t[0] + t[2], b = t[0] - t[2];
            const auto c = t[1] + t[3], d = t[1] - t[3];
            const std::complex<double> dj(d.imag(), -d.real());   // -i * d
            out[k] = a + c;
            out[k + m] = b + dj;
            out[k + 2 * m] = a - c;
            out[k + 3 * m] = b - dj;
            continue;
        }
        // A general radix is a direct p-point DFT, using the p-th roots at multiples of half_/p in
        // twiddles_.
        const int rootStep = half_ / p;
        for (int q = 0; q < p; ++q) {
            std::complex<double> s = t[0];
            for (int j = 1; j < p; ++j)
                s += t[j] * twiddles_[((j * q) % p) * rootStep];
            sums[q] = s;
        }
        for (int q = 0; q < p; ++q)
            out[k + q * m] = sums[q];
    }
}

void RealFft::forward(std::span<const double> input, std::span<std::complex<double>> spectrum,
                      std::span<std::complex<double>> work) const {
    assert(static_cast<int>(input.size()) == length_);
    assert(static_cast<int>(spectrum.size()) >= half_ + 1);
    assert(static_cast<int>(work.size()) >= half_);
    // Pack even samples as real and odd samples as imaginary parts: one
    // complex transform of half the length does the work.
    const auto* packed = reinterpret_cast<const std::complex<double>*>(input.data());
    // work receives the half-length complex DFT Z of z[n] = x[2n] + i x[2n+1].
    complexFft(packed, 1, work.data(), half_, 0);
    const int m = half_;
    // even and odd recover the DFTs of the even and odd samples from Z[k] and conj Z[m-k]. The
    // modulo makes both k=0 and k=m use Z[0], so bin 0 and the last bin come out purely real.
    for (int k = 0; k <= m; ++k) {
        const auto zk = work[k % m];
        const auto zr = std::conj(work[(m - k) % m]);
        const auto even = 0.5 * (zk + zr);
        const auto odd = std::complex<double>(0.0, -0.5) * (zk - zr);
        // X[k] = E[k] + e^{-2 pi i k / length} O[k], the radix-2 step that joins the even and odd
        // halves.
        spectrum[k] = even + realTwiddles_[k] * odd;
    }
}

} // namespace talvoro::whisper
