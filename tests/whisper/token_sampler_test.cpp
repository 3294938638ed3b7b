/*
 * Tests chooseToken, which picks an id from logits at a given temperature among the top five and
 * reports its log-probability, together with logSoftmaxNormaliser and compressionRatio.
 * Temperature 0 is greedy; positive temperatures draw with a seeded SamplingRng, so equal seeds
 * repeat the same run. Infinite and NaN logits never get chosen, and when nothing else is left the
 * result is id -1. The normaliser is checked against a double-precision sum over the finite
 * logits.
 */
#include "whisper/CompressionRatio.h"
#include "whisper/TokenSampler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <algorithm>
#include <map>
#include <random>
#include <string>

namespace talvoro::whisper {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// Ids 1 and 3 tie at 2.0 and the lower one wins. The log-probability is 2 − log(e^0.5 + 2e^2 +
// e^1); the -inf entry adds nothing to the normaliser.
TEST(TokenSampler, GreedyTakesTheMostProbableAndTiesGoLow) {
    SamplingRng rng(1);
    std::vector<float> logits = {0.5f, 2.0f, -kInf, 2.0f, 1.0f};
    ChosenToken chosen = chooseToken(logits, 0.0f, 5, rng);
    EXPECT_EQ(chosen.id, 1);
    const double z = std::log(std::exp(0.5) + 2 * std::exp(2.0) + std::exp(1.0));
    EXPECT_NEAR(chosen.logProb, 2.0 - z, 1e-6);
}

TEST(TokenSampler, NothingAllowedChoosesNothing) {
    SamplingRng rng(1);
    std::vector<float> logits = {-kInf, std::numeric_limits<float>::quiet_NaN(), -kInf};
    EXPECT_EQ(chooseToken(logits, 0.0f, 5, rng).id, -1);
    EXPECT_EQ(chooseToken(logits, 0.6f, 5, rng).id, -1);
}

// The top five logits differ by 0.01, which at temperature 0.6 is a gap of about 0.017, so each
// takes about a fifth of the 2000 draws (about 400), well over the 250 bound. Id 0 is -inf and is
// never drawn.
TEST(TokenSampler, SamplingDrawsOnlyFromTheTopFive) {
    // Seven near-equal tokens: at temperature 0.6 each of the top five is
    // drawn sometimes, the sixth and seventh never.
    std::vector<float> logits = {-kInf, 1.00f, 0.99f, 0.98f, 0.97f, 0.96f, 0.95f, 0.94f};
    SamplingRng rng(7);
    std::map<std::int32_t, int> counts;
    for (int i = 0; i < 2000; ++i) {
        ChosenToken chosen = chooseToken(logits, 0.6f, 5, rng);
        ++counts[chosen.id];
        // The log-probability is of the unscaled logits over all allowed tokens.
        const double z = logSoftmaxNormaliser(logits);
        ASSERT_NEAR(chosen.logProb, logits[std::size_t(chosen.id)] - z, 1e-6);
    }
    EXPECT_EQ(counts.size(), 5u);
    for (std::int32_t id = 1; id <= 5; ++id) EXPECT_GT(counts[id], 250) << id;
}

TEST(TokenSampler, LowTemperatureFavoursTheLeaderAndRunsRepeat) {
    std::vector<float> logits = {1.0f, 0.5f, 0.0f};
    auto run = [&](std::uint64_t seed) {
        SamplingRng rng(seed);
        std::vector<std::int32_t> ids;
        for (int i = 0; i < 200; ++i) ids.push_back(chooseToken(logits, 0.2f, 5, rng).id);
        return ids;
    };
    // Equal seeds must give identical 200-token runs, and seeds 3 and 4 must differ somewhere; at
    // temperature 0.2 the second token still shows up at least once.
    EXPECT_EQ(run(3), run(3));
    EXPECT_NE(run(3), run(4));
    auto ids = run(3);
    EXPECT_GT(std::count(ids.begin(), ids.end(), 0), 150);  // p(0) = 1 / (1 + e^-2.5 + e^-5) ~ 0.92
    EXPECT_GT(std::count(ids.begin(), ids.end(), 1), 0);
}

TEST(TokenSampler, NormaliserMatchesADoubleReference) {
    // Vocabulary-sized logits with forbidden tokens, a wide spread and a
    // length that is not a multiple of the vector width.
    std::mt19937 generator(5);
    std::normal_distribution<float> normal(0.0f, 8.0f);
    for (std::size_t size : {51866u, 7u, 1u}) {
        std::vector<float> logits(size);
        for (float& value : logits) value = normal(generator);
        for (std::size_t i = 3; i < size; i += 10) logits[i] = -kInf;
        // The reference subtracts the largest finite logit before exponentiating and ignores the
        // -inf entries set every tenth index from 3; sizes 1 and 7 leave at most index 3
        // forbidden. The tolerance grows with |peak|, e.g. 6e-5 for a peak of 30.
        double peak = -1e300;
        for (float value : logits)
            if (std::isfinite(value)) peak = std::max(peak, double(value));
        double sum = 0.0;
        for (float value : logits)
            if (std::isfinite(value)) sum += std::exp(double(value) - peak);
        EXPECT_NEAR(logSoftmaxNormaliser(logits), peak + std::log(sum), 2e-6 * std::max(1.0, std::abs(peak))) << size;
    }
}

// An empty string gives 0 rather than a division. Forty repeats of one phrase compress well and
// pass 2.4; a varied sentence stays below it.
TEST(CompressionRatio, IsUtf8LengthOverZlibLength) {
    EXPECT_FLOAT_EQ(compressionRatio("hello world"), 11.0f / 19.0f);  // zlib.compress(b"hello world") is 19 bytes
    EXPECT_FLOAT_EQ(compressionRatio(""), 0.0f);
    std::string loop;
    for (int i = 0; i < 40; ++i) loop += " I'm sorry.";
    EXPECT_GT(compressionRatio(loop), 2.4f);
    EXPECT_LT(compressionRatio(" The quick brown fox jumps over the lazy dog near the riverbank."), 2.4f);
}

} // namespace
} // namespace talvoro::whisper
