#pragma once
// The names a user gives to speaker labels, kept in a small file beside the
// manifest so that renaming never rewrites the transcript.
#include "core/Segment.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace talvoro {

struct SpeakerLabels {
    // label as the transcript holds it -> the name the user chose
    std::map<std::string, std::string> displayNames;

    // The segments with every speaker that has an entry replaced by its name
    // (labels match by canonical equivalence; an exact match wins). Same
    // length and order; times and texts untouched.
    std::vector<Segment> apply(const std::vector<Segment>& segments) const;

    // The file's last extension replaced by "speakers.json" (appended when it
    // has none): <id>.recording.json -> <id>.recording.speakers.json.
    static std::filesystem::path sidecarPath(const std::filesystem::path& file);
    // The stored names, or an empty map on any failure.
    static SpeakerLabels load(const std::filesystem::path& file);
    // Replaces the sidecar atomically; creates no folder. Throws FileError.
    void save(const std::filesystem::path& file) const;

    friend bool operator==(const SpeakerLabels& a, const SpeakerLabels& b) = default;
};

} // namespace talvoro
