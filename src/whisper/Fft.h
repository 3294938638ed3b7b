#pragma once
// The discrete Fourier transform of one real frame, for any even length (the
// front end uses 400 samples: 400 = 2 * 4 * 5 * 5 * 2, which no radix-2
// transform fits). A plan is made once and used from many threads.
#include <complex>
#include <span>
#include <vector>

namespace talvoro::whisper {

class RealFft {
public:
    explicit RealFft(int length);   // even length
    int length() const { return length_; }
    int bins() const { return length_ / 2 + 1; }
    // spectrum[k] = sum_n input[n] e^{-2 pi i k n / length}, k = 0 .. length/2.
    // work must hold length/2 values; nothing is allocated.
    void forward(std::span<const double> input, std::span<std::complex<double>> spectrum,
                 std::span<std::complex<double>> work) const;

private:
    void complexFft(const std::complex<double>* in, int stride, std::complex<double>* out, int n,
                    std::size_t factor) const;

    int length_;
    int half_;
    std::vector<int> factors_;                     // of half_, largest radix first
    std::vector<std::complex<double>> twiddles_;   // e^{-2 pi i t / half_}
    std::vector<std::complex<double>> realTwiddles_;  // e^{-2 pi i k / length_}
};

} // namespace talvoro::whisper
