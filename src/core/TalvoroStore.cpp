/*
 * Lays out Talvoro's folders under the data and cache homes, lists and stores recording manifests
 * in Recordings, and keeps the recording-state file. Manifests are found by scanning the folder
 * for the manifest suffix, so a file may hold an id other than its own name. Listing therefore
 * keeps one manifest per id, and saving refuses when the target holds another recording or another
 * file holds the same id. Reading the state falls back to the default on any fault, while writes
 * create the folders first and then replace files atomically.
 */
#include "core/TalvoroStore.h"

#include "core/AtomicFile.h"
#include "core/ManifestConflictError.h"
#include "core/PathComponent.h"
#include "core/Paths.h"
#include "core/UnfinishedFile.h"
#include "core/UnicodeText.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace talvoro::TalvoroStore {

using nlohmann::json;

std::filesystem::path appSupportDirectory() { return Paths::dataHome() / "Talvoro"; }
std::filesystem::path recordingsDirectory() { return appSupportDirectory() / "Recordings"; }

std::optional<std::filesystem::path> recordingFile(const std::optional<std::string>& fileName) {
    // A missing name, or one that is not a single plain component, gives nothing, so no stored
    // name can reach outside Recordings.
    if (!fileName || !isPlainPathComponent(*fileName)) return std::nullopt;
    return recordingsDirectory() / *fileName;
}
std::filesystem::path exportsDirectory() { return appSupportDirectory() / "Exports"; }
std::filesystem::path cacheDirectory() { return Paths::cacheHome() / "Talvoro"; }

void ensureDirectoriesExist() {
    createPrivateDirectories(recordingsDirectory());
    createPrivateDirectories(exportsDirectory());
}

namespace {

const std::string manifestSuffix = ".recording.json";

bool isManifestFileName(const std::string& name) {
    // A name that is exactly ".recording.json" also matches, because the sizes are equal.
    return name.size() >= manifestSuffix.size()
        && name.compare(name.size() - manifestSuffix.size(), manifestSuffix.size(), manifestSuffix) == 0;
}

// Calls `visit(fileName, bytes)` for every readable manifest file in
// Recordings, in listing order; an unlistable folder visits nothing.
template <typename Visit> void forEachManifestFile(Visit&& visit) {
    std::error_code error;
    // The error_code overloads keep the scan from throwing: a folder that cannot be opened visits
    // nothing, and an error while advancing ends the scan but keeps what was already visited.
    std::filesystem::directory_iterator entries(recordingsDirectory(), error);
    if (error) return;
    for (auto it = entries; it != std::filesystem::directory_iterator(); it.increment(error)) {
        if (error) break;
        const std::string name = it->path().filename().string();
        if (!isManifestFileName(name)) continue;
        auto bytes = readWholeFile(it->path());
        // A file that cannot be read is skipped without a word.
        if (!bytes) continue;
        visit(name, *bytes);
    }
}

} // namespace

std::vector<RecordingManifest> listRecordings(int limit) {
    // A limit of zero or less returns at once without reading the folder.
    if (limit <= 0) return {};
    std::vector<RecordingManifest> manifests;
    // One entry per id: a copied manifest must not list (and then be written
    // back as) a second recording. The file named after the id wins, else
    // the first one listed.
    std::unordered_map<std::string, std::pair<std::size_t, bool>> byID; // index, named after the id
    forEachManifestFile([&](const std::string& name, const std::string& bytes) {
        auto manifest = decodeManifest(bytes);
        if (!manifest) return;
        const bool namedAfterID = name == RecordingManifest::manifestFileName(manifest->id);
        // For example, if "B.recording.json" holding id A is listed first, it takes a slot; when
        // "A.recording.json" comes later, it replaces that slot in place and marks it as named
        // after the id.
        auto [found, inserted] = byID.try_emplace(manifest->id, manifests.size(), namedAfterID);
        if (inserted) {
            manifests.push_back(std::move(*manifest));
        } else if (namedAfterID && !found->second.second) {
            manifests[found->second.first] = std::move(*manifest);
            found->second.second = true;
        }
    });
    // The sort puts the newest first; stable_sort keeps listing order among equal createdAt
    // values.
    std::stable_sort(manifests.begin(), manifests.end(),
                     [](const RecordingManifest& a, const RecordingManifest& b) { return a.createdAt > b.createdAt; });
    // The cut comes after sorting, so the newest limit manifests remain, but every manifest file
    // has still been read and decoded.
    if (manifests.size() > static_cast<std::size_t>(limit)) manifests.resize(static_cast<std::size_t>(limit));
    return manifests;
}

