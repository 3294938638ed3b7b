#include "core/AtomicFile.h"

#include "core/RegularFile.h"
#include "core/UnfinishedFile.h"

#include <cerrno>
#include <cstdint>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro {
namespace {

bool writeAll(int fd, std::string_view bytes) {
    const char* data = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    return true;
}

} // namespace

void writeFileAtomically(const std::filesystem::path& target, std::string_view bytes) {
    const std::string name = target.filename().string();
    if (name.empty() || name == "." || name == "..") throw FileError("write", target, EISDIR);
    std::filesystem::path folder = target.parent_path();
    if (folder.empty()) folder = ".";

    struct stat existing {};
    const bool keepMode = ::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode);

    // Marked as ours and unfinished, so a kill part way leaves a file that
    // the next start knows it may remove.
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = UnfinishedFile::nameFor(folder / name);
        // Talvoro's data is the user's alone.
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) throw FileError("write", target, errno);
    }
    if (fd < 0) throw FileError("write", target, EEXIST);

    auto fail = [&](int code) {
        if (fd >= 0) ::close(fd);
        ::unlink(temporary.c_str());
        throw FileError("write", target, code);
    };
    if (!writeAll(fd, bytes)) fail(errno);
    if (keepMode && ::fchmod(fd, existing.st_mode & 07777) != 0) fail(errno);
    if (::fsync(fd) != 0) fail(errno);
    int closed = ::close(fd);
    fd = -1;
    if (closed != 0) fail(errno);
    if (::rename(temporary.c_str(), target.c_str()) != 0) fail(errno);

    // Make the rename itself durable; a failure here no longer affects content.
    int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd >= 0) {
        ::fsync(dirFd);
        ::close(dirFd);
    }
}

void copyToNewPrivateFile(const std::filesystem::path& source, const std::filesystem::path& destination) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) throw FileError("copy", source, errno);
    struct stat info {};
    const int statCode = ::fstat(in, &info) != 0 ? errno : S_ISREG(info.st_mode) ? 0 : EINVAL;
    if (statCode != 0) {
        ::close(in);
        throw FileError("copy", source, statCode);
    }
    const int out = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (out < 0) {
        const int code = errno;
        ::close(in);
        throw FileError("copy", destination, code);
    }
    auto fail = [&](const std::filesystem::path& file, int code) {
        ::close(in);
        ::close(out);
        ::unlink(destination.c_str());
        throw FileError("copy", file, code);
    };
    std::string buffer(1u << 20, '\0');
    for (;;) {
        const ssize_t got = ::read(in, buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(source, errno);
        }
        if (got == 0) break;
        if (!writeAll(out, std::string_view(buffer.data(), static_cast<std::size_t>(got)))) fail(destination, errno);
    }
    if (::fsync(out) != 0) fail(destination, errno);
    ::close(in);
    if (::close(out) != 0) {
        const int code = errno;
        ::unlink(destination.c_str());
        throw FileError("copy", destination, code);
    }
}

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t limit) {
    try {
        return readRegularFile(file, limit);
    } catch (const RegularFileError&) {
        return std::nullopt;
    }
}

std::vector<std::filesystem::path> createPrivateDirectories(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> made;
    std::filesystem::path current;
    // The components as given, never simplified as text ("a/link/../b" is
    // the "b" beside the link's target, not "a/b"): each step is left to the
    // kernel to resolve, as every later open of the folder will be.
    for (const auto& part : folder) {
        current /= part;
        if (part.empty() || part == "." || part == "/") continue;
        if (::mkdir(current.c_str(), 0700) == 0) {
            made.push_back(current);
            // mkdir's mode passes through the umask, which only takes bits
            // away: one that takes the owner's would leave a folder its owner
            // cannot use. It is never wider than 0700, so a failure is harmless.
            ::chmod(current.c_str(), 0700);
            continue;
        }
        int code = errno;
        struct stat info {};
        if (code == EEXIST) {
            if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
            throw FileError("create folder", current, ENOTDIR);
        }
        // Some parents cannot be created by us but exist (EACCES on "/home").
        if (::stat(current.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) continue;
        throw FileError("create folder", current, code);
    }
    return made;
}

void removeFoldersWhileEmpty(const std::vector<std::filesystem::path>& made) noexcept {
    // rmdir removes only an empty folder: whatever another program or thread
    // put into one meanwhile keeps it, and with it every folder above.
    for (auto folder = made.rbegin(); folder != made.rend(); ++folder) ::rmdir(folder->c_str());
}

} // namespace talvoro
