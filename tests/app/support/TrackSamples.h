#pragma once
// The decoded samples of a track, for comparing pieces of recordings with
// their source sample for sample.
#include <filesystem>
#include <vector>

namespace talvoro::test {

// Every sample of a file, interleaved, in the file's own rate and channels.
std::vector<float> trackSamples(const std::filesystem::path& path);

} // namespace talvoro::test
