#pragma once
// An exclusive advisory lock (flock) on a lock file of its own. Data files are
// replaced by rename, so a lock on them would protect nothing; the lock file
// is never replaced. The descriptor is close-on-exec, so a program started
// from ours does not keep the lock alive, and the kernel drops the lock when
// the process dies.
#include <filesystem>
#include <optional>

namespace talvoro {

class FileLock {
public:
    // Waits for the lock. Throws FileError when the file cannot be opened or
    // locked.
    explicit FileLock(const std::filesystem::path& lockFile);
    // The lock when it is free now; nothing when another holder has it.
    // Throws FileError like the constructor.
    static std::optional<FileLock> tryLock(const std::filesystem::path& lockFile);

    ~FileLock(); // closing releases the lock
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

private:
    FileLock() = default;
    int fd_ = -1;
};

} // namespace talvoro
