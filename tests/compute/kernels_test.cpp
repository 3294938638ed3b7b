// The AVX2 and AVX-512 kernels against the scalar ones they replace, on shapes with
// remainders in every blocked dimension (the scalar set is what machines
// without AVX2 run, and the reference comparison only sees the active set).
#include "AddressSpace.h"
#include "CloseValues.h"

#include "compute/Gemm.h"
#include "compute/Kernels.h"
#include "core/ResourceRefusedError.h"

#include <immintrin.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <vector>

namespace talvoro::compute::test {
namespace {

std::vector<float> randomValues(std::size_t n, unsigned seed, float scale = 1.0f) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> normal(0.0f, scale);
    std::vector<float> v(n);
    for (auto& x : v)
        x = normal(rng);
    return v;
}

// Random weights stored both ways, to hand to a kernel as either type.
struct StoredWeights {
    StoredWeights(int rows, int cols, unsigned seed, float scale = 1.0f)
        : rows(rows), cols(cols), values(randomValues(static_cast<std::size_t>(rows) * cols, seed, scale)),
          halves(values.size()) {
        for (std::size_t i = 0; i < values.size(); ++i)
            halves[i] = floatToHalf(values[i]);
    }
    WeightMatrix as(DType type) const {
        return {type == DType::F16 ? static_cast<const void*>(halves.data()) : values.data(), type, rows, cols};
    }
    int rows, cols;
    std::vector<float> values;
    std::vector<std::uint16_t> halves;
};

// Each instruction set is forced in turn, whatever this processor would
// choose, so the AVX2 fallback stays tested on AVX-512 machines.
class KernelSets : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        __builtin_cpu_init();
        const bool avx2 = __builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma") &&
                          __builtin_cpu_supports("f16c");
        if (GetParam() == "AVX2") {
            fast_ = avx2 ? detail::avx2Kernels() : nullptr;
        } else {
            fast_ = avx2 && __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                            __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq")
                        ? detail::avx512Kernels()
                        : nullptr;
        }
        if (!fast_)
            GTEST_SKIP() << "this processor has no " << GetParam();
    }
    const detail::KernelSet& scalar_ = detail::scalarKernels();
    const detail::KernelSet* fast_ = nullptr;
};

TEST_P(KernelSets, MatrixVectorProductsAgreeForBothStorageTypes) {
    for (auto [rows, cols, n] : {std::tuple{7, 67, 1}, std::tuple{16, 64, 3}, std::tuple{33, 200, 2}}) {
        const StoredWeights weights(rows, cols, 1);
        const auto x = randomValues(static_cast<std::size_t>(n) * cols, 2);
        const auto bias = randomValues(rows, 3);
        for (DType type : {DType::F32, DType::F16}) {
            const WeightMatrix w = weights.as(type);
            for (bool accumulate : {false, true}) {
                std::vector<float> a = randomValues(static_cast<std::size_t>(n) * rows, 4), b = a;
                scalar_.matVecRows(w, bias.data(), x.data(), n, a.data(), accumulate, 0, rows);
                fast_->matVecRows(w, bias.data(), x.data(), n, b.data(), accumulate, 0, rows);
                EXPECT_TRUE(closeRelative(b, a, 1e-5)) << rows << "x" << cols << " n=" << n;
            }
        }
    }
}

// A token's logits must not depend on how many tokens were fed with it
// (a prompt fed at once against the same tokens one by one).
TEST_P(KernelSets, ATokensProductIsTheSameFedAloneOrWithOthers) {
    for (auto [rows, cols] : {std::pair{9, 67}, std::pair{13, 1280}, std::pair{6, 200}}) {
        const int n = 5;
        const StoredWeights weights(rows, cols, 6);
        const auto x = randomValues(static_cast<std::size_t>(n) * cols, 7);
        const auto bias = randomValues(rows, 8);
        for (DType type : {DType::F32, DType::F16}) {
            const WeightMatrix w = weights.as(type);
            std::vector<float> together(static_cast<std::size_t>(n) * rows);
            fast_->matVecRows(w, bias.data(), x.data(), n, together.data(), false, 0, rows);
            for (int t = 0; t < n; ++t) {
                std::vector<float> alone(rows);
                fast_->matVecRows(w, bias.data(), x.data() + static_cast<std::size_t>(t) * cols, 1, alone.data(),
                                  false, 0, rows);
                EXPECT_TRUE(std::equal(alone.begin(), alone.end(), together.begin() + t * rows))
                    << rows << "x" << cols << " token " << t;
            }
        }
    }
}

