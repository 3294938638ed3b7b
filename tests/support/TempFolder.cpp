/*
 * mkdtemp replaces the trailing XXXXXX in the pattern's own buffer, so the pattern becomes the
 * folder's path. A failure throws with errno, and removal at destruction ignores errors.
 */
#include "TempFolder.h"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace talvoro::test {

TempFolder::TempFolder(const std::string& prefix) {
    std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
    if (::mkdtemp(pattern.data()) == nullptr)
        throw std::system_error(errno, std::generic_category(), "cannot make a temporary folder " + pattern);
    path_ = pattern;
}

TempFolder::~TempFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

} // namespace talvoro::test
