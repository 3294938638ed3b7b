#include "app/transcripts/FreedesktopTrash.h"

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

void makeFolder(const std::filesystem::path& folder)
{
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw FileError("create folder", folder, error.value());
    struct stat info {};
    if (::stat(folder.c_str(), &info) != 0) throw FileError("create folder", folder, errno);
    if (!S_ISDIR(info.st_mode)) throw FileError("create folder", folder, ENOTDIR);
}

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

} // namespace

std::filesystem::path homeTrash() { return Paths::dataHome() / "Trash"; }

std::filesystem::path moveToTrash(const std::filesystem::path& file)
{
    const std::filesystem::path original = std::filesystem::absolute(file).lexically_normal();
    struct stat fileInfo {};
    if (::lstat(original.c_str(), &fileInfo) != 0) throw FileError("move to the Trash", original, errno);

    const auto trash = homeTrash();
    const auto filesFolder = trash / "files";
    const auto infoFolder = trash / "info";
    makeFolder(filesFolder);
    makeFolder(infoFolder);
    ::chmod(trash.c_str(), 0700);

    struct stat trashInfo {};
    if (::stat(filesFolder.c_str(), &trashInfo) != 0) throw FileError("move to the Trash", filesFolder, errno);
    if (trashInfo.st_dev != fileInfo.st_dev) throw FileError("move to the Trash", original, EXDEV);

    const std::string text = infoText(original);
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
        if (::rename(original.c_str(), target.c_str()) != 0) {
            const int moveError = errno;
            ::unlink(infoFile.c_str());
            throw FileError("move to the Trash", original, moveError);
        }
        return target;
    }
    throw FileError("move to the Trash", original, EEXIST);
}

} // namespace talvoro::FreedesktopTrash
