/*
 * Converts segments to and from nlohmann JSON. Writing refuses times that are not finite, since
 * JSON has no number for them. Reading is strict for each element, and one bad element makes a
 * whole list unreadable. Reading has two overloads of segmentFromJson: the public const one copies
 * the texts and serves segmentsFromJsonArray, while the internal one takes a mutable document,
 * moves the texts out, and serves decodeSegments.
 */
#include "core/Segment.h"

#include "core/EncodingError.h"
#include "core/JsonReader.h"
#include "core/UnicodeText.h"

#include <cmath>

namespace talvoro {

using nlohmann::json;

// Times compare exactly with ==, so 1.0 and 1.0000001 differ, while a precomposed and a decomposed
// "é" in the text or speaker still compare equal.
bool operator==(const Segment& a, const Segment& b) {
    return a.start == b.start && a.end == b.end && canonicallyEqual(a.text, b.text)
        && canonicallyEqual(a.speaker, b.speaker);
}

json segmentToJson(const Segment& segment) {
    // Both times are checked before any JSON is built, so a failure leaves no partial object
    // behind.
    if (!std::isfinite(segment.start)) throw EncodingError(segment.start);
    if (!std::isfinite(segment.end)) throw EncodingError(segment.end);
    return json{{"start", segment.start}, {"end", segment.end}, {"text", segment.text}, {"speaker", segment.speaker}};
}

json segmentsToJsonArray(const std::vector<Segment>& segments) {
    json array = json::array();
    for (const auto& segment : segments) array.push_back(segmentToJson(segment));
    return array;
}

namespace {

// is_number admits integers as well as floats, so "start": 3 reads as 3.0. A value that converts
// to something not finite reads as absent.
std::optional<double> finiteNumber(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_number()) return std::nullopt;
    double value = found->get<double>();
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::string> text(const json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

} // namespace

namespace {

// The member is left in a moved-from state, so this may only be used on a document that is thrown
// away afterwards.
std::optional<std::string> takeText(json& object, const char* key) {
    auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return std::move(found->get_ref<std::string&>());
}

std::optional<Segment> segmentFromJson(json& object) {
    if (!object.is_object()) return std::nullopt;
    auto start = finiteNumber(object, "start");
    auto end = finiteNumber(object, "end");
    auto words = takeText(object, "text");
    auto speaker = takeText(object, "speaker");
    // All four members are required. A text may already have been moved out of the document when a
    // time is missing, but the caller then gives up on the whole document anyway.
    if (!start || !end || !words || !speaker) return std::nullopt;
    return Segment{*start, *end, std::move(*words), std::move(*speaker)};
}

} // namespace

std::optional<Segment> segmentFromJson(const json& object) {
    if (!object.is_object()) return std::nullopt;
    auto start = finiteNumber(object, "start");
    auto end = finiteNumber(object, "end");
    auto words = text(object, "text");
    auto speaker = text(object, "speaker");
    if (!start || !end || !words || !speaker) return std::nullopt;
    return Segment{*start, *end, std::move(*words), std::move(*speaker)};
}

std::optional<std::vector<Segment>> segmentsFromJsonArray(const json& array) {
    if (!array.is_array()) return std::nullopt;
    std::vector<Segment> segments;
    segments.reserve(array.size());
    for (const auto& element : array) {
        auto segment = segmentFromJson(element);
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
    }
    return segments;
}

// dump(-1) writes the array with no indentation or newlines.
std::string encodeSegmentsCompact(const std::vector<Segment>& segments) {
    // Invalid UTF-8 (a recognizer can split a character) is written as U+FFFD
    // rather than failing the whole save.
    return segmentsToJsonArray(segments).dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::vector<Segment>> decodeSegments(std::string_view textBytes) {
    auto document = JsonReader::parse(textBytes);
    // Unparsable text and a top-level value that is not an array both read as nothing.
    if (!document || !document->is_array()) return std::nullopt;
    json& parsed = *document;
    // The texts move out of the parsed document rather than being copied: a
    // segment may be megabytes long.
    std::vector<Segment> segments;
    segments.reserve(parsed.size());
    for (auto& element : parsed) {
        // element is a non-const reference, so overload resolution picks the internal moving
        // segmentFromJson, not the public const one.
        auto segment = segmentFromJson(element);
        if (!segment) return std::nullopt;
        segments.push_back(std::move(*segment));
    }
    return segments;
}

} // namespace talvoro
