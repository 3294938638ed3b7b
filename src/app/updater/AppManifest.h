#pragma once
// talvoro-app.json: the file in the application folder that names the
// application and its version (written by the build). The updater reads it
// to learn the running version and to recognise a downloaded application.
// A build's own application folder marks itself with "buildTree": true.
// No Qt here.
#include <filesystem>
#include <optional>
#include <string>

namespace talvoro {

inline constexpr const char* appManifestFileName = "talvoro-app.json";
// The identifier every Talvoro build writes; fixed at build time.
inline constexpr const char* appIdentifier = TALVORO_APP_IDENTIFIER;

struct AppManifest {
    std::string identifier;
    std::optional<std::string> version; // absent when missing or not a text
    bool buildTree = false;             // a build's folder, never replaced by an update
};

// The folder's talvoro-app.json when it is a JSON object whose "identifier"
// is a text; nothing otherwise.
std::optional<AppManifest> readAppManifest(const std::filesystem::path& applicationFolder);

} // namespace talvoro
