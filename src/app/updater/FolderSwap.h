#pragma once
// Replacing the application folder by a new one beside it, and putting
// things right at the next start when the process died in the middle.
// No Qt here.
#include <filesystem>
#include <functional>

namespace talvoro {

// Names of the updater's own folders beside the application folder: an
// update's work folder, and the old application moved aside by a swap.
inline constexpr const char* updateWorkPrefix = ".TalvoroUpdate-";
inline constexpr const char* previousFolderPrefix = ".Talvoro-previous-";

// A file that the fallback swap below writes into both folders it moves,
// naming the folder they belong at (a name beside the moved-aside folder):
// a copy started from under the updater's names after a kill finds its way
// back with it.
inline constexpr const char* installFolderMarker = ".talvoro-install-folder";

// The two steps of a swap that tests replace: the exchange in one step
// (0, or -1 with errno) and what happens between the fallback's renames.
int exchangeFolders(const char* first, const char* second);
struct SwapSteps {
    int (*exchange)(const char* first, const char* second) = exchangeFolders;
    std::function<void()> betweenRenames = [] {};
};

// Puts `replacement` at `current` and returns where the old folder is now.
// Where the file system can, the two are exchanged in one step
// (renameat2 RENAME_EXCHANGE): the old folder ends up at `replacement`, and
// there is no moment without a program at `current`. Elsewhere both folders
// get the marker above, `current` is renamed to `aside` and `replacement` to
// `current`; when that second rename fails, `aside` is renamed back, so the
// old folder is where it was, untouched. All paths must be on one file
// system. Throws FileError with the failing step's reason.
std::filesystem::path swapFolders(const std::filesystem::path& current, const std::filesystem::path& replacement,
                                  const std::filesystem::path& aside, const SwapSteps& steps = {});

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

// At start, given the folder the running program came from. That is the
// installation, unless it is a copy under the updater's names (moved aside,
// or in a work folder) that carries the marker; then the installation is the
// folder the marker names, and when nothing is installed there the running
// copy goes back in place. From the installation itself, when it holds no
// program, a moved-aside application beside it is put back (a swap cut
// short between its renames). Then leftover work folders and moved-aside
// folders are removed, except the one holding the running program. Nothing
// is touched while another process's installation holds its work folder,
// nor unless the installation ends up an application; only real folders
// count, never links. Never throws.
void recoverInterruptedUpdate(const std::filesystem::path& runningFolder);

} // namespace talvoro
