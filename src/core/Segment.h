#pragma once
// One utterance of one speaker: the unit of every transcript.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro {

struct Segment {
    double start = 0.0; // seconds from the beginning of the recording
    double end = 0.0;
    std::string text;
    std::string speaker; // empty when no speaker is assigned

    // Times compare as floating-point numbers (NaN equals nothing, not even
    // itself); texts by canonical equivalence.
    friend bool operator==(const Segment& a, const Segment& b);
};

// The JSON object {"start", "end", "text", "speaker"}. Throws EncodingError
// when start or end is not finite.
nlohmann::json segmentToJson(const Segment& segment);
nlohmann::json segmentsToJsonArray(const std::vector<Segment>& segments);

// Strict reads: all four members with their JSON types (whole numbers are
// fine for the times, which must be finite); other members are ignored.
std::optional<Segment> segmentFromJson(const nlohmann::json& object);
// One unreadable element makes the whole array unreadable.
std::optional<std::vector<Segment>> segmentsFromJsonArray(const nlohmann::json& array);

// Compact UTF-8 JSON text of a list, as stored in transcript files. Throws
// EncodingError like segmentToJson.
std::string encodeSegmentsCompact(const std::vector<Segment>& segments);
std::optional<std::vector<Segment>> decodeSegments(std::string_view text);

} // namespace talvoro
