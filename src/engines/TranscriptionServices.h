#pragma once
// What a transcription job needs besides the recording: the pipeline, the
// Whisper model storage and the speaker-model check. The programs use the
// real ones; tests replace them to script engines and downloads.
#include "engines/TranscriptionPipeline.h"
#include "models/WhisperModelTier.h"
#include "models/ModelStore.h"

#include <functional>

namespace talvoro::engines {

struct TranscriptionServices {
    // Copies share the pipeline's engines, which keep what they load.
    TranscriptionPipeline pipeline;
    std::function<bool(models::WhisperModelTier)> isModelDownloaded;
    // Blocks until the tier is on disk; progress may come on any thread.
    std::function<void(models::WhisperModelTier, const models::DownloadProgress&)> downloadModel;
    std::function<bool()> diarizerModelsDownloaded;

    // The real pipeline, model storage and speaker-model check.
    static TranscriptionServices standard();
};

} // namespace talvoro::engines
