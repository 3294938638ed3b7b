#include "app/transcripts/FreedesktopTrash.h"

#include "core/AtomicFile.h"
#include "core/FileError.h"
#include "core/Paths.h"

#include <QByteArray>

#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro::FreedesktopTrash {

namespace {

std::string deletionDate()
{
    std::time_t now = std::time(nullptr);
    std::tm local {};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

std::string infoText(const std::filesystem::path& original)
{
    // The path is written percent-encoded, as in a URL, slashes kept.
    QByteArray path = QByteArray::fromStdString(original.string()).toPercentEncoding("/");
    return "[Trash Info]\nPath=" + path.toStdString() + "\nDeletionDate=" + deletionDate() + "\n";
}

bool writeAll(int fd, const std::string& text)
{
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t written = ::write(fd, text.data() + done, text.size() - done);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(written);
    }
    return true;
}

// "name.ext", then "name.2.ext", "name.3.ext", ...
std::string candidateName(const std::filesystem::path& name, int attempt)
{
    if (attempt == 1) return name.string();
    std::string stem = name.stem().string();
    std::string extension = name.extension().string();
    return stem + "." + std::to_string(attempt) + extension;
}


// The top directory of the file system holding `file`: the highest folder
// above it on the same device.
std::filesystem::path topDirectoryOf(const std::filesystem::path& file, dev_t device)
{
    std::filesystem::path top = file.parent_path();
    for (std::filesystem::path up = top.parent_path(); !up.empty(); up = up.parent_path()) {
        struct stat info {};
        if (::stat(up.c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = up;
        if (up == up.root_path())
            break;
    }
    return top;
}

// A folder of ours in a top directory's Trash: a real folder, not a link,
// owned by us, on the file's device; made with mode 0700 when missing.
bool usableOwnFolder(const std::filesystem::path& folder, dev_t device)
{
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    return ::lstat(folder.c_str(), &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid() &&
           info.st_dev == device;
}

struct TrashFolder {
    std::filesystem::path root;
    std::filesystem::path pathBase; // info paths are written relative to it; empty: absolute
};

// Where a file on another file system than the home Trash goes: the top
// directory's shared ".Trash/$uid" when an administrator set one up (a
// sticky folder, not a link), else the top directory's own ".Trash-$uid".
TrashFolder topDirectoryTrash(const std::filesystem::path& original, dev_t device)
{
    const std::filesystem::path top = topDirectoryOf(original, device);
    const std::string uid = std::to_string(::getuid());
    struct stat shared {};
    const std::filesystem::path sharedTrash = top / ".Trash";
    if (::lstat(sharedTrash.c_str(), &shared) == 0 && S_ISDIR(shared.st_mode) && (shared.st_mode & S_ISVTX) &&
        usableOwnFolder(sharedTrash / uid, device))
        return {sharedTrash / uid, top};
    const std::filesystem::path ownTrash = top / (".Trash-" + uid);
    if (usableOwnFolder(ownTrash, device))
        return {ownTrash, top};
    throw FileError("move to the Trash", original, EXDEV);
}

std::filesystem::path moveInto(const TrashFolder& trash, const std::filesystem::path& original)
{
    // The folders made for the Trash are private, as the freedesktop.org
    // Trash rules ask; folders already there keep their modes.
    const auto filesFolder = trash.root / "files";
    const auto infoFolder = trash.root / "info";
    createPrivateDirectories(filesFolder);
    createPrivateDirectories(infoFolder);

    const std::filesystem::path recorded =
        trash.pathBase.empty() ? original : original.lexically_relative(trash.pathBase);
    const std::string text = infoText(recorded);
    for (int attempt = 1; attempt < 10000; ++attempt) {
        const std::string name = candidateName(original.filename(), attempt);
        const auto infoFile = infoFolder / (name + ".trashinfo");
        const auto target = filesFolder / name;
        // The info file is created exclusively: it reserves the name against
        // another program trashing a file of the same name at once.
        int fd = ::open(infoFile.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST) continue;
            throw FileError("move to the Trash", infoFile, errno);
        }
        struct stat existing {};
        if (::lstat(target.c_str(), &existing) == 0) {
            ::close(fd);
            ::unlink(infoFile.c_str());
            continue;
        }
        const bool written = writeAll(fd, text);
        const int writeError = errno;
        if (::close(fd) != 0 || !written) {
            ::unlink(infoFile.c_str());
            throw FileError("write", infoFile, written ? errno : writeError);
        }
        // A rename, never a copy: the file is either in the Trash or still
        // where it was.
        if (::rename(original.c_str(), target.c_str()) != 0) {
            const int moveError = errno;
            ::unlink(infoFile.c_str());
            throw FileError("move to the Trash", original, moveError);
        }
        return target;
    }
    throw FileError("move to the Trash", original, EEXIST);
}

} // namespace

std::filesystem::path homeTrash() { return Paths::dataHome() / "Trash"; }

std::filesystem::path moveToTrash(const std::filesystem::path& file)
{
    // Its folder as the kernel resolves it, never simplified as text (through
    // a link, "link/.." is not the link's folder): that is where the file is,
    // and where a file manager restores it to. The file itself may be a link.
    std::error_code resolveError;
    const auto folder = std::filesystem::canonical(std::filesystem::absolute(file).parent_path(), resolveError);
    if (resolveError) throw FileError("move to the Trash", file, resolveError.value());
    const std::filesystem::path original = folder / file.filename();
    struct stat fileInfo {};
    if (::lstat(original.c_str(), &fileInfo) != 0) throw FileError("move to the Trash", original, errno);

    const auto home = homeTrash();
    createPrivateDirectories(home / "files");
    struct stat homeInfo {};
    if (::stat((home / "files").c_str(), &homeInfo) != 0) throw FileError("move to the Trash", home / "files", errno);
    if (homeInfo.st_dev == fileInfo.st_dev)
        return moveInto({home, {}}, original);
    return moveInto(topDirectoryTrash(original, fileInfo.st_dev), original);
}

} // namespace talvoro::FreedesktopTrash
