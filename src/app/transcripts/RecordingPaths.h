#pragma once
// Where a recording's files are, for names that come from its manifest. A
// name is used only when it is one plain path component.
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
// The first named track in the order microphone, imported, system.
std::optional<std::filesystem::path> primaryAudio(const RecordingManifest& manifest);
// The longest of the tracks' durations above 0.05 seconds, measured by the
// media layer; nothing when no track yields one. Blocks while it reads.
std::optional<double> duration(const RecordingManifest& manifest);
// One track's duration by the media layer; nothing when it cannot be read.
std::optional<double> trackDuration(const std::filesystem::path& path);

} // namespace talvoro::RecordingPaths
