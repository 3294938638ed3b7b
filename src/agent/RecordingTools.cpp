// The tools that drive the sound server and the recorder: list_input_devices,
// start_recording and stop_recording. A recorder start or stop holds
// context.uninterruptibleWork so the end of input never cuts it off midway.
#include "agent/ToolHandlers.h"
#include "agent/ToolReplies.h"
#include "audio/InputDevices.h"
#include "audio/SoundServerUnreachableError.h"
#include "core/DisplayText.h"

#include <string>
#include <vector>

namespace talvoro::AgentTools {

namespace {
// Who the agent's recordings are started by, in the shared state.
constexpr const char* agentStarter = "claude-desktop";
} // namespace

mcp::ToolResult listInputDevices(AgentContext&, const ToolArguments&, std::stop_token) {
    std::vector<InputDevice> devices;
    try {
        devices = InputDevices::list();
    } catch (const SoundServerUnreachableError& e) {
        // Not "no microphones": the assistant would send the user looking
        // for a microphone when the sound server is what is missing.
        return ToolReplies::error(e);
    }
    if (devices.empty()) return mcp::ToolResult::success("No microphones found.");
    std::string text;
    for (const auto& device : devices) {
        if (!text.empty()) text += '\n';
        // A description is free text set on the sound server.
        text += DisplayText::singleLine(device.id) + ": " + DisplayText::singleLine(device.name);
    }
    return mcp::ToolResult::success(std::move(text));
}

mcp::ToolResult startRecording(AgentContext& context, const ToolArguments& arguments, std::stop_token) {
    // An id that matches no microphone is no error: the default input records.
    const auto device = arguments.text("mic_device_id");
    const auto title = arguments.text("title").value_or("");
    std::lock_guard uninterruptible(context.uninterruptibleWork);
    try {
        const auto manifest = context.recorder.start(device, title, agentStarter, true);
        return mcp::ToolResult::success("Recording started (id: " + manifest.id
                                        + ", title: " + ToolReplies::shown(manifest.title) + ").");
    } catch (const Error& e) {
        return ToolReplies::error(e);
    } catch (const std::exception& e) {
        return ToolReplies::error(e);
    }
}

mcp::ToolResult stopRecording(AgentContext& context, const ToolArguments&, std::stop_token) {
    std::lock_guard uninterruptible(context.uninterruptibleWork);
    try {
        const auto stopped = context.recorder.stop();
        std::string reply = "Recording stopped and saved (id: " + stopped.manifest.id + ", title: "
                          + ToolReplies::shown(stopped.manifest.title) + ").";
        // A recording that lost audio, or has a track without any, is saved
        // but never passes for a clean one: the reply says how much was lost
        // and why.
        if (stopped.lostAudio() || stopped.hasEmptyTrack()) {
            reply += " Warning: ";
            if (stopped.lostAudio()) {
                const auto lost = lossDurationText(stopped.lostSeconds());
                reply += lost ? "audio was lost (" + *lost + "). " : "audio was lost. ";
            }
            reply += DisplayText::singleLine(stopped.problemSummary());
        }
        return mcp::ToolResult::success(std::move(reply));
    } catch (const Error& e) {
        return ToolReplies::error(e);
    } catch (const std::exception& e) {
        return ToolReplies::error(e);
    }
}

} // namespace talvoro::AgentTools
