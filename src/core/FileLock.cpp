/*
 * Holds an exclusive flock on a lock file for the object's lifetime. The descriptor is the only
 * state, and -1 means no lock is held (moved from or not yet opened). The constructor waits for
 * the lock and tryLock does not; closing the descriptor in the destructor or in move assignment
 * releases the lock.
 */
#include "core/FileLock.h"

#include "core/FileError.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#include <utility>

namespace talvoro {
namespace {

int openLockFile(const std::filesystem::path& lockFile) {
    const int fd = ::open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) throw FileError("open the lock", lockFile, errno);
    return fd;
}

// True when locked; false when another holder has it (only without waiting).
bool lock(int fd, const std::filesystem::path& lockFile, bool wait) {
    // A signal interrupting flock is retried; with LOCK_NB a lock held elsewhere fails with
    // EWOULDBLOCK, which is returned as false rather than thrown.
    while (::flock(fd, LOCK_EX | (wait ? 0 : LOCK_NB)) != 0) {
        if (errno == EINTR) continue;
        const int code = errno;
        if (!wait && code == EWOULDBLOCK) return false;
        throw FileError("lock", lockFile, code);
    }
    return true;
}

} // namespace

FileLock::FileLock(const std::filesystem::path& lockFile) : fd_(openLockFile(lockFile)) {
    try {
        lock(fd_, lockFile, true);
    } catch (...) {
        ::close(fd_);
        throw;
    }
}

std::optional<FileLock> FileLock::tryLock(const std::filesystem::path& lockFile) {
    FileLock held;
    held.fd_ = openLockFile(lockFile);
    // When the lock is busy, the destructor of held closes the descriptor it opened.
    if (!lock(held.fd_, lockFile, false)) return std::nullopt;
    return held;
}

FileLock::~FileLock() {
    if (fd_ >= 0) ::close(fd_);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

} // namespace talvoro
