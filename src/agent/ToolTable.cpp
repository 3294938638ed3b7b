/*
 * Holds the fixed table of the agent's tools, turns it into the schema entries of a tools/list
 * reply, and dispatches a tools/call by name to the matching handler. The table is built once and
 * returned by reference, so definitions() and call() walk the same entries in the same order.
 * call() wraps the raw JSON in a ToolArguments for the handler. It turns any exception the handler
 * throws into a failure result, so no exception leaves it.
 */
#include "agent/ToolTable.h"

#include "agent/ToolReplies.h"

namespace talvoro::ToolTable {

const char* const legalNotice =
    "IMPORTANT: before starting, remind the user that recording a call requires informing "
    "participants and getting their consent (German law, \u00a7 201 StGB) \u2014 this applies "
    "especially to calls they didn't organize themselves.";

const std::vector<AgentTool>& tools() {
    // A function-local static is initialised once, on first call, even when handlers on concurrent
    // server threads reach it together; all of them then share the one table.
    static const std::vector<AgentTool> table = {
        {"list_input_devices",
         "Lists the computer's physical microphones the user can record from. There is no virtual "
         "device to configure \u2014 participant/system audio is captured automatically from the "
         "sound server's monitor of the system output.",
         {},
         AgentTools::listInputDevices},
        {"start_recording",
         std::string("Starts recording the meeting (mic + participant audio as two separate tracks). ") +
             legalNotice,
         {{"mic_device_id", "string",
           "Device UID from list_input_devices; omit to use the system default microphone."},
          {"title", "string", "Optional title for the recording, e.g. 'Customer-XYZ-Weekly'."}},
         AgentTools::startRecording},
        {"recording_status",
         "Reports whether a recording is currently in progress.",
         {},
         AgentTools::recordingStatus},
        {"stop_recording",
         "Stops the current recording and returns its recording ID.",
         {},
         AgentTools::stopRecording},
        {"list_recordings",
         "Lists recent recordings (newest first), with their IDs, titles, and creation times.",
         {{"limit", "integer", "Maximum number of recordings to return (default 10)."}},
         AgentTools::listRecordings},
        {"transcribe_recording",
         "Transcribes and diarizes a recording locally on the computer. Pass either recording_id "
         "(from list_recordings/stop_recording, for a mic+participant recording made by this app) "
         "or file_path (for an imported foreign file, e.g. a Zoom audio_only.m4a or Teams .mp4 "
         "\u2014 diarization runs on the whole track since there's no separate mic channel). "
         "Returns the transcript with timestamps and speaker labels (\"Me\" plus \"Speaker "
         "1/2/3\u2026\" for participants).",
         {{"recording_id", "string", "ID of an own recording, from list_recordings/stop_recording."},
          {"file_path", "string", "Path to an imported audio/video file."},
          {"model", "string", "Whisper model tier: large-v3_turbo (default), large-v3, medium, or small."},
          {"language", "string", "'de', 'en', or omit for auto-detection."}},
         AgentTools::transcribeRecording},
    };
    return table;
}

std::vector<mcp::ToolDefinition> definitions() {
    std::vector<mcp::ToolDefinition> result;
    for (const auto& tool : tools()) {
        // Starts from an empty object so a tool without arguments still advertises "properties":
        // {} rather than null; ordered_json keeps the arguments in table order.
        nlohmann::ordered_json properties = nlohmann::ordered_json::object();
        for (const auto& argument : tool.arguments)
            properties[argument.name] = {{"type", argument.type}, {"description", argument.description}};
        result.push_back({tool.name, tool.description, {{"type", "object"}, {"properties", properties}}});
    }
    return result;
}

mcp::ToolResult call(AgentContext& context, const std::string& name, const nlohmann::json& arguments,
                     std::stop_token stop) {
    // A linear search; the first entry whose name equals the requested one exactly wins.
    for (const auto& tool : tools()) {
        if (tool.name != name) continue;
        try {
            // ToolArguments takes its JSON by value, so the handler works on its own copy of the
            // arguments.
            return tool.handler(context, ToolArguments(arguments), stop);
        } catch (const Error& e) {
            return ToolReplies::error(e);
        } catch (const std::exception& e) {
            return ToolReplies::error(e);
        } catch (...) {
            return mcp::ToolResult::failure("Error: unknown failure");
        }
    }
    // Reached only when no entry's name matched.
    return mcp::ToolResult::failure("Unknown tool: " + name);
}

} // namespace talvoro::ToolTable
