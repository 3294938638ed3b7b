#include "core/FileError.h"

#include <system_error>

namespace talvoro {
namespace {

std::string reason(int code) { return std::system_category().message(code); }

} // namespace

FileError::FileError(const std::string& operation, const std::filesystem::path& path, int errorCode)
    : Error("Could not " + operation + " \u201C" + path.string() + "\u201D: " + reason(errorCode),
            "fileError(operation: " + quotedForDiagnostic(operation) + ", path: " + quotedForDiagnostic(path.string())
                + ", errno: " + std::to_string(errorCode) + " " + quotedForDiagnostic(reason(errorCode)) + ")"),
      path_(path),
      errorCode_(errorCode) {}

} // namespace talvoro
