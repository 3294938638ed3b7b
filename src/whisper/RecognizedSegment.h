#pragma once
// One timed piece of text as the recognizer gives it: seconds from the start
// of the audio as 32-bit floats, the text decoded from the segment's tokens.
#include <string>

namespace talvoro::whisper {

struct RecognizedSegment {
    float start = 0.0f;
    float end = 0.0f;
    std::string text;

    bool operator==(const RecognizedSegment&) const = default;
};

} // namespace talvoro::whisper
