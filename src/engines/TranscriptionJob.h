#pragma once
// One transcription as both programs run it: the recording's tracks are
// tested for sound before anything is downloaded, the model is downloaded
// when missing and loaded, the speaker network is made ready when other
// voices are to be told apart, and the pipeline takes the road the tracks
// call for. The stages and the downloads' progress go to the caller.
#include "core/RecordingManifest.h"
#include "core/Segment.h"
#include "engines/TranscriptionServices.h"
#include "models/WhisperModelTier.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace talvoro::engines {

// The speaker of the microphone's track: the person who recorded.
inline constexpr const char* meSpeakerLabel = "Me";

enum class TranscriptionStage { downloadingModel, loadingModel, downloadingDiarizer, transcribing };

// Called on the job's thread. A download's progress runs from 0 to 1 and may
// come in steps as fine as the fetcher's blocks; a speaker-network download
// that another caller started reports to that caller, not to this one.
struct TranscriptionReports {
    std::function<void(TranscriptionStage)> stageStarted;
    models::DownloadProgress modelDownload;
    models::DownloadProgress diarizerDownload;
};

class TranscriptionJob {
public:
    // A recording from the store (an imported one is transcribed as its
    // file), or any audio or video file by path.
    using Source = std::variant<RecordingManifest, std::filesystem::path>;

    explicit TranscriptionJob(TranscriptionServices services);

    // Blocks until done. Throws TranscriptionPipelineError::emptyRecording
    // when no track holds sound, before any download; whatever the services
    // throw; Cancelled when `stop` is requested between
    // stages.
    std::vector<Segment> run(const Source& source, models::WhisperModelTier tier, const std::optional<std::string>& language,
                             const TranscriptionReports& reports = {}, std::stop_token stop = {}) const;

private:
    TranscriptionServices services_;
};

} // namespace talvoro::engines
