#pragma once
// What the transcriber needs of a loaded recognizer, so that it can be driven
// by the Whisper engine in the programs and by scripted recognizers in tests.
#include "models/WhisperModelTier.h"
#include "whisper/RecognizedSegment.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::engines {

class SpeechRecognizer {
public:
    virtual ~SpeechRecognizer() = default;
    // Transcribes an audio or video file with the system's fixed decoding
    // options; `language` is a Whisper code, or nothing to detect it.
    // Thread-safe: concurrent calls on one instance are allowed. Throws the
    // recognizer's errors; may stop early when `stop` is requested.
    // The pieces' texts may still hold special tokens and surrounding spaces.
    virtual std::vector<whisper::RecognizedSegment> transcribeFile(const std::filesystem::path& audio,
                                                                   const std::optional<std::string>& language,
                                                                   std::stop_token stop) const = 0;
    virtual bool isLanguageSupported(std::string_view code) const = 0;
};

// Makes a tier's recognizer ready: downloads the model when needed and loads
// it. Throws the download's or the loader's error.
using RecognizerLoader = std::function<std::shared_ptr<const SpeechRecognizer>(models::WhisperModelTier)>;

} // namespace talvoro::engines