void saveManifest(const RecordingManifest& manifest) {
    const std::string fileName = RecordingManifest::manifestFileName(manifest.id);
    const auto target = recordingsDirectory() / fileName;
    // The id is checked before any folder is created or file read, so an unusable id changes
    // nothing on disk.
    if (!isPlainPathComponent(manifest.id)) throw FileError("write", target, EINVAL);
    ensureDirectoriesExist();
    // Never onto another recording: a file named after this id may hold a
    // copied manifest of another one, and another file may hold this id.
    if (auto bytes = readWholeFile(target)) {
        auto held = decodeManifest(*bytes);
        if (held && held->id != manifest.id)
            throw ManifestConflictError::holdsAnotherRecording(fileName, manifest.id, held->id);
    }
    forEachManifestFile([&](const std::string& name, const std::string& bytes) {
        // Only a file that can hold the id (verbatim or escaped) is decoded.
        const bool mayHoldID = bytes.find(manifest.id) != std::string::npos || bytes.find("\\u") != std::string::npos;
        if (name == fileName || !mayHoldID) return;
        auto held = decodeManifest(bytes);
        // The throw leaves forEachManifestFile and ends the scan, so nothing is written.
        if (held && held->id == manifest.id) throw ManifestConflictError::sameRecordingTwice(name, manifest.id);
    });
    writeFileAtomically(target, encodeManifest(manifest));
}

void removeAbandonedFiles() {
    for (const auto& folder : {appSupportDirectory(), recordingsDirectory(), exportsDirectory()})
        UnfinishedFile::removeAbandoned(folder);
}

std::optional<RecordingManifest> loadManifest(const std::string& id) {
    // An unusable id gives nothing without touching the disk.
    if (!isPlainPathComponent(id)) return std::nullopt;
    auto bytes = readWholeFile(recordingsDirectory() / RecordingManifest::manifestFileName(id));
    if (!bytes) return std::nullopt;
    return decodeManifest(*bytes);
}

// isRecording and processID compare exactly; startedBy and the path compare by canonical
// equivalence, and an absent path equals only an absent path.
bool operator==(const RecordingState& a, const RecordingState& b) {
    if (a.isRecording != b.isRecording || a.processID != b.processID) return false;
    if (!canonicallyEqual(a.startedBy, b.startedBy)) return false;
    if (a.currentFilePath.has_value() != b.currentFilePath.has_value()) return false;
    return !a.currentFilePath || canonicallyEqual(*a.currentFilePath, *b.currentFilePath);
}

std::filesystem::path stateFilePath() { return appSupportDirectory() / "recording-state.json"; }

// currentFilePath and processID are left out when absent; decodeState reads a missing member and a
// null one alike.
std::string encodeState(const RecordingState& state) {
    json object{{"isRecording", state.isRecording}, {"startedBy", state.startedBy}};
    if (state.currentFilePath) object["currentFilePath"] = *state.currentFilePath;
    if (state.processID) object["processID"] = *state.processID;
    return object.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {

// False when the member makes the file unreadable; `out` stays absent for a
// missing or null member.
bool readProcessID(const json& object, std::optional<std::int32_t>& out) {
    // A processID may be unsigned, signed or a whole float within int32. For example, 4294967296
    // is refused, -5 and 12.0 read as -5 and 12, and 12.5 makes the whole state unreadable. The
    // unsigned case is tested first because nlohmann also counts unsigned numbers as integers.
    auto found = object.find("processID");
    if (found == object.end() || found->is_null()) return true;
    constexpr auto low = std::numeric_limits<std::int32_t>::min();
    constexpr auto high = std::numeric_limits<std::int32_t>::max();
    if (found->is_number_unsigned()) {
        auto value = found->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(high)) return false;
        out = static_cast<std::int32_t>(value);
        return true;
    }
    if (found->is_number_integer()) {
        auto value = found->get<std::int64_t>();
        if (value < low || value > high) return false;
        out = static_cast<std::int32_t>(value);
        return true;
    }
    if (found->is_number_float()) {
        double value = found->get<double>();
        // isfinite is tested first so that trunc and the range tests only see finite values; both
        // int32 bounds are exact as doubles.
        if (!std::isfinite(value) || value != std::trunc(value) || value < low || value > high) return false;
        out = static_cast<std::int32_t>(value);
        return true;
    }
    return false;
}

} // namespace

std::optional<RecordingState> decodeState(std::string_view text) {
    // With exceptions turned off, text that is not valid JSON parses to a discarded value instead
    // of throwing.
    json object = json::parse(text.begin(), text.end(), nullptr, false);
    if (object.is_discarded() || !object.is_object()) return std::nullopt;
    auto recording = object.find("isRecording");
    auto startedBy = object.find("startedBy");
    if (recording == object.end() || !recording->is_boolean()) return std::nullopt;
    if (startedBy == object.end() || !startedBy->is_string()) return std::nullopt;

    RecordingState state;
    state.isRecording = recording->get<bool>();
    state.startedBy = startedBy->get<std::string>();
    auto path = object.find("currentFilePath");
    if (path != object.end() && !path->is_null()) {
        // A path that is neither null nor a string makes the whole state unreadable.
        if (!path->is_string()) return std::nullopt;
        state.currentFilePath = path->get<std::string>();
    }
    if (!readProcessID(object, state.processID)) return std::nullopt;
    return state;
}

RecordingState readState() {
    auto bytes = readWholeFile(stateFilePath());
    // A missing, unreadable or malformed file all read as the default state.
    if (!bytes) return {};
    return decodeState(*bytes).value_or(RecordingState{});
}

void writeState(const RecordingState& state) {
    ensureDirectoriesExist();
    writeFileAtomically(stateFilePath(), encodeState(state));
}

// Clearing writes the default state rather than deleting the file.
void clearState() { writeState(RecordingState{}); }

} // namespace talvoro::TalvoroStore
