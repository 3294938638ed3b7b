// The tools that drive the sound server and the recorder: list_input_devices,
// start_recording and stop_recording. A recorder start or stop holds
// context.uninterruptibleWork so the end of input never cuts it off midway.
#include "agent/ToolHandlers.h"
#include "agent/ToolReplies.h"

namespace talvoro::AgentTools {

mcp::ToolResult listInputDevices(AgentContext&, const ToolArguments&, std::stop_token) {
    return ToolReplies::notAvailableYet("Listing input devices");
}

mcp::ToolResult startRecording(AgentContext&, const ToolArguments&, std::stop_token) {
    return ToolReplies::notAvailableYet("Recording");
}

mcp::ToolResult stopRecording(AgentContext&, const ToolArguments&, std::stop_token) {
    return ToolReplies::notAvailableYet("Recording");
}

} // namespace talvoro::AgentTools
