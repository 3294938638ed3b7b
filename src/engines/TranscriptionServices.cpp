#include "engines/TranscriptionServices.h"

namespace talvoro::engines {

TranscriptionServices TranscriptionServices::standard() {
    TranscriptionServices services;
    services.isModelDownloaded = [](WhisperModelTier tier) { return WhisperModels::isDownloaded(tier); };
    services.downloadModel = [](WhisperModelTier tier, const DownloadProgress& progress) {
        WhisperModels::download(tier, progress);
    };
    services.diarizerModelsDownloaded = [] { return WhisperModels::diarizerModelsDownloaded(); };
    return services;
}

} // namespace talvoro::engines
