// The real Fourier transform against a plain DFT, and its plans where the
// address space has no room.
#include "AddressSpace.h"

#include "compute/RealFft.h"
#include "core/ResourceRefusedError.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdlib>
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

// The sum of `length` ones, from a transform of that length made here.
float transformOfOnes(int length) {
    const RealFft fft(length);
    const std::vector<float> ones(static_cast<std::size_t>(length), 1.0f);
    std::vector<std::complex<float>> spectrum(static_cast<std::size_t>(fft.bins()));
    fft.forward(ones, spectrum);
    return spectrum[0].real();
}

// Where the address space has no room for FFTW's planner (which would end
// the process): a length planned before still transforms, as its plan is
// kept; a new length is memory refused; and once there is room, it is
// planned. Runs in a child process of its own, under an address-space limit.
[[noreturn]] void plansWithoutRoom() {
    prepareTransforms({400});
    const rlimit tight{talvoro::test::addressSpaceInUse() + (4u << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
    try {
        if (transformOfOnes(400) != 400.0f) std::_Exit(3);
    } catch (...) {
        std::_Exit(4);
    }
    try {
        transformOfOnes(401);
        std::_Exit(5);
    } catch (const ResourceRefusedError& refused) {
        if (refused.resource() != ResourceRefusedError::Resource::memory) std::_Exit(6);
    }
    const rlimit roomy{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &roomy);
    std::_Exit(transformOfOnes(401) == 401.0f ? 0 : 7);
}

TEST(FftPlans, WithoutRoomAKeptPlanServesAndANewLengthIsRefusedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(plansWithoutRoom(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace talvoro::compute::test
