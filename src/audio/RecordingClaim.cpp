#include "audio/RecordingClaim.h"

#include "core/AtomicFile.h"
#include "core/ProcessLiveness.h"
#include "core/TalvoroStore.h"

#include <unistd.h>

#include <charconv>
#include <utility>

namespace talvoro {
namespace {

std::filesystem::path lockPath() { return TalvoroStore::appSupportDirectory() / "recording.lock"; }
// "<process id>\n<startedBy>", replaced whole so a reader never sees half.
std::filesystem::path claimPath() { return TalvoroStore::appSupportDirectory() / "recording.claim"; }

} // namespace

std::optional<RecordingClaim> RecordingClaim::tryTake(const std::string& startedBy)
{
    auto lock = FileLock::tryLock(lockPath());
    if (!lock) return std::nullopt;
    RecordingClaim claim(std::move(*lock));
    try {
        writeFileAtomically(claimPath(), std::to_string(getpid()) + '\n' + startedBy);
    } catch (const FileError&) {
        // Only the name is missing: a refused start then learns it from the
        // recording state, once this start has written it.
    }
    return claim;
}

std::optional<std::string> RecordingClaim::holder()
{
    const auto content = readWholeFile(claimPath(), 4096);
    if (!content) return std::nullopt;
    const auto end = content->find('\n');
    if (end == std::string::npos) return std::nullopt;
    std::int32_t pid = 0;
    const auto [next, error] = std::from_chars(content->data(), content->data() + end, pid);
    if (error != std::errc() || next != content->data() + end || !isProcessAlive(pid)) return std::nullopt;
    return content->substr(end + 1);
}

RecordingClaim::RecordingClaim(RecordingClaim&& other) noexcept
    : lock_(std::move(other.lock_)), held_(std::exchange(other.held_, false))
{
}

RecordingClaim& RecordingClaim::operator=(RecordingClaim&& other) noexcept
{
    if (this != &other) {
        forget();
        lock_ = std::move(other.lock_);
        held_ = std::exchange(other.held_, false);
    }
    return *this;
}

RecordingClaim::~RecordingClaim() { forget(); }

void RecordingClaim::forget() noexcept
{
    if (!held_) return;
    held_ = false;
    // Before the lock goes: afterwards the file may be the next holder's.
    std::error_code ignored;
    std::filesystem::remove(claimPath(), ignored);
}

} // namespace talvoro
