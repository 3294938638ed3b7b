#pragma once
// A failure of the file system, passed on with the system's own reason (the
// errno text) and the path it concerns. The message is one sentence that
// names the file by its name; the diagnostic names the whole path.
#include "core/Error.h"

#include <filesystem>
#include <string>

namespace talvoro {

class FileError : public Error {
public:
    // `operation` is a verb for the message ("write", "create folder", ...).
    FileError(const std::string& operation, const std::filesystem::path& path, int errorCode);

    int errorCode() const noexcept { return errorCode_; }
    const std::filesystem::path& path() const noexcept { return path_; }

private:
    std::filesystem::path path_;
    int errorCode_;
};

} // namespace talvoro
