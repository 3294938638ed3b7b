// transcribe_recording: an own recording by id, or any audio/video file by path.
#include "agent/ToolHandlers.h"
#include "agent/ToolReplies.h"
#include "core/TalvoroStore.h"
#include "engines/TranscriptionJob.h"
#include "models/WhisperModelTier.h"

namespace talvoro::AgentTools {

namespace {
constexpr const char* missingTarget = "Provide either recording_id or file_path.";
} // namespace

mcp::ToolResult transcribeRecording(AgentContext& context, const ToolArguments& arguments, std::stop_token stop) {
    // An unknown model text is not reported: the default tier is used.
    std::optional<models::WhisperModelTier> tier;
    if (const auto model = arguments.text("model")) tier = models::whisperModelTierFromRawValue(*model);
    const models::WhisperModelTier chosenTier = tier.value_or(models::WhisperModelTier::largeV3Turbo);

    if (arguments.isEmpty()) return mcp::ToolResult::failure(missingTarget);
    // Passed on as given; the transcriber decides what it accepts.
    const std::optional<std::string> language = arguments.text("language");

    std::vector<Segment> segments;
    if (const auto id = arguments.text("recording_id")) {
        const auto manifest = TalvoroStore::loadManifest(*id);
        if (!manifest) return mcp::ToolResult::failure("No recording found with id " + *id + ".");
        // The id names a recording made here; an import is addressed by its file.
        if (!manifest->systemFileName)
            throw engines::TranscriptionPipelineError(engines::TranscriptionPipelineError::Kind::recordingHasNoTracks);
        segments = context.transcription.run(*manifest, chosenTier, language, {}, stop);
    } else if (const auto path = arguments.text("file_path")) {
        // The path exactly as received: not expanded, resolved or tested here.
        segments = context.transcription.run(std::filesystem::path(*path), chosenTier, language, {}, stop);
    } else {
        return mcp::ToolResult::failure(missingTarget);
    }
    return mcp::ToolResult::success(ToolReplies::transcriptText(segments));
}

} // namespace talvoro::AgentTools
