#pragma once
// Archives made by the tests, good and hostile, and a fingerprint of a
// folder tree to prove that a refusal left it byte-identical.
#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::test {

struct ArchiveEntry {
    enum class Kind { file, folder, symlink, hardlink, device, fifo };
    std::string name;
    Kind kind = Kind::file;
    std::string content; // a file's bytes, a link's target
    mode_t permissions = 0644;
};

enum class ArchiveFormat { zip, tar };

// Writes the entries in order, as given (names are not cleaned up).
void writeArchive(const std::filesystem::path& file, const std::vector<ArchiveEntry>& entries,
                  ArchiveFormat format = ArchiveFormat::zip);

// Every entry below `folder` with its type, permission bits and content (a
// link's target), sorted: equal fingerprints mean an untouched tree.
std::string folderFingerprint(const std::filesystem::path& folder);

} // namespace talvoro::test
