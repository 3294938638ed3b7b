#pragma once
// The stable copy of the agent program that Claude Desktop is pointed at:
// <data folder>/bin/TalvoroAgent. It stays put when the application folder
// is moved or replaced by an update, and is renewed from the application
// folder's TalvoroAgent whenever that one is newer.
#include <filesystem>
#include <optional>

namespace talvoro::ClaudeIntegration {

// <data folder>/bin/TalvoroAgent, computed afresh.
std::filesystem::path stableAgentPath();

// Brings the stable copy up to date with the agent in the application
// folder: when that agent exists and the copy is missing or older, the agent
// is copied (keeping its modification time and permission bits) to
// bin/TalvoroAgent.staging and renamed over the copy, so the copy is never
// half-written. Returns the copy's path, or nothing when the application
// folder holds no agent or no copy exists afterwards. Never throws.
std::optional<std::filesystem::path> refreshStableAgentCopy();
std::optional<std::filesystem::path> refreshStableAgentCopy(const std::filesystem::path& applicationFolder);

} // namespace talvoro::ClaudeIntegration
