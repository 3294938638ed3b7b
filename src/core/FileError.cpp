#include "core/FileError.h"

#include <system_error>

namespace talvoro {
namespace {

std::string reason(int code) { return std::system_category().message(code); }

// People know a file by its name; the folders around it are the data
// folder's business (the diagnostic keeps the whole path).
std::string shownName(const std::filesystem::path& path)
{
    auto name = path.filename();
    if (name.empty()) name = path.parent_path().filename(); // a folder given with its trailing slash
    if (name.empty() || name == "." || name == "..") return path.string();
    return name.string();
}

} // namespace

FileError::FileError(const std::string& operation, const std::filesystem::path& path, int errorCode)
    : Error(withFullStop("Could not " + operation + " \u201C" + shownName(path) + "\u201D: " + reason(errorCode)),
            "fileError(operation: " + quotedForDiagnostic(operation) + ", path: " + quotedForDiagnostic(path.string())
                + ", errno: " + std::to_string(errorCode) + " " + quotedForDiagnostic(reason(errorCode)) + ")"),
      path_(path),
      errorCode_(errorCode) {}

} // namespace talvoro
