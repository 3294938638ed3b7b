/*
 * Joins a tokenizer and an acoustic model into a recognizer. load reads the small tokenizer files
 * before mapping the weights, and the constructor checks that the model's vocabulary reaches past
 * the tokenizer's first timestamp. Each transcribe entry point passes a factory for its sample
 * stream to transcribeStream. That method checks the language, builds the streamed log-mel
 * spectrogram and hands it to decodeMel.
 */
#include "whisper/WhisperRecognizer.h"

#include "whisper/DecodingLoop.h"
#include "whisper/StreamedLogMel.h"
#include "whisper/WhisperModel.h"

#include "media/SampleStream.h"

namespace talvoro::whisper {

std::shared_ptr<const WhisperRecognizer> WhisperRecognizer::load(const std::filesystem::path& modelFolder,
                                                                 std::shared_ptr<const compute::ThreadPool> threads) {
    // The small tokenizer files first: a folder without them fails before
    // the weights are mapped.
    Tokenizer tokenizer = Tokenizer::load(modelFolder);
    // threads is copied here rather than moved, because it is still passed to the recognizer
    // below.
    std::shared_ptr<const WhisperModel> model = WhisperModel::load(modelFolder, threads);
    // Only the constructor's vocabulary check is rewrapped, with all three files named as possibly
    // damaged; an invalid_argument passes through unchanged.
    try {
        return std::make_shared<const WhisperRecognizer>(std::move(model), std::move(tokenizer), std::move(threads));
    } catch (const TokenizerError& e) {
        // The model's vocabulary size (config.json) and the tokenizer's ids
        // (its two files) disagree: any of the three may be the damaged one.
        throw TokenizerError(modelFolder.string() + ": " + e.detail(),
                             {modelFolder / "config.json", modelFolder / "tokenizer.json",
                              modelFolder / "generation_config.json"});
    }
}

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const AcousticModel> model, Tokenizer tokenizer,
                                     std::shared_ptr<const compute::ThreadPool> threads)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)), threads_(std::move(threads)) {
    if (!model_) throw std::invalid_argument("WhisperRecognizer needs a model");
    // The logits must hold at least one timestamp id: with timestampBegin 101, a vocabulary of 101
    // is rejected and one of 102 passes.
    if (model_->vocabularySize() <= tokenizer_.specialTokens().timestampBegin)
        throw TokenizerError("the model's vocabulary of " + std::to_string(model_->vocabularySize()) +
                             " tokens ends before the tokenizer's timestamps");
}

std::vector<RecognizedSegment> WhisperRecognizer::transcribe(std::span<const float> samples16k,
                                                             const DecodingOptions& options,
                                                             std::stop_token stop) const {
    // The span is captured by value (pointer and length), and each call of the factory makes a new
    // stream over the same samples, as the stream may be opened more than once.
    return transcribeStream([samples16k] { return std::make_unique<media::SpanSampleStream>(samples16k); }, options, stop);
}

std::vector<RecognizedSegment> WhisperRecognizer::transcribeFile(const std::filesystem::path& audio,
                                                                 const DecodingOptions& options,
                                                                 std::stop_token stop) const {
    return transcribeStream(
        [audio] { return std::make_unique<media::FileSampleStream>(audio, "it was being transcribed"); }, options, stop);
}

std::vector<RecognizedSegment> WhisperRecognizer::transcribeStream(const media::OpenSampleStream& open,
                                                                   const DecodingOptions& options,
                                                                   std::stop_token stop) const {
    // A bad language fails before the front end runs.
    resolveLanguage(tokenizer_, options.language);
    throwIfStopped(stop, Cancelled::Work::transcription);
    StreamedLogMel mel(open, model_->melBins(), stop, *threads_);
    // A second check catches a stop requested while the front end was being built, before decoding
    // starts.
    throwIfStopped(stop, Cancelled::Work::transcription);
    return decodeMel(*model_, tokenizer_, mel, options, stop);
}

bool WhisperRecognizer::isLanguageSupported(std::string_view code) const {
    // A linear scan of the model's language list; a language-detection request such as "auto"
    // matches only if the model lists such a code.
    return tokenizer_.languageToken(code).has_value();
}

} // namespace talvoro::whisper
