#pragma once
// Where a recording's audio is, how long it is, and how lengths and dates are
// shown. Stateless; shared by the tray panel and the Transcripts tab.
#include "app/common/RecentRecording.h"
#include "core/RecordingManifest.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

namespace RecordingFiles {

// The first named file of microphone, imported, system track, in the
// recordings folder; absent when the manifest names none. Touches no file.
std::optional<std::filesystem::path> primaryAudioPath(const RecordingManifest& manifest);

// Length of one audio file (WAV and other libsndfile formats from the header,
// anything else through the decoder); absent when unreadable or not finite.
// Blocking: call it off the main thread.
std::optional<double> fileDuration(const std::filesystem::path& path);

// One track a manifest names by a plain name, with its length when readable.
struct TrackDuration {
    std::string fileName;
    std::optional<double> seconds;
};

// The manifest's tracks (microphone, import, system), measured one after the
// other. Blocking: call it off the main thread.
std::vector<TrackDuration> trackDurations(const RecordingManifest& manifest);
// The longest of these above 0.05 s; absent when none qualifies.
std::optional<double> longestDuration(const std::vector<TrackDuration>& tracks);
// The longest of the manifest's tracks. Blocking: call it off the main thread.
std::optional<double> duration(const RecordingManifest& manifest);

// How a recording's tracks stand on disk: each named file's size and last
// change, or nothing for a missing one. A recording listed while it was
// still being written has grown since its duration was measured.
struct FileStamp {
    std::uintmax_t size = 0;
    std::filesystem::file_time_type modified{};
    bool operator==(const FileStamp&) const = default;
};
using TracksStamp = std::vector<std::optional<FileStamp>>;
// Blocking (one stat a track): call it off the main thread.
TracksStamp tracksStamp(const RecordingManifest& manifest);

// "—" when absent or not finite; negative values show 00:00; otherwise
// rounded to whole seconds (halves away from zero) as mm:ss below an hour,
// h:mm:ss from an hour on.
QString formatDuration(std::optional<double> seconds);

// "Today, <short time>", "Yesterday", or weekday, day and month in the
// locale's order.
QString formatDate(const QDateTime& date, const QDateTime& now = QDateTime::currentDateTime());

// The live elapsed-time text: m:ss below an hour, h:mm:ss from then on.
QString formatElapsed(double seconds);

} // namespace RecordingFiles
} // namespace talvoro
