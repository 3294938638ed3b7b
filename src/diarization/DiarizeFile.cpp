#include "diarization/DiarizationEngine.h"
#include "media/AudioFile.h"
#include "media/MediaErrors.h"

namespace talvoro::diarization {
namespace {

// An audio file read as 16 kHz mono, once per reading of the engine.
class FileSampleStream final : public media::SampleStream {
public:
    explicit FileSampleStream(const std::filesystem::path& path)
        : path_(path), reader_(path, media::AudioFileReader::Output::Mono16k) {}
    std::size_t read(std::span<float> out) override { return reader_.read(out.data(), out.size()); }
    [[noreturn]] void endedEarly() override {
        throw media::errors::readFailed(path_, "the file changed while its speakers were being detected");
    }

private:
    std::filesystem::path path_;
    media::AudioFileReader reader_;
};

} // namespace

std::vector<SpeakerTurn> diarizeFile(const std::filesystem::path& path, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                     std::stop_token stop) {
    return diarizeStream([path] { return std::make_unique<FileSampleStream>(path); }, std::move(network), std::move(stop));
}

} // namespace talvoro::diarization
