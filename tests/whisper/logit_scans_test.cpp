// The sixteen-lane passes over logits against the plain loops they replace,
// on lengths around the lane count and values that trip vector code: ties
// (the first index must win), -inf, +inf, NaN, and nothing finite at all.
#include "whisper/LogitScans.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>
#include <vector>

namespace talvoro::whisper {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Peak plainLargestFinite(const std::vector<float>& v) {
    Peak peak{-kInf, -1};
    for (std::size_t i = 0; i < v.size(); ++i)
        if (std::isfinite(v[i]) && (peak.index < 0 || v[i] > peak.value)) peak = {v[i], std::ptrdiff_t(i)};
    return peak;
}

float plainLargestNumber(const std::vector<float>& v) {
    float best = -kInf;
    for (float x : v) best = std::max(best, x);   // std::max keeps best against NaN
    return best;
}

std::size_t plainFirstAbove(const std::vector<float>& v, std::size_t from, float threshold) {
    while (from < v.size() && !(v[from] > threshold)) ++from;
    return from;
}

bool plainAllFinite(const std::vector<float>& v) {
    for (float x : v)
        if (!std::isfinite(x)) return false;
    return true;
}

TEST(LogitScans, AgreeWithThePlainLoops) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int> level(-4, 4);   // few distinct values: many ties
    for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 33u, 51866u}) {
        for (int pattern = 0; pattern < 6; ++pattern) {
            std::vector<float> v(size);
            for (float& x : v) x = float(level(rng));
            if (size > 0) {
                std::uniform_int_distribution<std::size_t> at(0, size - 1);
                if (pattern == 1) v[at(rng)] = -kInf, v[at(rng)] = -kInf;
                if (pattern == 2) v[at(rng)] = kInf;
                if (pattern == 3) v[at(rng)] = kNaN;
                if (pattern == 4) std::fill(v.begin(), v.end(), -kInf);
                if (pattern == 5) v[size - 1] = 9.0f, v[size / 2] = 9.0f;   // a tie for the peak
            }
            const std::string what = "size " + std::to_string(size) + ", pattern " + std::to_string(pattern);
            const Peak expected = plainLargestFinite(v), got = largestFinite(v);
            EXPECT_EQ(got.index, expected.index) << what;
            EXPECT_EQ(got.value, expected.value) << what;
            EXPECT_EQ(largestNumber(v), plainLargestNumber(v)) << what;
            EXPECT_EQ(allFinite(v), plainAllFinite(v)) << what;
            // Thresholds below, at and above the values, from every start
            // near the lane boundaries.
            for (float threshold : {-kInf, -1.0f, 3.0f, 4.0f, 9.0f})
                for (std::size_t from : {std::size_t(0), std::min<std::size_t>(1, size), size / 2,
                                         size > 0 ? size - 1 : 0, size})
                    EXPECT_EQ(firstAbove(v, from, threshold), plainFirstAbove(v, from, threshold))
                        << what << ", from " << from << " above " << threshold;
        }
    }
}

} // namespace
} // namespace talvoro::whisper
