#include "app/settings/ClaudeDesktopConfig.h"

#include "core/AtomicFile.h"
#include "core/Paths.h"
#include "mcp/JsonNesting.h"

#include <nlohmann/json.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvoro::ClaudeDesktopConfig {
namespace {

using Json = nlohmann::json;

std::string_view withoutByteOrderMark(std::string_view bytes)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
    return bytes;
}

// Claude Desktop's own configuration nests a few levels; a file nested far
// deeper is damage or mischief, and parsing and rewriting it would take
// memory (and stack) out of all proportion to its size.
bool nestsSanely(std::string_view bytes) { return mcp::nestsAtMost(bytes, mcp::maxJsonNesting); }

std::optional<Json> parseObject(std::string_view bytes)
{
    if (!nestsSanely(bytes)) return std::nullopt;
    auto json = Json::parse(withoutByteOrderMark(bytes), nullptr, false);
    if (!json.is_object()) return std::nullopt;
    return json;
}

// What a parsed top level that is not an object is, for the refusal.
std::string kindOf(const Json& json)
{
    switch (json.type()) {
    case Json::value_t::array: return "a JSON array";
    case Json::value_t::string: return "a JSON string";
    case Json::value_t::boolean: return "a JSON true or false";
    case Json::value_t::null: return "JSON null";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a JSON number";
    default: return "a JSON value";
    }
}

std::string serialise(const Json& root)
{
    // nlohmann keeps object keys sorted. Slashes only occur inside strings,
    // so escaping every one of them is exact.
    const std::string plain = root.dump(2, ' ', false, Json::error_handler_t::replace);
    std::string out;
    out.reserve(plain.size() + 16);
    for (char c : plain) {
        if (c == '/') out += '\\';
        out += c;
    }
    return out;
}

// A copy of `bytes` at `backup` with the configuration's permission bits;
// false when the name is taken (another registration may have taken it a
// moment ago), so no earlier backup is ever replaced.
bool writeNewBackup(const std::filesystem::path& backup, const std::string& bytes, mode_t permissions)
{
    const int fd = ::open(backup.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0 && errno == EEXIST) return false;
    if (fd < 0) throw ConfigError("cannot write the backup " + backup.string() + ": " + std::strerror(errno));
    size_t done = 0;
    bool ok = true;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        done += static_cast<size_t>(n);
    }
    const int error = errno;
    ok = ok && ::fchmod(fd, permissions & 07777) == 0 && ::fsync(fd) == 0;
    ::close(fd);
    if (!ok) {
        ::unlink(backup.c_str());
        throw ConfigError("cannot write the backup " + backup.string() + ": " + std::strerror(error));
    }
    return true;
}

void backUp(const std::string& bytes)
{
    struct stat info{};
    const mode_t permissions = ::stat(configFile().c_str(), &info) == 0 ? info.st_mode : 0600;
    for (int number = 1;; ++number) {
        const auto candidate = backupFile(number);
        std::error_code error;
        const auto status = std::filesystem::symlink_status(candidate, error);
        if (status.type() == std::filesystem::file_type::not_found && writeNewBackup(candidate, bytes, permissions))
            return;
        if (readWholeFile(candidate) == bytes) return; // this state is already kept
        if (number >= 1000) throw ConfigError("too many backups beside the file");
    }
}

} // namespace

std::filesystem::path configFile() { return Paths::configHome() / "Claude" / "claude_desktop_config.json"; }

std::filesystem::path backupFile(int number)
{
    const auto folder = configFile().parent_path();
    if (number <= 1) return folder / "claude_desktop_config.backup.json";
    return folder / ("claude_desktop_config.backup-" + std::to_string(number) + ".json");
}

std::optional<std::string> registeredCommand()
{
    const auto bytes = readWholeFile(configFile());
    if (!bytes) return std::nullopt;
    const auto root = parseObject(*bytes);
    if (!root) return std::nullopt;
    const auto servers = root->find("mcpServers");
    if (servers == root->end() || !servers->is_object()) return std::nullopt;
    const auto entry = servers->find("talvoro");
    if (entry == servers->end() || !entry->is_object()) return std::nullopt;
    const auto command = entry->find("command");
    if (command == entry->end() || !command->is_string()) return std::nullopt;
    return command->get<std::string>();
}

void registerAgent(const std::string& agentPath)
{
    const auto file = configFile();
    std::error_code error;
    const bool exists = std::filesystem::exists(file, error);
    Json root = Json::object();
    if (exists) {
        const auto bytes = readWholeFile(file);
        if (!bytes) throw ConfigError("the file cannot be read");
        if (!nestsSanely(*bytes))
            throw ConfigError("the file nests arrays or objects more than " + std::to_string(mcp::maxJsonNesting)
                              + " levels deep, so it was left as it is");
        auto parsed = Json::parse(withoutByteOrderMark(*bytes), nullptr, false);
        if (parsed.is_discarded()) throw ConfigError("the file is not valid JSON");
        if (!parsed.is_object())
            throw ConfigError("the file holds " + kindOf(parsed) + " where Claude Desktop expects a JSON object");
        root = std::move(parsed);
        backUp(*bytes);
    } else {
        try {
            createPrivateDirectories(file.parent_path());
        } catch (const FileError& failure) {
            throw ConfigError("cannot create the folder " + failure.path().string() + ": "
                              + std::strerror(failure.errorCode()));
        }
    }
    Json servers = Json::object();
    if (const auto found = root.find("mcpServers"); found != root.end() && found->is_object()) servers = *found;
    servers["talvoro"] = Json{{"command", agentPath}};
    root["mcpServers"] = std::move(servers);
    // A configuration kept elsewhere behind a link (dotfiles under version
    // control) is written where it lives; the link stays a link.
    std::filesystem::path target = file;
    if (std::filesystem::is_symlink(file, error)) {
        target = std::filesystem::weakly_canonical(file, error);
        if (error) throw ConfigError("cannot follow the link " + file.string() + ": " + error.message());
    }
    try {
        writeFileAtomically(target, serialise(root));
    } catch (const Error& failure) {
        throw ConfigError(failure.userMessage());
    }
}

} // namespace talvoro::ClaudeDesktopConfig
