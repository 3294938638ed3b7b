#include "diarization/Cancellation.h"
#include "diarization/DiarizationEngine.h"
#include "media/AudioFile.h"

namespace talvoro::diarization {

std::vector<SpeakerTurn> diarizeFile(const std::filesystem::path& path, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                     std::stop_token stop) {
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Mono16k);
    DiarizationEngine engine(std::move(network));
    std::vector<float> block(16384);
    while (const std::size_t frames = reader.read(block.data(), block.size())) {
        throwIfStopped(stop);
        engine.push(std::span<const float>(block.data(), frames));
    }
    return engine.finish(stop);
}

} // namespace talvoro::diarization
