#pragma once
// Failures of loading or running a Whisper checkpoint. The reason names the
// file, tensor or field at fault so a damaged or foreign download can be told
// apart from a bug.
#include "core/Error.h"

#include <string>

namespace talvoro::whisper {

class WhisperModelError : public Error {
public:
    explicit WhisperModelError(const std::string& reason)
        : Error("The speech recognition model cannot be used: " + reason,
                "invalidModel(reason: \"" + reason + "\")"),
          reason_(reason) {}

    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

} // namespace talvoro::whisper
