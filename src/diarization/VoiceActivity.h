#pragma once
// Voice-activity detection on frame loudness. The threshold adapts to the
// recording: it lies between the noise floor (quiet frames) and the speech
// level (loud frames), so it works for digital silence and for noisy rooms.
#include "diarization/DiarizationSettings.h"

#include <cstddef>
#include <vector>

namespace talvoro::diarization {

// A run of frames [begin, end).
struct FrameRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
    bool operator==(const FrameRange&) const = default;
};

// The speech regions of a recording, in time order, from frame loudness.
std::vector<FrameRange> detectSpeech(const std::vector<float>& energyDb,
                                     const DiarizationSettings& settings);

} // namespace talvoro::diarization
