#pragma once
// Audio fixtures made at test time with sox, ffmpeg and espeak-ng. Under CTest
// a setup step makes them all once into the folder named by
// TALVORO_MEDIA_FIXTURE_DIR and a cleanup step removes it; a test run on its
// own makes what it needs in a private temporary folder. A tool that fails
// makes the test fail, never skip.
#include <filesystem>
#include <string>

namespace talvoro::media::test {

// The folder holding the fixtures.
const std::filesystem::path& fixtureDir();
// Makes every fixture (the CTest setup step).
void makeAllFixtures();
// The named fixture, made on first use. Names: see Fixtures.cpp.
std::filesystem::path fixture(const std::string& name);
// Runs a shell command; throws std::runtime_error with its output when it fails.
std::string run(const std::string& command);
// FFmpeg's view of a file's length (container duration, as ffprobe reports it).
double ffprobeDuration(const std::filesystem::path& path);
// A path in this process's own scratch folder that does not exist yet.
std::filesystem::path scratch(const std::string& name);

// A copy of `source` cut to `fraction` of its size, as an interrupted copy leaves it.
std::filesystem::path cutCopy(const std::filesystem::path& source, const std::string& name, double fraction);
// A copy of `source` with `count` bytes in the middle overwritten by garbage.
std::filesystem::path damagedCopy(const std::filesystem::path& source, const std::string& name, std::size_t count);
// `source`'s audio packets unchanged in the container that `name`'s extension names.
std::filesystem::path remuxedCopy(const std::filesystem::path& source, const std::string& name);
// The first bytes of a file, for checking its container.
std::string magic(const std::filesystem::path& path, std::size_t count);

} // namespace talvoro::media::test
