#pragma once
// Claude Desktop's configuration file, as far as Talvoro reads and writes it:
// the server entry "talvoro" under "mcpServers". Every other key is written
// back as it was. No Qt here.
#include "core/Error.h"

#include <filesystem>
#include <optional>
#include <string>

namespace talvoro::ClaudeDesktopConfig {

// The text shown after "Could not update Claude Desktop config: ".
class ConfigError : public Error {
public:
    explicit ConfigError(const std::string& reason)
        : Error(reason, "configNotUpdated(reason: " + quotedForDiagnostic(reason) + ")") {}
};

// $XDG_CONFIG_HOME/Claude/claude_desktop_config.json
std::filesystem::path configFile();
// claude_desktop_config.backup.json, then .backup-2.json, .backup-3.json ...
std::filesystem::path backupFile(int number);

// The "command" text of the "talvoro" entry; nothing when the file is missing,
// unreadable, not a JSON object (a leading UTF-8 byte-order mark is fine),
// nested absurdly deep, or the entry or its command is missing or of
// another type.
std::optional<std::string> registeredCommand();

// Sets "mcpServers"."talvoro" to {"command": agentPath}. An existing file is
// first copied to a backup: the plain backup name when that is free or
// already holds the same bytes, else the next numbered name, so an earlier
// backup is never lost. A file that exists but is not a JSON object is
// never rewritten (the servers it may hold would be lost): ConfigError
// "the file is not valid JSON", or for valid JSON of another kind, what it
// holds instead; neither is one nested deeper than any real configuration.
// The file is replaced atomically and keeps its permission bits; when it is a
// symbolic link, its target is replaced and the link stays. Throws
// ConfigError with the reason.
void registerAgent(const std::string& agentPath);

} // namespace talvoro::ClaudeDesktopConfig
