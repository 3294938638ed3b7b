#include "app/updater/FolderSwap.h"

#include "app/updater/AppManifest.h"
#include "core/AtomicFile.h"
#include "core/FileError.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// lstat throughout: a link under one of these names is never followed.
bool isRealFolder(const fs::path& path)
{
    struct stat info{};
    return ::lstat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool hasProgram(const fs::path& folder)
{
    struct stat info{};
    const fs::path program = folder / "talvoro";
    return ::lstat(program.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

bool isApplication(const fs::path& folder)
{
    if (!isRealFolder(folder) || !hasProgram(folder)) return false;
    const auto manifest = readAppManifest(folder);
    return manifest && manifest->identifier == appIdentifier;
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

void removeMarker(const fs::path& folder) { ::unlink((folder / installFolderMarker).c_str()); }

// Where the running program's folder is installed. It is the installation
// itself unless it sits under one of the updater's names: moved aside beside
// the installation, or unpacked in a work folder beside it. Such a copy
// names its place in its marker; without one (left by a version that wrote
// none) its place is unknown.
std::optional<fs::path> installationOf(const fs::path& running)
{
    fs::path besides;
    if (startsWith(running.filename().string(), previousFolderPrefix))
        besides = running.parent_path();
    else if (const fs::path work = running.parent_path().parent_path();
             startsWith(work.filename().string(), updateWorkPrefix))
        besides = work.parent_path();
    else
        return running;
    const auto name = readWholeFile(running / installFolderMarker, 256);
    if (!name || name->empty() || *name == "." || *name == ".." || name->find('/') != std::string::npos
        || name->find('\0') != std::string::npos || startsWith(*name, previousFolderPrefix)
        || startsWith(*name, updateWorkPrefix))
        return std::nullopt;
    return besides / *name;
}

// Whether `path` is `folder` or lies inside it.
bool isWithin(const fs::path& path, const fs::path& folder)
{
    const auto [end, ignored] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
    return end == folder.end();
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

int exchangeFolders(const char* first, const char* second)
{
    return ::renameat2(AT_FDCWD, first, AT_FDCWD, second, RENAME_EXCHANGE);
}

fs::path swapFolders(const fs::path& current, const fs::path& replacement, const fs::path& aside,
                     const SwapSteps& steps)
{
    if (steps.exchange(replacement.c_str(), current.c_str()) == 0) return replacement;
    // Only a file system (or kernel) without the exchange falls back to the
    // two renames; any other reason is the answer.
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw FileError("move into place", replacement, errno);
    // Between the renames nothing is at `current`. Both copies learn first
    // where they belong, so that whichever one is started after a kill there
    // can put itself back.
    const std::string name = current.filename().string();
    try {
        writeFileAtomically(current / installFolderMarker, name);
        writeFileAtomically(replacement / installFolderMarker, name);
    } catch (const FileError&) {
        removeMarker(current);
        removeMarker(replacement);
        throw;
    }
    // rename(2) rather than std::filesystem::rename: it never falls back to
    // copying, and its errno is the reason we report.
    if (std::rename(current.c_str(), aside.c_str()) != 0) {
        const int error = errno;
        removeMarker(current);
        removeMarker(replacement);
        throw FileError("move aside", current, error);
    }
    steps.betweenRenames();
    if (std::rename(replacement.c_str(), current.c_str()) != 0) {
        const int error = errno;
        if (std::rename(aside.c_str(), current.c_str()) == 0) removeMarker(current);
        removeMarker(replacement);
        throw FileError("move into place", replacement, error);
    }
    removeMarker(current);
    return aside;
}

void recoverInterruptedUpdate(const fs::path& runningFolder)
{
    const auto installation = installationOf(runningFolder);
    if (!installation) return;
    fs::path running = runningFolder;
    const fs::path parent = installation->parent_path();
    std::error_code error;
    std::vector<fs::path> previous;
    std::vector<fs::path> work;
    for (const auto& entry : fs::directory_iterator(parent, error)) {
        const std::string name = entry.path().filename().string();
        if (!isRealFolder(entry.path())) continue;
        if (startsWith(name, previousFolderPrefix)) previous.push_back(entry.path());
        if (startsWith(name, updateWorkPrefix)) work.push_back(entry.path());
    }
    if (error) return;
    for (const auto& folder : work)
        if (isHeldElsewhere(folder)) return; // an installation is running right now
    if (!isApplication(*installation)) {
        // Started from a copy the updater left under its own name, that copy
        // goes back in place; else the first moved-aside application.
        // rename(2) replaces an empty folder and refuses anything else.
        fs::path candidate = running;
        if (running == *installation) {
            const auto found = std::find_if(previous.begin(), previous.end(), isApplication);
            candidate = found == previous.end() ? fs::path() : *found;
        }
        if (!candidate.empty() && isApplication(candidate)
            && std::rename(candidate.c_str(), installation->c_str()) == 0) {
            std::erase(previous, candidate);
            running = *installation;
        }
    }
    if (!isApplication(*installation)) return;
    removeMarker(*installation);
    // Never the folder the program runs from, nor one that holds it.
    for (const auto& folder : previous)
        if (!isWithin(running, folder)) fs::remove_all(folder, error);
    for (const auto& folder : work)
        if (!isWithin(running, folder)) fs::remove_all(folder, error);
}

} // namespace talvoro
