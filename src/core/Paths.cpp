/*
 * Finds the user's base folders from the environment on each call, taking a variable only when its
 * value starts with '/', so an empty or relative value falls back to the default under the home
 * folder. dropIgnoredBaseDirectories applies the same rule to the environment itself, so whatever
 * reads it later agrees with these functions.
 */
#include "core/Paths.h"

#include <algorithm>
#include <cstdlib>
#include <pwd.h>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

namespace talvoro::Paths {
namespace {

// The base-directory convention ignores relative values: they would make the
// data folder depend on the working directory.
const char* absoluteEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return nullptr;
    return value;
}

} // namespace

std::filesystem::path homeDirectory() {
    if (const char* home = absoluteEnv("HOME")) return home;
    // sysconf gives -1 when it names no size, and 16384 bytes are used then. A failed lookup or a
    // missing entry falls through to "/".
    long size = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/') {
        return found->pw_dir;
    }
    return "/";
}

std::filesystem::path dataHome() {
    if (const char* dir = absoluteEnv("XDG_DATA_HOME")) return dir;
    return homeDirectory() / ".local" / "share";
}

std::filesystem::path configHome() {
    if (const char* dir = absoluteEnv("XDG_CONFIG_HOME")) return dir;
    return homeDirectory() / ".config";
}

std::filesystem::path cacheHome() {
    if (const char* dir = absoluteEnv("XDG_CACHE_HOME")) return dir;
    return homeDirectory() / ".cache";
}

std::filesystem::path tempDirectory() {
    if (const char* dir = absoluteEnv("TMPDIR")) return dir;
    return "/tmp";
}

void dropIgnoredBaseDirectories() {
    for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
        // A value that is set but empty is dropped too, since absoluteEnv refuses anything not
        // starting with '/'.
        if (std::getenv(name) != nullptr && absoluteEnv(name) == nullptr) ::unsetenv(name);
    }
    for (const char* name : {"XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
        const char* value = std::getenv(name);
        if (value == nullptr) continue;
        std::string kept;
        for (std::string_view rest = value; !rest.empty();) {
            // find gives npos for the last entry, so min makes it run to the end;
            // "/usr/share::rel:/opt" keeps "/usr/share:/opt".
            const std::size_t colon = std::min(rest.find(':'), rest.size());
            const std::string_view entry = rest.substr(0, colon);
            if (!entry.empty() && entry.front() == '/') kept.append(kept.empty() ? "" : ":").append(entry);
            rest.remove_prefix(std::min(colon + 1, rest.size()));
        }
        if (kept.empty()) ::unsetenv(name);
        else if (kept != value) ::setenv(name, kept.c_str(), 1);
    }
}

} // namespace talvoro::Paths
