#pragma once
// The decoded samples of a track, for comparing pieces of recordings with
// their source sample for sample, and whether a track cut short decodes.
#include <QtGlobal>

#include <filesystem>
#include <vector>

namespace talvoro::test {

// Every sample of a file, interleaved, in the file's own rate and channels.
std::vector<float> trackSamples(const std::filesystem::path& path);

// How many frames the whole track decodes to, or -1 when that is not the
// length its header states.
qint64 readableFrames(const std::filesystem::path& path);

} // namespace talvoro::test
