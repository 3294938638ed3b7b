#include "app/settings/ClaudeIntegration.h"

#include "app/common/ApplicationFolder.h"
#include "core/AtomicFile.h"
#include "core/TalvoroStore.h"

#include <cstdio>

namespace talvoro::ClaudeIntegration {
namespace {

namespace fs = std::filesystem;

// The modification time, or the distant past when it cannot be read: a copy
// of unknown age is always renewed; an agent of unknown age never replaces a
// copy.
fs::file_time_type modificationTime(const fs::path& file)
{
    std::error_code error;
    const auto time = fs::last_write_time(file, error);
    return error ? fs::file_time_type::min() : time;
}

bool isFile(const fs::path& file)
{
    std::error_code error;
    return fs::is_regular_file(file, error);
}

} // namespace

fs::path stableAgentPath() { return TalvoroStore::appSupportDirectory() / "bin" / "TalvoroAgent"; }

std::optional<fs::path> refreshStableAgentCopy() { return refreshStableAgentCopy(runningApplicationFolder()); }

std::optional<fs::path> refreshStableAgentCopy(const fs::path& applicationFolder)
{
    const fs::path bundled = applicationFolder / "TalvoroAgent";
    const fs::path stable = stableAgentPath();
    if (!isFile(bundled)) return std::nullopt;
    const auto bundledTime = modificationTime(bundled);
    if (isFile(stable) && modificationTime(stable) >= bundledTime) return stable;

    const fs::path staging = stable.parent_path() / "TalvoroAgent.staging";
    try {
        createPrivateDirectories(stable.parent_path());
        std::error_code ignored;
        fs::remove(staging, ignored);
        fs::copy_file(bundled, staging); // keeps the permission bits
        // The source's time, so the next comparison sees them as equal.
        fs::last_write_time(staging, bundledTime, ignored);
        // rename(2) replaces the copy in one step; a running agent keeps its
        // old program file.
        if (std::rename(staging.c_str(), stable.c_str()) != 0) throw fs::filesystem_error("rename", std::error_code());
        return stable;
    } catch (const std::exception&) {
        if (isFile(stable)) return stable;
        return std::nullopt;
    }
}

} // namespace talvoro::ClaudeIntegration
