/*
 * Joins segments into lines separated by newlines, each with an optional "[HH:MM:SS] " stamp from
 * TimestampFormat::hms and a "speaker: " prefix when there is a speaker; an empty list gives an
 * empty string.
 */
#include "core/SegmentsText.h"

#include "core/TimestampFormat.h"

namespace talvoro {

std::string segmentsToText(const std::vector<Segment>& segments, bool withTimestamps) {
    std::string out;
    bool first = true;
    for (const auto& segment : segments) {
        if (!first) out += '\n';
        first = false;
        if (withTimestamps) out += "[" + TimestampFormat::hms(segment.start) + "] ";
        if (!segment.speaker.empty()) out += segment.speaker + ": ";
        out += segment.text;
    }
    return out;
}

} // namespace talvoro
