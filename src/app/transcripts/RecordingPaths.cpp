/*
 * Turns manifest file names and recording ids into paths under the recordings directory, refusing
 * any name that is not one plain path component, and measures track lengths through the media
 * layer. primaryAudio and duration both walk the microphone, imported and system names in that
 * order. trackDuration turns an exception, a non-finite result or a negative result into no value.
 */
#include "app/transcripts/RecordingPaths.h"

#include "core/PathComponent.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include <cmath>

namespace talvoro::RecordingPaths {

std::optional<std::filesystem::path> file(const std::optional<std::string>& name)
{
    if (!name || !isPlainPathComponent(*name)) return std::nullopt;
    return TalvoroStore::recordingsDirectory() / *name;
}

std::optional<std::filesystem::path> manifest(const std::string& id)
{
    if (!isPlainPathComponent(id)) return std::nullopt;
    return TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName(id);
}

std::optional<std::filesystem::path> primaryAudio(const RecordingManifest& manifest)
{
    // The first present name decides: if file() refuses it, the result is nothing, and later names
    // are not tried.
    for (const auto* name : {&manifest.micFileName, &manifest.importedFileName, &manifest.systemFileName})
        if (name->has_value()) return file(*name);
    return std::nullopt;
}

std::optional<double> trackDuration(const std::filesystem::path& path)
{
    try {
        double seconds = media::durationSeconds(path);
        if (std::isfinite(seconds) && seconds >= 0) return seconds;
    } catch (const std::exception&) {
        // Unreadable: no duration.
    }
    return std::nullopt;
}

std::optional<double> duration(const RecordingManifest& manifest)
{
    std::optional<double> longest;
    for (const auto* name : {&manifest.micFileName, &manifest.importedFileName, &manifest.systemFileName}) {
        auto path = file(*name);
        if (!path) continue;
        auto seconds = trackDuration(*path);
        // Tracks of 0.05 seconds or less are ignored. For example, tracks of 0.02 and 30.4 seconds
        // give 30.4, and a lone 0.02-second track gives nothing.
        if (seconds && *seconds > 0.05 && (!longest || *seconds > *longest)) longest = seconds;
    }
    return longest;
}

} // namespace talvoro::RecordingPaths
