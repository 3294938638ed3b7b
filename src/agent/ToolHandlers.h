#pragma once
// The handlers of the agent's six tools, one function each. They live in
// files by area (StoreTools.cpp, RecordingTools.cpp, TranscriptionTool.cpp);
// ToolTable.cpp lists them with their names, descriptions and arguments.
//
// A handler returns its reply. It may throw instead: a talvoro::Error becomes
// "Error: " + its diagnostic form, any other exception "Error: " + its
// description (see ToolReplies.h). Handlers run concurrently on threads of the
// MCP server; `stop` is triggered when the client cancels the call or the
// input ends, and long work checks it between steps.
#include "agent/AgentContext.h"
#include "agent/ToolArguments.h"
#include "mcp/ToolResult.h"

#include <stop_token>

namespace talvoro::AgentTools {

using Handler = mcp::ToolResult (*)(AgentContext&, const ToolArguments&, std::stop_token);

mcp::ToolResult listInputDevices(AgentContext&, const ToolArguments&, std::stop_token);
mcp::ToolResult startRecording(AgentContext&, const ToolArguments&, std::stop_token);
mcp::ToolResult recordingStatus(AgentContext&, const ToolArguments&, std::stop_token);
mcp::ToolResult stopRecording(AgentContext&, const ToolArguments&, std::stop_token);
mcp::ToolResult listRecordings(AgentContext&, const ToolArguments&, std::stop_token);
mcp::ToolResult transcribeRecording(AgentContext&, const ToolArguments&, std::stop_token);

} // namespace talvoro::AgentTools
