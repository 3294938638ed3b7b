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
    twiddles_.resize(half_ / 2 > 0 ? half_ / 2 : 1);
    for (std::size_t k = 0; k < twiddles_.size(); ++k) {
        double a = -2.0 * std::numbers::pi * double(k) / double(half_);
        twiddles_[k] = {float(std::cos(a)), float(std::sin(a))};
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
    for (std::size_t len = 2; len <= half_; len <<= 1) {
        const std::size_t step = half_ / len;
        const std::size_t h = len / 2;
        for (std::size_t start = 0; start < half_; start += len) {
            for (std::size_t k = 0; k < h; ++k) {
                const std::complex<float> w = twiddles_[k * step];
                const std::complex<float> a = z[start + k];
                const std::complex<float> b = z[start + k + h];
                const std::complex<float> t{w.real() * b.real() - w.imag() * b.imag(),
                                            w.real() * b.imag() + w.imag() * b.real()};
                z[start + k] = a + t;
                z[start + k + h] = a - t;
            }
        }
    }
    // Split the packed transform into the spectrum of the real input.
    for (std::size_t k = 0; k <= half_; ++k) {
        const std::complex<float> a = z[k % half_];
        const std::complex<float> b = std::conj(z[(half_ - k) % half_]);
        const std::complex<float> even = 0.5f * (a + b);
        const std::complex<float> odd = std::complex<float>(0.0f, -0.5f) * (a - b);
        const std::complex<float> w = split_[k];
        output[k] = even + std::complex<float>{w.real() * odd.real() - w.imag() * odd.imag(),
                                               w.real() * odd.imag() + w.imag() * odd.real()};
    }
}

} // namespace talvoro::diarization
