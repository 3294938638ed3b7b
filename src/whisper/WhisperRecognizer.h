#pragma once
// The recognizer the transcriber uses: a loaded Whisper model with its
// tokenizer, turning 16 kHz mono audio into timed text segments with the
// fixed decoding options. One instance serves any number of concurrent
// transcriptions: the weights are shared and read only, every call keeps its
// own state.
#include "whisper/AcousticModel.h"
#include "whisper/DecodingOptions.h"
#include "whisper/RecognizedSegment.h"
#include "whisper/RecognizerErrors.h"
#include "whisper/StreamedLogMel.h"
#include "whisper/Tokenizer.h"

#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <string_view>
#include <vector>

namespace talvoro::whisper {

class WhisperRecognizer {
public:
    // Loads the checkpoint and tokenizer of a model folder (config.json,
    // model.safetensors, tokenizer.json, generation_config.json). Throws the
    // model loader's errors or TokenizerError. Computes on `threads`.
    static std::shared_ptr<const WhisperRecognizer> load(
        const std::filesystem::path& modelFolder,
        std::shared_ptr<const compute::ThreadPool> threads = compute::ThreadPool::shared());

    // A recognizer over any acoustic model (tests drive it with scripted
    // logits); its front end computes on `threads`.
    WhisperRecognizer(std::shared_ptr<const AcousticModel> model, Tokenizer tokenizer,
                      std::shared_ptr<const compute::ThreadPool> threads = compute::ThreadPool::shared());

    // Segments in time order. Segment texts are decoded from the tokens
    // between timestamps; they carry no control tokens but may carry leading
    // spaces and quotes (cleaning is the caller's). Throws
    // UnsupportedLanguageError for a language the model lacks (before any
    // work), Cancelled when `stop` is requested (noticed within
    // one window). Thread-safe.
    std::vector<RecognizedSegment> transcribe(std::span<const float> samples16k, const DecodingOptions& options,
                                              std::stop_token stop) const;

    // The same for an audio or video file, read as 16 kHz mono by the media
    // layer (throws its MediaError when the file cannot be read). The file
    // is streamed twice (once for the spectrogram's maximum, once window by
    // window), so memory does not grow with its length.
    std::vector<RecognizedSegment> transcribeFile(const std::filesystem::path& audio, const DecodingOptions& options,
                                                  std::stop_token stop) const;

    // The same for samples from a stream that can be opened twice.
    std::vector<RecognizedSegment> transcribeStream(const media::OpenSampleStream& open, const DecodingOptions& options,
                                                    std::stop_token stop) const;

    // Whether `code` ("en", "de", "yue") names a language of this model.
    // "auto" and "" are not codes (they ask for detection).
    bool isLanguageSupported(std::string_view code) const;

    const Tokenizer& tokenizer() const noexcept { return tokenizer_; }
    const AcousticModel& model() const noexcept { return *model_; }

private:
    std::shared_ptr<const AcousticModel> model_;
    Tokenizer tokenizer_;
    std::shared_ptr<const compute::ThreadPool> threads_;
};

} // namespace talvoro::whisper
