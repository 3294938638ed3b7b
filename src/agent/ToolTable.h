#pragma once
// The agent's tool table: the six tools in the order they are listed, each
// with its description, its arguments and its handler. Adding a tool means
// one entry in ToolTable.cpp and a handler in the file of its area.
#include "agent/AgentContext.h"
#include "agent/ToolHandlers.h"
#include "mcp/ToolDefinition.h"
#include "mcp/ToolResult.h"

#include <nlohmann/json.hpp>
#include <stop_token>
#include <string>
#include <vector>

namespace talvoro {

struct ToolArgument {
    std::string name;
    std::string type; // the JSON Schema type: "string" or "integer"
    std::string description;
};

struct AgentTool {
    std::string name;
    std::string description;
    std::vector<ToolArgument> arguments;
    AgentTools::Handler handler;
};

namespace ToolTable {

// The consent reminder at the end of start_recording's description.
extern const char* const legalNotice;

const std::vector<AgentTool>& tools();

// The "tools/list" entries: the input schema is a JSON Schema object whose
// properties carry each argument's type and description.
std::vector<mcp::ToolDefinition> definitions();

// Runs the tool whose name matches exactly (letter case included). Unknown
// names get "Unknown tool: <name>"; exceptions become "Error: " replies.
mcp::ToolResult call(AgentContext& context, const std::string& name,
                     const nlohmann::json& arguments, std::stop_token stop);

} // namespace ToolTable
} // namespace talvoro
