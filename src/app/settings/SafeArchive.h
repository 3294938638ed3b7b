#pragma once
// Unpacking an archive that came from outside (the skill archive, an update)
// so that nothing lands outside the target folder: only regular files and
// folders, no absolute names, no "..", no links of either kind, no devices
// or other special files. The whole archive is checked before the first byte
// is written, so a hostile archive leaves the target untouched. No Qt here.
#include <filesystem>
#include <stdexcept>

namespace talvoro {

// The reason in words, e.g. the archive holds a link ("skill/x").
class ArchiveError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Unpacks a zip or tar archive into `target`, an existing folder whose real
// path is resolved first; folders inside it are entered without following
// links, so a link planted there earlier cannot redirect a write either.
// Existing files of the same name are replaced. Throws ArchiveError.
void extractArchiveSafely(const std::filesystem::path& archive, const std::filesystem::path& target);

} // namespace talvoro
