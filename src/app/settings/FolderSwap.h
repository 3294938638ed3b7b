#pragma once
// Replacing a folder by another one beside it, with roll-back. No Qt here.
#include <filesystem>

namespace talvoro {

// Renames `current` to `aside`, then `replacement` to `current`. When the
// second rename fails, `aside` is renamed back to `current`, so the old
// folder is where it was, untouched. All three paths must be on one file
// system. Throws FileError with the failing rename's reason.
void swapFolders(const std::filesystem::path& current, const std::filesystem::path& replacement,
                 const std::filesystem::path& aside);

} // namespace talvoro
