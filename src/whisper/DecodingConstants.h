#pragma once
// Time bases of the decoding loop: the mel frames it seeks over (the front
// end's) and the timestamp tokens it reads.
#include "whisper/LogMel.h"

namespace talvoro::whisper {

inline constexpr int kFramesPerTimestamp = 2;  // the encoder halves the frame rate
inline constexpr double kSecondsPerFrame = double(kHopLength) / kSampleRate;
inline constexpr double kSecondsPerTimestamp = kFramesPerTimestamp * kSecondsPerFrame;  // 0.02 s

} // namespace talvoro::whisper
