/*
 * Maps a recording id to its transcript file in Recordings and reads, tests or replaces that file.
 * Each function first derives the path through filePath and treats an empty path as an id that
 * names no file.
 */
#include "core/TranscriptStore.h"

#include "core/AtomicFile.h"
#include "core/PathComponent.h"
#include "core/TalvoroStore.h"

#include <cerrno>

namespace talvoro::TranscriptStore {

std::filesystem::path filePath(const std::string& recordingID) {
    if (!isPlainPathComponent(recordingID)) return {};
    return TalvoroStore::recordingsDirectory() / (recordingID + ".transcript.json");
}

bool exists(const std::string& recordingID) {
    auto path = filePath(recordingID);
    if (path.empty()) return false;
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::optional<std::vector<Segment>> load(const std::string& recordingID) {
    auto path = filePath(recordingID);
    if (path.empty()) return std::nullopt;
    auto bytes = readWholeFile(path);
    if (!bytes) return std::nullopt;
    return decodeSegments(*bytes);
}

void save(const std::vector<Segment>& segments, const std::string& recordingID) {
    auto path = filePath(recordingID);
    // The error names the path the id would have given, with EINVAL, because filePath returned
    // nothing usable. No folder or file is created.
    if (path.empty())
        throw FileError("write", TalvoroStore::recordingsDirectory() / (recordingID + ".transcript.json"), EINVAL);
    TalvoroStore::ensureDirectoriesExist();
    const std::string bytes = encodeSegmentsCompact(segments);
    writeFileAtomically(path, bytes);
}

} // namespace talvoro::TranscriptStore
