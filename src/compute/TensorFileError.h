#pragma once
// A tensor file that cannot be read: missing, not a regular file, or a header
// that does not describe the bytes behind it. The reason names the file and
// the entry at fault; each model's loader reports it as its own model's
// failure. When the file's content is at fault it is the damaged file.
#include "core/FileContentError.h"

#include <filesystem>
#include <optional>
#include <string>

namespace talvoro::compute {

class TensorFileError : public FileContentError {
public:
    // `damaged`: the file, when what it holds is wrong (not when it could
    // only not be reached).
    explicit TensorFileError(const std::string& reason, const std::optional<std::filesystem::path>& damaged = std::nullopt)
        : FileContentError("The tensor file cannot be read: " + reason,
                           "invalidTensorFile(reason: " + quotedForDiagnostic(reason) + ")", reason,
                           damaged ? std::vector<std::filesystem::path>{*damaged} : std::vector<std::filesystem::path>{}) {}

    const std::string& reason() const noexcept { return detail(); }
};

} // namespace talvoro::compute
