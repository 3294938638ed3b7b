#pragma once
// The rules of transcript editing that need no window: rows with the user's
// speaker names, speaker colours, what a text edit or a rename stores, the
// export file and the hand-off text. The transcript file keeps the raw
// speaker keys; names are applied whenever a transcript is shown or leaves
// the application.
#include "core/ExportFormat.h"
#include "core/Segment.h"

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

using SpeakerRenames = std::map<std::string, std::string>;

// One displayed segment.
struct SegmentRow {
    int id = 0; // index in the transcript
    Segment segment; // speaker is the raw key
    std::string displayName; // the user's name for the key, else the key itself
};

std::vector<SegmentRow> segmentRows(const std::vector<Segment>& segments, const SpeakerRenames& renames);

// Distinct non-empty speaker keys in order of first appearance.
std::vector<std::string> detectedSpeakers(const std::vector<Segment>& segments);

// "Me" is indigo; the other voices take the palette in order of first
// appearance (wrapping after five); a key not in the transcript is gray.
enum class SpeakerColor { indigo, teal, orange, pink, green, purple, gray };
SpeakerColor speakerColor(const std::string& key, const std::vector<Segment>& segments);

int segmentCount(const std::vector<Segment>& segments, const std::string& key);

// The text to store for an edit: trimmed of white space and line breaks;
// nothing when that leaves it empty or unchanged.
std::optional<std::string> editedSegmentText(const std::string& current, const std::string& typed);

// The name to store for a rename: trimmed of spaces and tabs only; nothing
// when empty.
std::optional<std::string> speakerNameToStore(const std::string& typed);

// The transcript with the user's names in place of the keys.
std::vector<Segment> withDisplayNames(const std::vector<Segment>& segments, const SpeakerRenames& renames);

// Renders into Exports under the dated file name, replacing a file of that
// name atomically; returns its path. `now` dates the name and the Markdown
// header alike. Throws FileError.
std::filesystem::path exportTranscript(const std::vector<Segment>& namedSegments, const std::string& title,
                                       ExportFormat format, std::chrono::system_clock::time_point now);

// The analysis prompt, one blank line, the Markdown transcript made at `now`.
std::string claudeHandOffText(const std::vector<Segment>& namedSegments, const std::string& title,
                              std::chrono::system_clock::time_point now);

} // namespace talvoro
