// transcribe_recording: an own recording by id, or any audio/video file by path.
#include "agent/ToolHandlers.h"
#include "agent/ToolReplies.h"

namespace talvoro::AgentTools {

mcp::ToolResult transcribeRecording(AgentContext&, const ToolArguments&, std::stop_token) {
    return ToolReplies::notAvailableYet("Transcription");
}

} // namespace talvoro::AgentTools
