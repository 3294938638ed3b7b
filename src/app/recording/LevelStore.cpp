/*
 * Decays a held meter level over silent time and maps levels to meter fractions.
 */
#include "app/recording/LevelStore.h"

#include <algorithm>
#include <cmath>

namespace talvoro {

float MeterLevel::decayedSince(float value, Clock::duration quiet)
{
    if (value == 0.0f || quiet <= silentAfter) return value;
    // Example: 150 ms of quiet is two 25 ms steps, so 0.5 falls to 0.5 × 0.86² ≈ 0.37.
    const double steps = std::chrono::duration<double>(quiet - silentAfter) / silentStep;
    return static_cast<float>(value * std::pow(0.86, steps));
}

float meterFraction(float level)
{
    if (!(level > 0.0f)) return 0.0f; // also NaN
    return std::min(std::sqrt(level) * 1.8f, 1.0f);
}

} // namespace talvoro
