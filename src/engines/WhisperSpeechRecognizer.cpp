// The Whisper engine behind the transcriber's recognizer interface, with the
// system's one fixed set of decoding options.
#include "engines/Transcriber.h"
#include "models/ModelStore.h"
#include "whisper/WhisperRecognizer.h"

namespace talvoro::engines {
namespace {

// Only the language changes from call to call; every other option is fixed, so each transcription
// with a loaded tier decodes with the same settings.
whisper::DecodingOptions fixedDecodingOptions(const std::optional<std::string>& language) {
    whisper::DecodingOptions options;
    options.language = language;
    options.temperature = 0.0f;
    options.temperatureIncrementOnFallback = 0.2f;
    options.temperatureFallbackCount = 3;
    options.sampleLength = 224;
    options.topK = 5;
    options.windowClipTime = 1.0f;
    options.compressionRatioThreshold = 2.4f;
    options.logProbThreshold = -1.0f;
    options.firstTokenLogProbThreshold = -1.5f;
    options.noSpeechThreshold = 0.6f;
    return options;
}

// Holds the loaded Whisper recognizer through a shared pointer, so every caller handed this
// adapter uses that one loaded model.
class WhisperSpeechRecognizer : public SpeechRecognizer {
public:
    explicit WhisperSpeechRecognizer(std::shared_ptr<const whisper::WhisperRecognizer> recognizer)
        : recognizer_(std::move(recognizer)) {}

    std::vector<whisper::RecognizedSegment> transcribeFile(const std::filesystem::path& audio,
                                                           const std::optional<std::string>& language,
                                                           std::stop_token stop) const override {
        // The options are rebuilt on each call from that call's language; nothing decoding-related
        // is stored between calls.
        return recognizer_->transcribeFile(audio, fixedDecodingOptions(language), stop);
    }
    bool isLanguageSupported(std::string_view code) const override { return recognizer_->isLanguageSupported(code); }

private:
    std::shared_ptr<const whisper::WhisperRecognizer> recognizer_;
};

} // namespace

RecognizerLoader whisperRecognizerLoader() {
    return [](models::WhisperModelTier tier) -> std::shared_ptr<const SpeechRecognizer> {
        // A tier already on disk still goes through download, which yields the folder to load
        // from.
        const std::filesystem::path folder = models::ModelStore::download(tier);
        try {
            return std::make_shared<WhisperSpeechRecognizer>(whisper::WhisperRecognizer::load(folder));
        } catch (const FileContentError& failure) {
            // A load failure that names no damaged files is rethrown unchanged; otherwise the
            // tier's folder and the failure go to discardDamaged, and the error it returns is
            // thrown instead.
            if (failure.damagedFiles().empty()) throw;
            throw models::ModelStore::discardDamaged(tier, folder, failure);
        }
    };
}

} // namespace talvoro::engines
