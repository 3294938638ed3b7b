#pragma once
// A small real-input FFT for the feature front end: one radix-2 complex
// transform of half the length plus the usual split step. Plans are immutable
// after construction, so one plan serves any number of threads.
#include <complex>
#include <cstddef>
#include <vector>

namespace talvoro::diarization {

class RealFft {
public:
    // size must be a power of two, at least 4.
    explicit RealFft(std::size_t size);

    std::size_t size() const { return size_; }

    // Transforms size() real samples into size()/2 + 1 complex bins.
    // scratch must hold size()/2 complex values; it is overwritten.
    void forward(const float* input, std::complex<float>* output,
                 std::complex<float>* scratch) const;

private:
    std::size_t size_;
    std::size_t half_;
    std::vector<std::size_t> bitReversed_;      // permutation of the half-size transform
    std::vector<std::complex<float>> twiddles_; // per stage of the half-size transform
    std::vector<std::complex<float>> split_;    // e^{-2 pi i k / size} for k <= half
};

} // namespace talvoro::diarization
