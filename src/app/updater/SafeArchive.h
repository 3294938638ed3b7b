#pragma once
// Unpacking an archive that came from outside (the skill archive, an update)
// so that nothing lands outside the target folder: only regular files and
// folders, no absolute names, no "..", no links of either kind, no devices
// or other special files. The whole archive is checked before the first byte
// is written, so a hostile archive leaves the target untouched. No Qt here.
#include "core/Error.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace talvoro {

// The reason in words, e.g. the archive holds a link ("skill/x"); the
// diagnostic is unsafeArchive(reason: "…").
class ArchiveError : public Error {
public:
    explicit ArchiveError(const std::string& reason)
        : Error(reason, "unsafeArchive(reason: " + quotedForDiagnostic(reason) + ")") {}
};

// How much an archive may unpack to: at most `totalBytes`, and at most
// `ratio` times the archive's own size (a bomb of zeros is small on disk).
struct ArchiveLimits {
    std::uint64_t totalBytes = 2'000'000'000;
    std::uint64_t ratio = 100;
};

// Unpacks a zip or tar archive into `target`, an existing folder whose real
// path is resolved first; folders inside it are entered without following
// links, so a link planted there earlier cannot redirect a write either.
// The sizes the entries declare are held against `limits` before anything
// is written, and the bytes actually written while unpacking, so a lying
// header stops at the limit too. Files and new folders get explicit modes
// (folders 0700, files the archive's bits with owner read and write), never
// whatever the process umask is at the time. Existing files of the same name
// are replaced. Throws ArchiveError.
void extractArchiveSafely(const std::filesystem::path& archive, const std::filesystem::path& target,
                          ArchiveLimits limits = {});

} // namespace talvoro
