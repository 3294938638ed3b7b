#include "app/updater/FolderSwap.h"

#include "app/updater/AppManifest.h"
#include "core/FileError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <vector>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

bool hasProgram(const fs::path& folder)
{
    struct stat info{};
    const fs::path program = folder / "talvoro";
    return ::stat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// True when another process holds `folder`'s lock.
bool isHeldElsewhere(const fs::path& folder)
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    const bool held = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return held;
}

} // namespace

UpdateWorkLock::UpdateWorkLock(const fs::path& workFolder)
    : fd_(::open(workFolder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC))
{
    if (fd_ >= 0) ::flock(fd_, LOCK_EX | LOCK_NB);
}

UpdateWorkLock::~UpdateWorkLock()
{
    if (fd_ >= 0) ::close(fd_);
}

fs::path swapFolders(const fs::path& current, const fs::path& replacement, const fs::path& aside)
{
    if (::renameat2(AT_FDCWD, replacement.c_str(), AT_FDCWD, current.c_str(), RENAME_EXCHANGE) == 0)
        return replacement;
    // Only a file system (or kernel) without the exchange falls back to the
    // two renames; any other reason is the answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw FileError("move into place", replacement, errno);
    // rename(2) rather than std::filesystem::rename: it never falls back to
    // copying, and its errno is the reason we report.
    if (std::rename(current.c_str(), aside.c_str()) != 0) throw FileError("move aside", current, errno);
    if (std::rename(replacement.c_str(), current.c_str()) != 0) {
        const int error = errno;
        std::rename(aside.c_str(), current.c_str());
        throw FileError("move into place", replacement, error);
    }
    return aside;
}

void recoverInterruptedUpdate(const fs::path& applicationFolder)
{
    const fs::path parent = applicationFolder.parent_path();
    std::error_code error;
    std::vector<fs::path> previous;
    std::vector<fs::path> work;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (startsWith(name, previousFolderPrefix)) previous.push_back(entry.path());
        if (startsWith(name, updateWorkPrefix)) work.push_back(entry.path());
    }
    if (error || (previous.empty() && work.empty())) return;
    for (const auto& folder : work)
        if (isHeldElsewhere(folder)) return; // an installation is running right now
    if (!hasProgram(applicationFolder)) {
        for (auto it = previous.begin(); it != previous.end(); ++it) {
            const auto manifest = readAppManifest(*it);
            if (!manifest || manifest->identifier != appIdentifier || !hasProgram(*it)) continue;
            // rename(2) replaces an empty folder and refuses anything else.
            if (std::rename(it->c_str(), applicationFolder.c_str()) == 0) previous.erase(it);
            break;
        }
    }
    const auto manifest = readAppManifest(applicationFolder);
    if (!manifest || manifest->identifier != appIdentifier || !hasProgram(applicationFolder)) return;
    for (const auto& folder : previous) fs::remove_all(folder, error);
    for (const auto& folder : work) fs::remove_all(folder, error);
}

} // namespace talvoro
