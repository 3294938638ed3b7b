/*
 * Builds the standard services by wrapping ModelStore's static calls in the function fields. The
 * pipeline field keeps its default, which is a new Transcriber and a new Diarizer with nothing
 * loaded.
 */
#include "engines/TranscriptionServices.h"

namespace talvoro::engines {

TranscriptionServices TranscriptionServices::standard() {
    TranscriptionServices services;
    services.isModelDownloaded = [](models::WhisperModelTier tier) { return models::ModelStore::isDownloaded(tier); };
    services.downloadModel = [](models::WhisperModelTier tier, const models::DownloadProgress& progress) {
        models::ModelStore::download(tier, progress);
    };
    services.diarizerModelsDownloaded = [] { return models::ModelStore::diarizerModelsDownloaded(); };
    return services;
}

} // namespace talvoro::engines
