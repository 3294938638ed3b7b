#pragma once
// Time bases of the decoding loop: the mel frames it seeks over and the
// timestamp tokens it reads.
namespace talvoro::whisper::decoding {

inline constexpr int kSampleRate = 16000;         // Hz, the model's input rate
inline constexpr int kHopLength = 160;            // samples per mel frame (10 ms)
inline constexpr int kWindowFrames = 3000;        // mel frames per 30-s window
inline constexpr int kFramesPerTimestamp = 2;     // the encoder halves the frame rate
inline constexpr double kSecondsPerFrame = double(kHopLength) / kSampleRate;
inline constexpr double kSecondsPerTimestamp = kFramesPerTimestamp * kSecondsPerFrame;  // 0.02 s

} // namespace talvoro::whisper::decoding
