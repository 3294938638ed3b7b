#pragma once
// The small record that describes one recording (an own two-track recording,
// an imported file, or a trimmed copy). Each recording is one manifest file in
// the Recordings folder, named after its id.
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace talvoro {

struct RecordingManifest {
    std::string id; // own recordings: an upper-case UUID
    std::string title;
    std::chrono::system_clock::time_point createdAt;
    // Bare file names inside Recordings.
    std::optional<std::string> micFileName;
    std::optional<std::string> systemFileName;
    std::optional<std::string> importedFileName; // present only for imports

    bool isImport() const { return importedFileName.has_value(); }
    // id + ".recording.json"
    static std::string manifestFileName(const std::string& id);

    // Field by field; texts by canonical equivalence.
    friend bool operator==(const RecordingManifest& a, const RecordingManifest& b);
};

// Compact JSON; absent optional fields are left out; createdAt is seconds
// since 2001-01-01 UTC.
std::string encodeManifest(const RecordingManifest& manifest);

// Strict: "id", "title" (strings) and "createdAt" (a number) are required;
// an optional field may be missing, null or a string; other keys are ignored.
// An id that is not a single plain path component makes the manifest
// unreadable, and a track file name that is not one reads as absent, so no
// name from a file can lead outside the Recordings folder.
std::optional<RecordingManifest> decodeManifest(std::string_view json);

} // namespace talvoro
