#pragma once
// The one discrete Fourier transform of the project: real frames of any
// length through FFTW in single precision. The plan is made once per object
// (FFTW's planner is not thread-safe, so planning and destruction take one
// process-wide lock); forward() may then be called from any number of threads
// at once, each with its own buffers.
#include <complex>
#include <span>

namespace talvoro::compute {

class RealFft {
public:
    explicit RealFft(int length);   // length >= 1
    ~RealFft();
    RealFft(const RealFft&) = delete;
    RealFft& operator=(const RealFft&) = delete;

    int length() const { return length_; }
    int bins() const { return length_ / 2 + 1; }
    // spectrum[k] = sum_n input[n] e^{-2 pi i k n / length}, k = 0 .. length/2.
    // input holds length() values, spectrum bins(); nothing is allocated.
    void forward(std::span<const float> input, std::span<std::complex<float>> spectrum) const;

private:
    int length_;
    void* plan_ = nullptr;   // fftwf_plan
};

} // namespace talvoro::compute
