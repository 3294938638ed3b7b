#include "agent/ToolReplies.h"

#include "core/SegmentsText.h"

namespace talvoro::ToolReplies {

std::string transcriptText(const std::vector<Segment>& segments) {
    // Recognised text has no line breaks, but the speakers' names and the
    // texts of an edited transcript may: each line holds its segment whole.
    std::vector<Segment> shownSegments = segments;
    for (auto& segment : shownSegments) {
        segment.speaker = DisplayText::singleLine(segment.speaker);
        segment.text = DisplayText::singleLine(segment.text);
    }
    return segmentsToText(shownSegments, true);
}

} // namespace talvoro::ToolReplies
