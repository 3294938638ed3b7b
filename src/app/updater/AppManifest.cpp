/*
 * Reads the application folder's manifest into an AppManifest. An unreadable file, invalid JSON, a
 * non-object or a missing or non-text identifier all give no manifest.
 */
#include "app/updater/AppManifest.h"

#include "core/AtomicFile.h"

#include <nlohmann/json.hpp>

namespace talvoro {

std::optional<AppManifest> readAppManifest(const std::filesystem::path& applicationFolder)
{
    const auto bytes = readWholeFile(applicationFolder / appManifestFileName);
    if (!bytes) return std::nullopt;
    // With exceptions off, malformed input parses to a discarded value, which the object check
    // below rejects.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto identifier = json.find("identifier");
    const auto version = json.find("version");
    if (identifier == json.end() || !identifier->is_string()) return std::nullopt;
    AppManifest manifest{identifier->get<std::string>(), std::nullopt};
    if (version != json.end() && version->is_string()) manifest.version = version->get<std::string>();
    const auto buildTree = json.find("buildTree");
    // Only a JSON true sets the flag; a text "true" or a number leaves it false.
    manifest.buildTree = buildTree != json.end() && buildTree->is_boolean() && buildTree->get<bool>();
    return manifest;
}

} // namespace talvoro
