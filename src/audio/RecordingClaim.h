#pragma once
// The right to record, held by one recorder of all processes at a time: a
// lock on a file of its own, taken before a start does anything else and
// held until the recording ends (the kernel drops it when the process dies).
// The holder names itself in a claim file at once, so a start refused while
// the holder still starts its captures, which can take seconds on a busy
// machine, says who records.
#include "core/FileLock.h"

#include <optional>
#include <string>

namespace talvoro {

class RecordingClaim {
public:
    // The claim, naming `startedBy`, when no recorder holds it; nothing when
    // one does. Throws FileError when the lock file cannot be opened.
    static std::optional<RecordingClaim> tryTake(const std::string& startedBy);
    // Who holds the claim by its file: nothing before the holder has named
    // itself, or when the file is left over from a process that has ended.
    static std::optional<std::string> holder();

    ~RecordingClaim(); // removes the claim file, then lets the lock go
    RecordingClaim(RecordingClaim&& other) noexcept;
    RecordingClaim& operator=(RecordingClaim&& other) noexcept;
    RecordingClaim(const RecordingClaim&) = delete;
    RecordingClaim& operator=(const RecordingClaim&) = delete;

private:
    explicit RecordingClaim(FileLock lock) : lock_(std::move(lock)) {}
    void forget() noexcept;
    FileLock lock_;
    bool held_ = true;
};

} // namespace talvoro
