#include "whisper/WhisperRecognizer.h"

#include <stdexcept>

namespace talvoro::whisper {

WhisperRecognizer::WhisperRecognizer(std::shared_ptr<const AcousticModel> model, Tokenizer tokenizer)
    : model_(std::move(model)), tokenizer_(std::move(tokenizer)) {
    if (!model_) throw std::invalid_argument("WhisperRecognizer needs a model");
}

bool WhisperRecognizer::isLanguageSupported(std::string_view code) const {
    return tokenizer_.languageToken(code).has_value();
}

} // namespace talvoro::whisper
