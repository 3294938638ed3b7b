// The real Fourier transform against a plain DFT.
#include "compute/RealFft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <numbers>
#include <random>
#include <vector>

namespace talvoro::compute::test {
namespace {

class FftLength : public ::testing::TestWithParam<int> {};

TEST_P(FftLength, MatchesPlainDft) {
    const int n = GetParam();
    std::mt19937 rng(n);
    std::uniform_real_distribution<float> u(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (auto& v : x)
        v = u(rng);
    const RealFft fft(n);
    std::vector<std::complex<float>> spectrum(n / 2 + 1);
    fft.forward(x, spectrum);
    // Single precision: errors grow like sqrt(n) times the float epsilon.
    const double tolerance = 1e-6 * std::sqrt(double(n)) * 8;
    for (int k = 0; k <= n / 2; ++k) {
        std::complex<double> expected;
        for (int i = 0; i < n; ++i)
            expected += double(x[i]) * std::polar(1.0, -2.0 * std::numbers::pi * k * i / n);
        EXPECT_NEAR(spectrum[k].real(), expected.real(), tolerance) << "bin " << k;
        EXPECT_NEAR(spectrum[k].imag(), expected.imag(), tolerance) << "bin " << k;
    }
}

// 400 and 512 are the front ends'; the others exercise radix 2 alone, radix
// 3, prime factors, odd lengths and a mixed chain.
INSTANTIATE_TEST_SUITE_P(Lengths, FftLength, ::testing::Values(400, 2, 16, 6, 14, 90, 512, 7, 1024));

} // namespace
} // namespace talvoro::compute::test
