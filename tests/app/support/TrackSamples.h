#pragma once
// The decoded samples of a track, for comparing pieces of recordings with
// their source sample for sample, and whether a track cut short decodes.
#include <QString>
#include <QtGlobal>

#include <filesystem>
#include <optional>
#include <vector>

namespace talvoro::test {

// Every sample of a file, interleaved, in the file's own rate and channels.
std::vector<float> trackSamples(const std::filesystem::path& path);

// How many frames the whole track decodes to, or -1 when that is not the
// length its header states.
qint64 readableFrames(const std::filesystem::path& path);

// What other programs make of a track: the seconds of audio FFmpeg decodes
// from it (absent when it calls the file damaged or reports any error), and
// the length sox reads from its header (absent when sox refuses the file).
// `complaint` holds what a program said when it failed.
struct OtherReaders {
    std::optional<double> ffmpegSeconds;
    std::optional<double> soxSeconds;
    QString complaint;
};
OtherReaders readWithOtherPrograms(const std::filesystem::path& path);

} // namespace talvoro::test
