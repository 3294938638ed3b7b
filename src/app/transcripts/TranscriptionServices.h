#pragma once
// What a transcription run needs from outside the model: the pipeline, the
// Whisper model storage and the speaker-model check. The application uses
// the real ones; tests replace them to script engines and downloads.
#include "engines/TranscriptionPipeline.h"
#include "engines/WhisperModelTier.h"
#include "engines/WhisperModels.h"

#include <functional>

namespace talvoro {

struct TranscriptionServices {
    // Copies share the pipeline's engines, which keep what they load.
    engines::TranscriptionPipeline pipeline;
    std::function<bool(engines::WhisperModelTier)> isModelDownloaded;
    // Blocks until the tier is on disk; progress may come on any thread.
    std::function<void(engines::WhisperModelTier, const engines::DownloadProgress&)> downloadModel;
    std::function<bool()> diarizerModelsDownloaded;

    // The real pipeline, model storage and speaker-model check.
    static TranscriptionServices standard();
};

} // namespace talvoro
