#pragma once
// Failures of loading or running a Whisper checkpoint. The reason names the
// file, tensor or field at fault so a damaged or foreign download can be told
// apart from a bug; the damaged files are named for the model's owner.
#include "core/FileContentError.h"

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::whisper {

class WhisperModelError : public FileContentError {
public:
    explicit WhisperModelError(const std::string& reason, std::vector<std::filesystem::path> damagedFiles = {})
        : FileContentError("The speech recognition model cannot be used: " + reason,
                           "invalidModel(reason: \"" + reason + "\")", reason, std::move(damagedFiles)) {}

    const std::string& reason() const noexcept { return detail(); }
};

} // namespace talvoro::whisper
