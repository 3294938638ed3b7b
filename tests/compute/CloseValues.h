#pragma once
// Comparing computed values with expected ones relative to the largest
// expected magnitude, naming the worst element when they differ.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvoro::compute::test {

// Every value within tolerance * (largest magnitude of expected).
inline ::testing::AssertionResult closeRelative(const std::vector<float>& actual, const std::vector<float>& expected,
                                                double tolerance) {
    if (actual.size() != expected.size())
        return ::testing::AssertionFailure() << "sizes differ: " << actual.size() << " vs " << expected.size();
    double scale = 0.0;
    for (float e : expected)
        scale = std::max(scale, std::abs(static_cast<double>(e)));
    double worst = 0.0;
    std::size_t where = 0;
    for (std::size_t i = 0; i < actual.size(); ++i) {
        const double diff = std::abs(static_cast<double>(actual[i]) - expected[i]);
        if (!(diff <= worst) || std::isnan(diff)) {
            worst = std::isnan(diff) ? INFINITY : diff;
            where = i;
        }
    }
    if (worst <= tolerance * scale)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "largest difference " << worst << " at " << where << " (actual "
                                         << actual[where] << ", expected " << expected[where]
                                         << ") exceeds " << tolerance << " x " << scale;
}

} // namespace talvoro::compute::test
