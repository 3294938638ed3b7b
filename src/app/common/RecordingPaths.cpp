/*
 * Turns a recording's stored file name or id into a path inside the recordings folder.
 */
#include "app/common/RecordingPaths.h"

#include "core/PathComponent.h"
#include "core/TalvoroStore.h"


namespace talvoro::RecordingPaths {

std::optional<std::filesystem::path> file(const std::optional<std::string>& name)
{
    return TalvoroStore::recordingFile(name);
}

std::optional<std::filesystem::path> manifest(const std::string& id)
{
    // An id that is not one plain path component gets no path, checked before any joining.
    if (!isPlainPathComponent(id)) return std::nullopt;
    return TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName(id);
}

} // namespace talvoro::RecordingPaths
