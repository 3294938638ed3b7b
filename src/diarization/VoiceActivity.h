#pragma once
// Voice-activity detection on frame loudness. The threshold adapts to the
// recording: it lies between the noise floor (quiet frames) and the speech
// level (loud frames), so it works for digital silence and for noisy rooms.
#include "diarization/DiarizationSettings.h"
#include "diarization/LevelHistogram.h"

#include <cstddef>
#include <optional>

namespace talvoro::diarization {

// A run of frames [begin, end).
struct FrameRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    std::size_t length() const { return end - begin; }
    bool operator==(const FrameRange&) const = default;
};

// The level a frame must exceed to count as speech, from the levels of every
// frame of the recording; none when the recording never rises clearly above
// its floor (no speech at all).
std::optional<float> speechThreshold(const LevelHistogram& levels, const DiarizationSettings& settings);

} // namespace talvoro::diarization
