// The tools that need only the data folder: recording_status and list_recordings.
#include "agent/ToolHandlers.h"
#include "agent/ToolReplies.h"
#include "agent/UtcTimestamp.h"
#include "core/TalvoroStore.h"

#include <algorithm>
#include <climits>

namespace talvoro::AgentTools {

namespace {
constexpr std::int64_t defaultListLimit = 10;
} // namespace

mcp::ToolResult recordingStatus(AgentContext&, const ToolArguments&, std::stop_token) {
    // The stored flag as it is: a recording whose process has died still
    // shows until the next recorder start clears the state.
    const auto state = TalvoroStore::readState();
    if (state.isRecording)
        return mcp::ToolResult::success("Recording in progress (started by " + ToolReplies::shown(state.startedBy) + ").");
    return mcp::ToolResult::success("No recording in progress.");
}

mcp::ToolResult listRecordings(AgentContext&, const ToolArguments& arguments, std::stop_token) {
    // A client's limit beyond the store's int range means "all of them"; it
    // must not wrap around into a small or negative number. A negative limit
    // lists nothing, like 0.
    const std::int64_t limit = arguments.integer("limit").value_or(defaultListLimit);
    const auto manifests = TalvoroStore::listRecordings(
        static_cast<int>(std::clamp<std::int64_t>(limit, INT_MIN, INT_MAX)));
    if (manifests.empty()) return mcp::ToolResult::success("No recordings yet.");

    std::string text;
    for (const auto& manifest : manifests) {
        if (!text.empty()) text += '\n';
        // Any file in the folder may hold a title of megabytes or with line
        // breaks; the reply carries it bounded and on its one line.
        text += ToolReplies::shown(manifest.id) + " \u2014 " + ToolReplies::shown(manifest.title) + " ("
              + UtcTimestamp::format(manifest.createdAt) + ")";
        if (manifest.isImport()) text += " [imported]";
    }
    return mcp::ToolResult::success(std::move(text));
}

} // namespace talvoro::AgentTools