TEST_P(KernelSets, WideningAndHalfConversionAgree) {
    auto values = randomValues(1003, 5, 100.0f);
    values.push_back(0.0f);
    values.push_back(-0.0f);
    values.push_back(1e-6f);     // subnormal half
    values.push_back(70000.0f);  // beyond the largest half
    std::vector<std::uint16_t> halves(values.size());
    for (std::size_t i = 0; i < values.size(); ++i)
        halves[i] = floatToHalf(values[i]);
    std::vector<float> a(values.size()), b(values.size());
    scalar_.widen(halves.data(), a.data(), halves.size());
    fast_->widen(halves.data(), b.data(), halves.size());
    EXPECT_EQ(a, b);
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Our rounding matches the processor's conversion (round to nearest even).
        EXPECT_EQ(halves[i], _cvtss_sh(values[i], 0)) << values[i];
    }
}

TEST_P(KernelSets, ExponentialAndGeluAgree) {
    auto x = randomValues(1029, 6, 4.0f);
    x.push_back(-100.0f);
    x.push_back(0.0f);
    auto a = x, b = x;
    scalar_.expInPlace(a.data(), static_cast<int>(a.size()), 1.5f);
    fast_->expInPlace(b.data(), static_cast<int>(b.size()), 1.5f);
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(b[i], a[i], 1e-6 * std::max(1.0f, a[i])) << "exp at " << x[i];
    const auto bias = randomValues(x.size(), 7);
    a = x;
    b = x;
    scalar_.gelu(a.data(), static_cast<int>(a.size()), bias.data());
    fast_->gelu(b.data(), static_cast<int>(b.size()), bias.data());
    for (std::size_t i = 0; i < a.size(); ++i)
        EXPECT_NEAR(b[i], a[i], 2e-6 * std::max(1.0f, std::abs(a[i]))) << "gelu at " << x[i] + bias[i];
    // Softmax rows with and without a vector tail, the largest value last
    // (past the vector part) and one far below the rest.
    for (int n : {1, 7, 8, 1500, 1503}) {
        a = randomValues(static_cast<std::size_t>(n), 8 + n, 4.0f);
        a.back() = 30.0f;
        a.front() = n > 1 ? -100.0f : a.front();
        b = a;
        scalar_.softmax(a.data(), n);
        fast_->softmax(b.data(), n);
        double total = 0.0;
        for (int i = 0; i < n; ++i) {
            EXPECT_NEAR(b[i], a[i], 1e-6 * std::max(1e-3f, a[i])) << "softmax of " << n << " at " << i;
            total += b[i];
        }
        EXPECT_NEAR(total, 1.0, 1e-5) << "softmax of " << n;
    }
}

TEST_P(KernelSets, SumsOfExponentialsAgree) {
    // Vocabulary-sized and around the vector widths, with forbidden (-inf)
    // and NaN entries counting as nothing and the peak itself as one.
    for (int n : {1, 7, 8, 15, 16, 17, 31, 32, 33, 51866}) {
        auto x = randomValues(static_cast<std::size_t>(n), 11 + n, 3.0f);
        for (auto& v : x)
            v = std::min(v, 9.0f);
        x[0] = 9.0f;
        for (std::size_t i = 1; i < x.size(); i += 3)
            x[i] = i % 2 ? -INFINITY : NAN;
        double expected = 0.0;
        for (float v : x)
            expected += std::isfinite(v) ? std::exp(double(v) - 9.0) : 0.0;
        EXPECT_NEAR(scalar_.sumExp(x.data(), n, 9.0f), expected, 1e-6 * expected) << n << " values";
        EXPECT_NEAR(fast_->sumExp(x.data(), n, 9.0f), expected, 1e-6 * expected) << n << " values";
    }
}

