#pragma once
// Replacing the application folder by a new one beside it, and putting
// things right at the next start when the process died in the middle.
// No Qt here.
#include <filesystem>

namespace talvoro {

// Names of the updater's own folders beside the application folder: an
// update's work folder, and the old application moved aside by a swap.
inline constexpr const char* updateWorkPrefix = ".TalvoroUpdate-";
inline constexpr const char* previousFolderPrefix = ".Talvoro-previous-";

// Puts `replacement` at `current` and returns where the old folder is now.
// Where the file system can, the two are exchanged in one step
// (renameat2 RENAME_EXCHANGE): the old folder ends up at `replacement`, and
// there is no moment without a program at `current`. Elsewhere `current` is
// renamed to `aside` and `replacement` to `current`; when that second rename
// fails, `aside` is renamed back, so the old folder is where it was,
// untouched. All paths must be on one file system. Throws FileError with the
// failing rename's reason.
std::filesystem::path swapFolders(const std::filesystem::path& current, const std::filesystem::path& replacement,
                                  const std::filesystem::path& aside);

// Held on an update's work folder while the installation runs, so that a
// second start of the application does not take it for a leftover.
class UpdateWorkLock {
public:
    explicit UpdateWorkLock(const std::filesystem::path& workFolder);
    ~UpdateWorkLock();
    UpdateWorkLock(const UpdateWorkLock&) = delete;
    UpdateWorkLock& operator=(const UpdateWorkLock&) = delete;

private:
    int fd_ = -1;
};

// At start: when `applicationFolder` holds no program but a moved-aside
// previous folder beside it does (a swap cut short between its two
// renames), that folder is put back. Then leftover work folders and moved-
// aside folders are removed. Nothing is touched while another process's
// installation holds its work folder, nor unless the folder that ends up at
// `applicationFolder` is an installed application. Never throws.
void recoverInterruptedUpdate(const std::filesystem::path& applicationFolder);

} // namespace talvoro
