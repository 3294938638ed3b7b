#pragma once
// New recordings made from a time range of an existing one: the pieces of a
// split or a cut and trimmed copies. Each piece gets a new id, its own WAV
// tracks named by it, the part of the transcript that overlaps the range with
// shifted times, and the source's speaker names. A piece is built in two
// steps, the track copies off the main thread and the small files on it; a
// failure in either removes everything the piece wrote, and the source is
// never touched.
#include "core/RecordingManifest.h"
#include "core/Segment.h"

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

enum class TrackKind { mic, system, import };

// One track of the source and the file it becomes.
struct TrackJob {
    TrackKind kind;
    // Empty when the source names a file that is not one plain name inside
    // Recordings: read as a track without frames.
    std::filesystem::path sourcePath;
    std::filesystem::path destinationPath;
    // Where the copy is written: an unfinished name, renamed to
    // destinationPath once the piece's manifest is saved.
    std::filesystem::path unfinishedPath;
    std::string fileName; // new id + "_" + kind + ".wav"
};

struct TrimmedRecordingPlan {
    std::string id;
    std::vector<TrackJob> jobs; // mic, system, import: the tracks the source names
};

// "mic", "system", "import"
const char* trackKindName(TrackKind kind);

// A new upper-case UUID text.
std::string newRecordingID();

TrimmedRecordingPlan planTrimmedRecording(const RecordingManifest& source, const std::string& newID);

// Copies [start, end) of every track, or from start to each track's last
// decoded frame when end is absent; the tracks are copied side by side.
// Blocks; run it off the main thread. On failure removes the plan's files and
// throws the first track's error.
void copyTracks(const TrimmedRecordingPlan& plan, double start, std::optional<double> end);

// The segments that overlap [start, end) (strictly), in stored order, moved to
// start at 0 and clipped to the range; an end never falls before its start.
std::vector<Segment> segmentsInRange(const std::vector<Segment>& segments, double start, double end);

// After copyTracks: saves the manifest, gives the copies their names, then
// carries the transcript of
// [start, transcriptEnd) and the speaker names over (a piece without any
// segment gets neither). Throws after removing every file of the plan.
RecordingManifest finishTrimmedRecording(const RecordingManifest& source, const TrimmedRecordingPlan& plan,
                                         const std::string& title, double start, double transcriptEnd,
                                         std::chrono::system_clock::time_point createdAt);

// Best effort, errors ignored: the plan's tracks, then its transcript, speaker
// names and manifest.
void removePlanArtifacts(const TrimmedRecordingPlan& plan);
// Best effort, errors ignored: the named tracks, transcript, speaker names
// and manifest of a recording, removed outright.
void removeArtifacts(const RecordingManifest& manifest);

} // namespace talvoro
