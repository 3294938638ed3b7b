/*
 * Reads the application manifest in a given folder into its identifier and version, giving nothing
 * when the file cannot be read or does not fit.
 */
#include "app/settings/AppManifest.h"

#include "core/AtomicFile.h"

#include <nlohmann/json.hpp>

namespace talvoro {

std::optional<AppManifest> readAppManifest(const std::filesystem::path& applicationFolder)
{
    const auto bytes = readWholeFile(applicationFolder / appManifestFileName);
    if (!bytes) return std::nullopt;
    // Parsing without exceptions turns malformed text into a discarded value, which the object
    // check below rejects.
    const auto json = nlohmann::json::parse(*bytes, nullptr, false);
    if (!json.is_object()) return std::nullopt;
    const auto identifier = json.find("identifier");
    const auto version = json.find("version");
    if (identifier == json.end() || version == json.end() || !identifier->is_string() || !version->is_string())
        return std::nullopt;
    return AppManifest{identifier->get<std::string>(), version->get<std::string>()};
}

} // namespace talvoro
