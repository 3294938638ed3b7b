/*
 * Builds and recognises temporary file names that carry the writing process's pid, its start ticks
 * and 64 random bits, and removes those whose writer is gone. nameFor writes the fields that
 * isAbandoned later parses after the last mark. removeAbandoned applies that test to each regular
 * file in one folder.
 */
#include "core/UnfinishedFile.h"

#include "core/ProcessLiveness.h"

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <random>
#include <sys/random.h>
#include <unistd.h>

namespace talvoro::UnfinishedFile {

namespace {

constexpr std::string_view mark = ".unfinished-";

std::string randomHex() {
    std::uint64_t value = 0;
    // When getrandom cannot give all eight bytes without blocking, two random_device draws fill
    // the low and high halves instead.
    if (getrandom(&value, sizeof value, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof value))
        value = std::random_device{}() ^ (static_cast<std::uint64_t>(std::random_device{}()) << 32);
    char text[17];
    // The value is zero-padded to 16 lowercase hex digits, the exact shape isAbandoned checks.
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
    return text;
}

template <typename Number> std::optional<Number> parse(std::string_view text) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Rejects trailing characters, overflow and an empty field, so "12x" or a pid beyond 32 bits
    // is not a match.
    if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
    return value;
}

} // namespace

std::filesystem::path nameFor(const std::filesystem::path& target) {
    const auto pid = static_cast<std::int32_t>(::getpid());
    // Start ticks of 0 mean unknown. isAbandoned then treats the file as abandoned only when the
    // pid no longer runs.
    const std::uint64_t ticks = processStartTicks(pid).value_or(0);
    // The target's name is shortened so the whole stays within NAME_MAX.
    const std::string name = "." + target.filename().string().substr(0, 180) + std::string(mark)
                           + std::to_string(pid) + "-" + std::to_string(ticks) + "-" + randomHex();
    return target.parent_path() / name;
}

bool isAbandoned(const std::string& name) {
    if (name.empty() || name[0] != '.') return false;
    // rfind takes the last mark, so a target name that itself contains the mark still parses by
    // its final fields.
    const auto at = name.rfind(mark);
    if (at == std::string::npos) return false;
    const std::string_view rest = std::string_view(name).substr(at + mark.size());
    const auto firstDash = rest.find('-');
    const auto secondDash = rest.find('-', firstDash == std::string_view::npos ? 0 : firstDash + 1);
    if (firstDash == std::string_view::npos || secondDash == std::string_view::npos) return false;
    const auto pid = parse<std::int32_t>(rest.substr(0, firstDash));
    const auto ticks = parse<std::uint64_t>(rest.substr(firstDash + 1, secondDash - firstDash - 1));
    const std::string_view random = rest.substr(secondDash + 1);
    if (!pid || *pid <= 0 || !ticks || random.size() != 16
        || random.find_first_not_of("0123456789abcdef") != std::string_view::npos)
        return false;
    if (!isProcessAlive(*pid)) return true;
    // The pid runs, but perhaps as another process: only a known, different
    // start time says so.
    const auto runningSince = processStartTicks(*pid);
    // When the ticks are 0 or the pid's start time cannot be read now, a running pid keeps the
    // file.
    return *ticks != 0 && runningSince && *runningSince != *ticks;
}

void removeAbandoned(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::directory_iterator entries(folder, error);
    if (error) return;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        std::error_code statusError;
        // symlink_status does not follow links, so a link named like an unfinished file is skipped
        // and its target is left alone.
        if (it->symlink_status(statusError).type() != std::filesystem::file_type::regular) continue;
        if (!isAbandoned(it->path().filename().string())) continue;
        std::error_code ignored;
        std::filesystem::remove(it->path(), ignored);
    }
}

} // namespace talvoro::UnfinishedFile
