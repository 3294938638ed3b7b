#pragma once
// A recording's transcript: Recordings/<id>.transcript.json, a compact JSON
// array of segments, replaced whole on every save. Nothing is cached.
#include "core/Segment.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::TranscriptStore {

// The transcript file's path; touches no file. An id that is not a plain path
// component gives an empty path, which names no file.
std::filesystem::path filePath(const std::string& recordingID);
// Whether anything (a file or a folder) exists at that path.
bool exists(const std::string& recordingID);
// The stored segments; nothing when the file is missing, unreadable or not a
// valid array of segments (an empty array is a valid, empty transcript).
std::optional<std::vector<Segment>> load(const std::string& recordingID);
// Creates the data folders, encodes, and replaces the file atomically. Throws
// FileError (folders, write, or an id that is not a plain path component) or
// EncodingError (a time that is not finite); the old file then stays whole.
void save(const std::vector<Segment>& segments, const std::string& recordingID);

} // namespace talvoro::TranscriptStore
