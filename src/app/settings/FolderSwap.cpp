#include "app/settings/FolderSwap.h"

#include "core/FileError.h"

#include <cerrno>
#include <cstdio>

namespace talvoro {

void swapFolders(const std::filesystem::path& current, const std::filesystem::path& replacement,
                 const std::filesystem::path& aside)
{
    // rename(2) rather than std::filesystem::rename: it never falls back to
    // copying, and its errno is the reason we report.
    if (std::rename(current.c_str(), aside.c_str()) != 0) throw FileError("move aside", current, errno);
    if (std::rename(replacement.c_str(), current.c_str()) != 0) {
        const int error = errno;
        std::rename(aside.c_str(), current.c_str());
        throw FileError("move into place", replacement, error);
    }
}

} // namespace talvoro
