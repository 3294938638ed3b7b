/*
 * Opens a fresh FileSampleStream of the path for each reading diarizeStream asks for, tagged with
 * a phrase naming the work in progress.
 */
#include "diarization/DiarizationEngine.h"
#include "media/SampleStream.h"

namespace talvoro::diarization {

std::vector<SpeakerTurn> diarizeFile(const std::filesystem::path& path, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                     std::stop_token stop) {
    return diarizeStream(
        [path] { return std::make_unique<media::FileSampleStream>(path, "its speakers were being detected"); },
        std::move(network), std::move(stop));
}

} // namespace talvoro::diarization
