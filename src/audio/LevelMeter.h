#pragma once
// The loudness of one buffer: root mean square, linear, 0 to 1. Runs on the
// audio threads for every buffer: one pass, no lock, no allocation.
#include <cstddef>

namespace talvoro::LevelMeter {
// samples: frameCount interleaved frames of channelCount samples each.
// 0 for an empty buffer; at most 1 (only out-of-range samples reach it).
float rms(const float* samples, std::size_t frameCount, int channelCount);
} // namespace talvoro::LevelMeter
