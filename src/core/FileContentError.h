#pragma once
// A failure whose cause lies in what files hold rather than in reaching
// them: a document that does not parse, a header that does not fit, two files
// that disagree. It names those files, so the owner of a folder of files
// fetched from outside can tell damage (fetch them again) from a passing
// fault such as a read error or a full memory (keep them), which names none.
#include "core/Error.h"

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace talvoro {

class FileContentError : public Error {
public:
    // `detail`: what is wrong, as a clause naming the file ("…/config.json
    // is not valid JSON"), for callers that word their own message.
    FileContentError(std::string userMessage, std::string diagnostic, std::string detail,
                     std::vector<std::filesystem::path> damagedFiles = {})
        : Error(std::move(userMessage), std::move(diagnostic)), detail_(std::move(detail)),
          damagedFiles_(std::move(damagedFiles)) {}

    const std::string& detail() const noexcept { return detail_; }
    // The files at fault; empty when none is.
    const std::vector<std::filesystem::path>& damagedFiles() const noexcept { return damagedFiles_; }

private:
    std::string detail_;
    std::vector<std::filesystem::path> damagedFiles_;
};

} // namespace talvoro
