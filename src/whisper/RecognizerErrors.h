#pragma once
// Failures of the recognizer's tokens and decoding half. Errors of the
// checkpoint (weights, config) are the model loader's own.
#include "core/Cancelled.h"
#include "core/Error.h"
#include "core/FileContentError.h"
#include "whisper/LogitScans.h"

#include <filesystem>
#include <span>
#include <string>
#include <vector>

namespace talvoro::whisper {

// tokenizer.json or generation_config.json is missing, unreadable or lacks a
// token the recognizer needs. diagnostic() names the file and what is wrong;
// damagedFiles() the files whose content is at fault.
class TokenizerError : public FileContentError {
public:
    explicit TokenizerError(const std::string& detail, std::vector<std::filesystem::path> damagedFiles = {})
        : FileContentError("The speech model's tokenizer files are damaged or incomplete.",
                           "tokenizerError(" + detail + ")", detail, std::move(damagedFiles)) {}
};

// A language code that the loaded model has no language token for.
class UnsupportedLanguageError : public Error {
public:
    explicit UnsupportedLanguageError(std::string code)
        : Error("The language \"" + code + "\" is not supported by the speech model.",
                "unsupportedLanguage(code: \"" + code + "\")"),
          code_(std::move(code)) {}

    const std::string& code() const noexcept { return code_; }

private:
    std::string code_;
};

// The model's weights produced NaN or infinite logits: whatever it would
// decode from them is noise, never an empty transcript passed off as success.
class InvalidModelOutput : public Error {
public:
    InvalidModelOutput() : Error("the model produced invalid numbers", "invalidModelOutput") {}
};

// Throws InvalidModelOutput unless every logit is a finite number.
inline void requireFiniteLogits(std::span<const float> logits) {
    if (!allFinite(logits)) throw InvalidModelOutput();
}

} // namespace talvoro::whisper
