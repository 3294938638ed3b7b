#pragma once
// Where a recording's files are, for names that come from its manifest. A
// name is used only when it is one plain path component. Durations and the
// main audio file are RecordingFiles' business.
#include "core/RecordingManifest.h"

#include <filesystem>
#include <optional>
#include <string>

namespace talvoro::RecordingPaths {

// Recordings/<name>, or nothing for an absent or unsafe name.
std::optional<std::filesystem::path> file(const std::optional<std::string>& name);
// Recordings/<id>.recording.json, or nothing for an unsafe id; the speaker
// names are addressed through it.
std::optional<std::filesystem::path> manifest(const std::string& id);
} // namespace talvoro::RecordingPaths
