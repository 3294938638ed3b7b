#pragma once
// The per-user data folder that the application and the agent share, and the
// shared recording state inside it. Stateless: every call looks at the disk.
//
//   $XDG_DATA_HOME/Talvoro/            (created with mode 0700)
//     Recordings/   tracks, manifests, transcripts, speaker names
//     Exports/      exported transcripts
//     recording-state.json
//   $XDG_CACHE_HOME/Talvoro/           working files that never outlive a run
#include "core/RecordingManifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace talvoro::TalvoroStore {

// Computed on every use; none of these creates anything.
std::filesystem::path appSupportDirectory();
std::filesystem::path recordingsDirectory();
std::filesystem::path exportsDirectory();
std::filesystem::path cacheDirectory();
// A file a manifest names: inside Recordings, and only by a plain name.
std::optional<std::filesystem::path> recordingFile(const std::optional<std::string>& fileName);

// Creates Recordings, then Exports, with every missing parent (new folders
// get mode 0700). Throws FileError for the first failure; Exports is then not
// attempted.
void ensureDirectoriesExist();

// Every manifest file in Recordings that decodes, newest createdAt first
// (ties keep the folder's listing order), at most `limit` of them, each id
// once: of several files holding one id, the one named after it is listed,
// else the first in listing order. A negative limit, like 0, lists nothing.
// Never fails: an unlistable folder lists as empty and undecodable files are
// skipped.
std::vector<RecordingManifest> listRecordings(int limit);

// Creates the folders, then replaces the manifest file atomically. Throws
// FileError (also, with EINVAL, for an id that is not a plain path
// component), and ManifestConflictError, writing nothing, when the file holds
// a manifest of another id or another manifest file holds this id.
void saveManifest(const RecordingManifest& manifest);

// Removes the unfinished files (see UnfinishedFile) that processes which no
// longer run left in the data folder, Recordings and Exports. Nothing else is
// touched; errors are ignored. Both programs call it when they start.
void removeAbandonedFiles();

// The manifest stored under `id`, as stored (its id may differ); nothing when
// missing, undecodable, or when `id` is not a plain path component.
std::optional<RecordingManifest> loadManifest(const std::string& id);

// Whether a recording runs, in either program. The idle value is the
// default-constructed one.
struct RecordingState {
    bool isRecording = false;
    std::optional<std::string> currentFilePath; // the running recording's primary track
    std::string startedBy;                      // "app", "claude-desktop", or empty when idle
    std::optional<std::int32_t> processID;

    friend bool operator==(const RecordingState& a, const RecordingState& b);
};

std::filesystem::path stateFilePath();
// The stored state, or the idle value when the file is missing, unreadable or
// does not decode. Does not test whether the process still runs.
RecordingState readState();
// Creates the folders, then replaces the file atomically. Throws FileError.
void writeState(const RecordingState& state);
void clearState();

// The file format: compact JSON, absent optionals left out. Decoding is
// strict: "isRecording" (boolean) and "startedBy" (string) are required,
// "currentFilePath" may be a string or null, "processID" an integer that fits
// in 32 signed bits or null.
std::string encodeState(const RecordingState& state);
std::optional<RecordingState> decodeState(std::string_view json);

} // namespace talvoro::TalvoroStore