TEST_P(KernelSets, AttentionPiecesAgree) {
    // Rows in fours with a remainder, key counts with a remainder of the
    // 16/32-key steps, head sizes of the real models and odd ones.
    for (auto [rows, keys, headDim] :
         {std::tuple{1, 1500, 64}, std::tuple{6, 37, 64}, std::tuple{5, 100, 24}, std::tuple{1, 45, 72}}) {
        const int ld = headDim + 5;
        const auto q = randomValues(static_cast<std::size_t>(rows) * ld, 8);
        const auto keysT = randomValues(static_cast<std::size_t>(headDim) * (keys + 3), 9);
        const auto values = randomValues(static_cast<std::size_t>(keys) * ld, 10);
        std::vector<float> sa(static_cast<std::size_t>(rows) * keys), sb = sa;
        scalar_.scores(q.data(), ld, keysT.data(), keys + 3, rows, keys, headDim, 0.125f, sa.data());
        fast_->scores(q.data(), ld, keysT.data(), keys + 3, rows, keys, headDim, 0.125f, sb.data());
        EXPECT_TRUE(closeRelative(sb, sa, 1e-5)) << rows << " rows, " << keys << " keys, head " << headDim;
        std::vector<float> oa(static_cast<std::size_t>(rows) * ld, 0.0f), ob = oa;
        scalar_.weightedValues(sa.data(), rows, keys, values.data(), ld, headDim, oa.data(), ld);
        fast_->weightedValues(sa.data(), rows, keys, values.data(), ld, headDim, ob.data(), ld);
        EXPECT_TRUE(closeRelative(ob, oa, 1e-5)) << rows << " rows, " << keys << " keys, head " << headDim;
    }
}

// A convolution's epilogue gives the same bits in every set, so a network
// run through it embeds identically on every processor: -0, NaN and values
// that cancel to zero included, with and without a residual, at widths
// around the vector sizes.
TEST_P(KernelSets, ConvolutionEpiloguesAgreeBitForBit) {
    for (int cols : {1, 7, 8, 15, 16, 17, 32, 33, 256}) {
        const int rows = 3;
        const std::size_t n = static_cast<std::size_t>(rows) * cols;
        auto y = randomValues(n, 20 + cols), add = randomValues(n, 40 + cols);
        auto bias = randomValues(static_cast<std::size_t>(cols), 60 + cols);
        y[0] = -0.0f;
        bias[0] = -0.0f;   // -0 + -0 stays -0 until a residual or + 0.0f
        if (n > 2) y[2] = NAN;
        if (cols > 1) y[1] = -bias[1];
        for (const bool relu : {false, true}) {
            for (const float* residual : std::initializer_list<const float*>{nullptr, add.data()}) {
                auto a = y, b = y;
                scalar_.biasResidualActivation(a.data(), rows, cols, bias.data(), residual, relu);
                fast_->biasResidualActivation(b.data(), rows, cols, bias.data(), residual, relu);
                for (std::size_t i = 0; i < n; ++i) {
                    std::uint32_t bitsA, bitsB;
                    std::memcpy(&bitsA, &a[i], 4);
                    std::memcpy(&bitsB, &b[i], 4);
                    EXPECT_EQ(bitsB, bitsA) << cols << " columns, relu " << relu << ", residual " << (residual != nullptr)
                                            << ", at " << i;
                }
            }
        }
    }
    // The scalar set is the plain formula.
    float v[3] = {-0.0f, -2.0f, NAN};
    const float bias[3] = {-0.0f, 1.0f, 0.0f};
    scalar_.biasResidualActivation(v, 1, 3, bias, nullptr, true);
    EXPECT_FALSE(std::signbit(v[0]));   // (-0 + -0) + 0 is +0
    EXPECT_EQ(v[1], 0.0f);
    EXPECT_TRUE(std::isnan(v[2]));
}

INSTANTIATE_TEST_SUITE_P(InstructionSets, KernelSets, ::testing::Values("AVX2", "AVX-512"),
                         [](const auto& info) { return info.param == "AVX2" ? "AVX2" : "AVX512"; });

// The fused fc1 + GELU rows against the product followed by GELU, computed
// in uneven row ranges as the decoder's threads take them (rows not a
// multiple of the 16-row blocks, several tokens).
TEST(FusedKernels, ProductWithGeluMatchesTheTwoSteps) {
    for (auto [rows, cols, n] : {std::tuple{40, 30, 1}, std::tuple{3072 + 7, 768, 1}, std::tuple{1000, 129, 3}}) {
        const StoredWeights weights(rows, cols, 11, 0.05f);
        const auto x = randomValues(static_cast<std::size_t>(n) * cols, 12);
        const auto bias = randomValues(rows, 13);
        for (DType type : {DType::F32, DType::F16}) {
            const WeightMatrix w = weights.as(type);
            std::vector<float> expected(static_cast<std::size_t>(n) * rows), fused(expected.size(), 7.0f);
            matVecRows(w, bias.data(), x.data(), n, expected.data(), false, 0, rows);
            biasGelu(*ThreadPool::shared(), expected.data(), n, rows, nullptr, true);
            for (int r0 = 0; r0 < rows; r0 += 48)
                matVecGeluRows(w, bias.data(), x.data(), n, fused.data(), r0, std::min(rows, r0 + 48));
            EXPECT_EQ(fused, expected) << rows << "x" << cols << " n=" << n;
        }
    }
}

