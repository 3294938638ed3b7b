#include "core/AtomicFile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace talvoro {
namespace {

std::string randomSuffix() {
    std::uint64_t value = 0;
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value)) {
        // Only uniqueness matters (O_EXCL guards against collisions).
        static thread_local std::uint64_t counter = 0;
        value = (static_cast<std::uint64_t>(getpid()) << 32) ^ static_cast<std::uint64_t>(++counter)
            ^ static_cast<std::uint64_t>(time(nullptr));
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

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

    // Hidden, and short enough that a long target name still leaves room.
    const std::string stem = "." + name.substr(0, 200) + ".tmp-";
    std::filesystem::path temporary;
    int fd = -1;
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temporary = folder / (stem + randomSuffix());
        fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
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

std::optional<std::string> readWholeFile(const std::filesystem::path& file, std::size_t limit) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_size < 0
        || static_cast<std::uint64_t>(info.st_size) > limit) {
        ::close(fd);
        return std::nullopt;
    }
    std::string content;
    content.reserve(static_cast<std::size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return std::nullopt;
        }
        if (got == 0) break;
        // The file may grow while it is read.
        if (content.size() + static_cast<std::size_t>(got) > limit) {
            ::close(fd);
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return content;
}

void createPrivateDirectories(const std::filesystem::path& folder) {
    std::filesystem::path current;
    for (const auto& part : folder.lexically_normal()) {
        current /= part;
        if (part.empty() || part == "/") continue;
        if (::mkdir(current.c_str(), 0700) == 0) continue;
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
}

} // namespace talvoro
