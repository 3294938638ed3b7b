#pragma once
// The two engines a transcription pipeline drives: the recognizer (through the
// Transcriber) and the speaker diarization (through the Diarizer). The
// pipeline sees them through this interface so tests can script them.
#include "core/Segment.h"
#include "models/WhisperModelTier.h"
#include "models/ModelStore.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace talvoro {
class Diarizer;
}

namespace talvoro::engines {

class Transcriber;

class PipelineEngines {
public:
    virtual ~PipelineEngines() = default;
    // Transcriber::transcribe.
    virtual std::vector<Segment> transcribe(const std::filesystem::path& audioPath, models::WhisperModelTier tier,
                                            const std::optional<std::string>& language, const std::string& speaker,
                                            std::stop_token stop) = 0;
    // The file's speaker turns ("Speaker N" labels), sorted by start.
    virtual std::vector<Segment> diarize(const std::filesystem::path& audioPath, std::stop_token stop) = 0;
    virtual void prepareModel(models::WhisperModelTier tier) = 0;
    virtual void prepareDiarizer(const models::DownloadProgress& progress) = 0;
};

// The engines the programs use: one Transcriber and one Diarizer.
std::shared_ptr<PipelineEngines> makePipelineEngines(std::shared_ptr<Transcriber> transcriber,
                                                     std::shared_ptr<Diarizer> diarizer);

} // namespace talvoro::engines