// The products against a double-precision product, with B as F32 and as
// F16 (widened band by band inside the product): tiles and bands with
// remainders in every dimension, strided operands, accumulation into C, and
// shapes split over more tiles or bands than there are threads.
TEST(GemmKernels, ProductsMatchTheReferenceProduct) {
    std::printf("products: %s\n", gemmDescription().c_str());
    for (bool halfB : {false, true})
        for (auto [m, n, k, beta] : {std::tuple{1, 1, 1, 0.0f}, std::tuple{17, 33, 65, 0.0f},
                                     std::tuple{300, 270, 129, 1.0f}, std::tuple{513, 31, 384, 0.5f},
                                     std::tuple{300, 1100, 96, 1.0f}, std::tuple{5, 3, 513, 0.0f}}) {
            const int lda = k + 3, ldb = k + 5, ldc = n + 2;
            const auto a = randomValues(static_cast<std::size_t>(m) * lda, 21);
            auto b = randomValues(static_cast<std::size_t>(n) * ldb, 22);
            std::vector<std::uint16_t> halves(b.size());
            if (halfB)
                for (std::size_t i = 0; i < b.size(); ++i) {
                    halves[i] = floatToHalf(b[i]);
                    b[i] = halfToFloat(halves[i]);   // the reference multiplies what is stored
                }
            auto c = randomValues(static_cast<std::size_t>(m) * ldc, 23);
            std::vector<float> expected = c;
            for (int i = 0; i < m; ++i)
                for (int j = 0; j < n; ++j) {
                    double sum = 0;
                    for (int p = 0; p < k; ++p)
                        sum += static_cast<double>(a[i * lda + p]) * b[j * ldb + p];
                    expected[i * ldc + j] = static_cast<float>(0.75 * sum + beta * c[i * ldc + j]);
                }
            if (halfB)
                gemmTransposedHalfB(*ThreadPool::shared(), m, n, k, 0.75f, a.data(), lda, halves.data(), ldb, beta,
                                    c.data(), ldc);
            else
                gemmTransposedB(*ThreadPool::shared(), m, n, k, 0.75f, a.data(), lda, b.data(), ldb, beta, c.data(), ldc);
            EXPECT_TRUE(closeRelative(c, expected, 1e-5)) << (halfB ? "F16 " : "F32 ") << m << "x" << n << "x" << k;
        }
}

// The first product of a process, where there is no room for the kernels
// it would generate: memory refused, not a crash inside the library; and
// once there is room, the product is made. Runs in a child process of its
// own, under an address-space limit.
[[noreturn]] void productWithoutRoom() {
    std::vector<float> a(64 * 64, 1.0f), c(64 * 64);
    const rlimit tight{talvoro::test::addressSpaceInUse() + (4u << 20), RLIM_INFINITY};
    if (::setrlimit(RLIMIT_AS, &tight) != 0) std::_Exit(2);
    try {
        gemmOnThreadTransposedB(64, 64, 64, 1.0f, a.data(), 64, a.data(), 64, 0.0f, c.data(), 64);
        std::_Exit(3);
    } catch (const ResourceRefusedError& refused) {
        if (refused.resource() != ResourceRefusedError::Resource::memory) std::_Exit(4);
    }
    const rlimit roomy{RLIM_INFINITY, RLIM_INFINITY};
    ::setrlimit(RLIMIT_AS, &roomy);
    gemmOnThreadTransposedB(64, 64, 64, 1.0f, a.data(), 64, a.data(), 64, 0.0f, c.data(), 64);
    std::_Exit(c[0] == 64.0f ? 0 : 5);
}

TEST(GemmKernels, AFirstProductWithoutRoomIsRefusedMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(productWithoutRoom(), ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace talvoro::compute::test
