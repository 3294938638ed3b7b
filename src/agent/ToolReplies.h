#pragma once
// Reply texts shared by the tools.
#include "core/Error.h"
#include "mcp/ToolResult.h"

#include <exception>
#include <string>

namespace talvoro::ToolReplies {

// "Error: " + the error's diagnostic form (its case name with its values),
// never the sentence the application shows for the same error.
inline mcp::ToolResult error(const Error& e) { return mcp::ToolResult::failure("Error: " + e.diagnostic()); }

// A platform failure: "Error: " + its standard description.
inline mcp::ToolResult error(const std::exception& e) { return mcp::ToolResult::failure(std::string("Error: ") + e.what()); }

inline mcp::ToolResult notAvailableYet(const std::string& capability) {
    return mcp::ToolResult::failure(capability + " is not available yet in this build of the agent.");
}

} // namespace talvoro::ToolReplies
