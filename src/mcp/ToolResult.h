#pragma once
// The outcome of one tool call as the client sees it: a single text item and
// an explicit error flag. Failures of a tool are results, never protocol errors.
#include <string>

namespace talvoro::mcp {

struct ToolResult {
    std::string text;
    bool isError = false;

    static ToolResult success(std::string text) { return {std::move(text), false}; }
    static ToolResult failure(std::string text) { return {std::move(text), true}; }

    bool operator==(const ToolResult&) const = default;
};

} // namespace talvoro::mcp
