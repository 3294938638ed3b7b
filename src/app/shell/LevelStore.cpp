/*
 * Maps a level to the meter's fill: its square root times 1.8, capped at one.
 */
#include "app/shell/LevelStore.h"

#include <algorithm>
#include <cmath>

namespace talvoro {

float meterFraction(float level)
{
    if (!(level > 0.0f)) return 0.0f; // also NaN
    return std::min(std::sqrt(level) * 1.8f, 1.0f);
}

} // namespace talvoro
