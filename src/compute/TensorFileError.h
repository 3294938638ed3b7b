#pragma once
// A tensor file that cannot be read: missing, not a regular file, or a header
// that does not describe the bytes behind it. The reason names the file and
// the entry at fault; each model's loader reports it as its own model's
// failure.
#include "core/Error.h"

#include <string>

namespace talvoro::compute {

class TensorFileError : public Error {
public:
    explicit TensorFileError(const std::string& reason)
        : Error("The tensor file cannot be read: " + reason,
                "invalidTensorFile(reason: " + quotedForDiagnostic(reason) + ")"),
          reason_(reason) {}

    const std::string& reason() const noexcept { return reason_; }

private:
    std::string reason_;
};

} // namespace talvoro::compute
