#include "diarization/RealFft.h"

#include <cmath>
#include <numbers>
#include <stdexcept>

namespace talvoro::diarization {

RealFft::RealFft(std::size_t size) : size_(size), half_(size / 2) {
    if (size < 4 || (size & (size - 1)) != 0)
        throw std::invalid_argument("RealFft size must be a power of two >= 4");
    int bits = 0;
    while ((std::size_t{1} << bits) < half_) ++bits;
    bitReversed_.resize(half_);
    for (std::size_t i = 0; i < half_; ++i) {
        std::size_t r = 0;
        for (int b = 0; b < bits; ++b)
            if (i & (std::size_t{1} << b)) r |= std::size_t{1} << (bits - 1 - b);
        bitReversed_[i] = r;
    }
    // Stage by stage (len = 2, 4, ..., half): e^{-2 pi i k / len} for k < len / 2.
    for (std::size_t len = 2; len <= half_; len <<= 1)
        for (std::size_t k = 0; k < len / 2; ++k) {
            const double a = -2.0 * std::numbers::pi * double(k) / double(len);
            twiddles_.emplace_back(float(std::cos(a)), float(std::sin(a)));
        }
    split_.resize(half_ + 1);
    for (std::size_t k = 0; k <= half_; ++k) {
        double a = -2.0 * std::numbers::pi * double(k) / double(size_);
        split_[k] = {float(std::cos(a)), float(std::sin(a))};
    }
}

void RealFft::forward(const float* input, std::complex<float>* output,
                      std::complex<float>* z) const {
    // Pack even/odd samples as one complex sequence of half the length.
    for (std::size_t i = 0; i < half_; ++i)
        z[bitReversed_[i]] = {input[2 * i], input[2 * i + 1]};
    // Butterflies on interleaved floats, with each stage's twiddles stored
    // contiguously (the layout std::complex guarantees).
    float* v = reinterpret_cast<float*>(z);
    const std::complex<float>* stageTwiddles = twiddles_.data();
    for (std::size_t len = 2; len <= half_; len <<= 1) {
        const std::size_t h = len / 2;
        const float* w = reinterpret_cast<const float*>(stageTwiddles);
        for (std::size_t start = 0; start < half_; start += len) {
            float* a = v + 2 * start;
            float* b = a + 2 * h;
            for (std::size_t k = 0; k < h; ++k) {
                const float wr = w[2 * k], wi = w[2 * k + 1];
                const float br = b[2 * k], bi = b[2 * k + 1];
                const float tr = wr * br - wi * bi;
                const float ti = wr * bi + wi * br;
                const float ar = a[2 * k], ai = a[2 * k + 1];
                a[2 * k] = ar + tr;
                a[2 * k + 1] = ai + ti;
                b[2 * k] = ar - tr;
                b[2 * k + 1] = ai - ti;
            }
        }
        stageTwiddles += h;
    }
    // Split the packed transform into the spectrum of the real input
    // (written out in real arithmetic: complex operators call slow helpers
    // that handle infinities).
    for (std::size_t k = 0; k <= half_; ++k) {
        const std::complex<float> a = z[k % half_];
        const std::complex<float> b = z[(half_ - k) % half_];
        const float evenRe = 0.5f * (a.real() + b.real());
        const float evenIm = 0.5f * (a.imag() - b.imag());
        const float oddRe = 0.5f * (a.imag() + b.imag());
        const float oddIm = -0.5f * (a.real() - b.real());
        const std::complex<float> w = split_[k];
        output[k] = {evenRe + w.real() * oddRe - w.imag() * oddIm, evenIm + w.real() * oddIm + w.imag() * oddRe};
    }
}

} // namespace talvoro::diarization
