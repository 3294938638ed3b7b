#pragma once
// Reply texts shared by the tools.
//
// A reply is read line by line, so every text it echoes from the data folder,
// the sound server or an error (titles, names, starters, paths) shows its
// line breaks and control characters as spaces: a title holding a line break
// must not read as a recording of its own. What is stored stays as it is.
#include "core/DisplayText.h"
#include "core/Error.h"
#include "core/ResourceRefusedError.h"
#include "core/Segment.h"
#include "mcp/ToolResult.h"

#include <exception>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::ToolReplies {

// A stored title or name as a reply shows it: bounded, and on one line.
inline std::string shown(std::string_view stored) { return DisplayText::shownLine(stored); }

// "Error: " + the error's diagnostic form (its case name with its values),
// never the sentence the application shows for the same error.
inline mcp::ToolResult error(const Error& e) {
    return mcp::ToolResult::failure("Error: " + DisplayText::singleLine(e.diagnostic()));
}

// A platform failure: "Error: " + its standard description, or the typed
// form of a refused resource (memory, a thread).
inline mcp::ToolResult error(const std::exception& e) {
    if (const auto refused = refusedResource(e)) return error(*refused);
    return mcp::ToolResult::failure("Error: " + DisplayText::singleLine(e.what()));
}

// The transcript as timestamped lines, one per segment; a speaker or a text
// never spans lines.
std::string transcriptText(const std::vector<Segment>& segments);

inline mcp::ToolResult notAvailableYet(const std::string& capability) {
    return mcp::ToolResult::failure(capability + " is not available yet in this build of the agent.");
}

} // namespace talvoro::ToolReplies
