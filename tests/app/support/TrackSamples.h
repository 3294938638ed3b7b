#pragma once
// Audio helpers of the application tests: fixtures made with sox or ffmpeg at
// test time, and the decoded samples of a track for exact comparisons.
#include <QString>
#include <QStringList>

#include <filesystem>
#include <vector>

namespace talvoro::test {

// Runs a tool to its end; false (with its output as a warning) when it
// cannot start, fails or takes over a minute.
bool runTool(const QString& program, const QStringList& arguments);

// Every sample of a file, interleaved, in the file's own rate and channels.
std::vector<float> trackSamples(const std::filesystem::path& path);

} // namespace talvoro::test
