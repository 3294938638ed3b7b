#pragma once
// Cutting a decoded window into timed segments, and how far the next window
// starts.
#include "whisper/RecognizedSegment.h"
#include "whisper/Tokenizer.h"

#include <cstdint>
#include <span>
#include <vector>

namespace talvoro::whisper {

struct WindowSegments {
    std::vector<RecognizedSegment> segments;
    int seekAdvance = 0;  // mel frames

    bool operator==(const WindowSegments&) const = default;
};

// tokens: a pass's tokens (end-of-text excluded); seek: the window's first
// mel frame; windowFrames: the frames of audio the window covers.
// Segments are the runs between consecutive timestamp pairs. A window that
// ends in a single timestamp (or has no pair at all) advances by windowFrames,
// otherwise by its last timestamp.
WindowSegments segmentWindow(std::span<const std::int32_t> tokens, const Tokenizer& tokenizer, int seek,
                             int windowFrames);

} // namespace talvoro::whisper
