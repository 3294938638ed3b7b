#pragma once
// One entry of the "tools/list" reply: a tool carries exactly its name, its
// description and its input schema (a JSON Schema object).
#include <nlohmann/json.hpp>
#include <string>

namespace talvoro::mcp {

struct ToolDefinition {
    std::string name;
    std::string description;
    nlohmann::ordered_json inputSchema;

    bool operator==(const ToolDefinition&) const = default;
};

} // namespace talvoro::mcp
