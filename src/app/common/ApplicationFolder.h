#pragma once
// The application folder: where the running talvoro program lives, beside
// TalvoroAgent, the skill archive and talvoro-app.json.
#include <filesystem>

namespace talvoro {

std::filesystem::path runningApplicationFolder();

} // namespace talvoro
