/*
 * Computes a buffer's RMS level over every interleaved sample, capped at 1.
 */
#include "audio/LevelMeter.h"

#include <cmath>

namespace talvoro::LevelMeter {

float rms(const float* samples, std::size_t frameCount, int channelCount)
{
    if (!samples || frameCount == 0 || channelCount <= 0) return 0.0f;
    const std::size_t count = frameCount * static_cast<std::size_t>(channelCount);
    float sum = 0.0f;
    for (std::size_t i = 0; i < count; ++i) sum += samples[i] * samples[i];
    // For the samples 0.6 and 0.8: the sum is 1.0, the mean 0.5, and the level about 0.707.
    float level = std::sqrt(sum / static_cast<float>(count));
    return level > 1.0f ? 1.0f : level;
}

} // namespace talvoro::LevelMeter
