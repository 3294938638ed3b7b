#pragma once
// The Whisper front end: 16 kHz mono samples to log-mel frames.
//
// The whole file is padded with 30 s of silence and analysed at once
// (periodic Hann window of 400 samples, hop 160, reflect padding at both
// ends, power spectrum, the last frame dropped, Slaney mel filters). The
// log10 values are clamped at their maximum over the whole padded file minus
// 8 and mapped by (x + 4) / 4. The decoding loop slices 3000-frame windows
// [seek, seek + 3000) out of the result.
#include "compute/ThreadPool.h"

#include <span>
#include <stop_token>
#include <vector>

namespace talvoro::whisper {

inline constexpr int kSampleRate = 16000;
inline constexpr int kFftSize = 400;          // 25 ms
inline constexpr int kHopLength = 160;        // 10 ms per frame
inline constexpr int kWindowFrames = 3000;    // one 30-s window
inline constexpr int kWindowSamples = kWindowFrames * kHopLength;

struct MelSpectrogram {
    int melBins = 0;
    int frames = 0;          // all frames, padding included
    int contentFrames = 0;   // frames of real audio: samples / 160
    std::vector<float> data; // melBins rows x frames, row-major

    bool operator==(const MelSpectrogram&) const = default;
};

// Runs on `threads`; thread-safe. When `stop` is triggered the work ends
// within a block of frames and the result is unfinished; the caller tells by
// the token.
MelSpectrogram computeLogMel(std::span<const float> samples16k, int melBins, std::stop_token stop = {},
                             const compute::ThreadPool& threads = *compute::ThreadPool::shared());

// Copies frames [firstFrame, firstFrame + 3000) of every mel row into window
// (melBins rows x 3000, row-major). Every window that starts inside the
// content is complete thanks to the 30 s of padding; a window reaching past
// the last frame throws std::out_of_range.
void copyMelWindow(const MelSpectrogram& mel, int firstFrame, std::span<float> window);

// The window the decoder sees at a seek position: the frames of real audio
// from firstFrame (at most 3000), the rest zero, as the published models were
// run. For a window wholly inside the audio it equals copyMelWindow.
void copyDecodingWindow(const MelSpectrogram& mel, int firstFrame, std::span<float> window);

} // namespace talvoro::whisper
