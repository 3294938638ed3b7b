#pragma once
// Audio fixtures made at test time with sox, ffmpeg and espeak-ng in a private
// temporary folder (removed when the test process ends). Each is made on
// first use; a tool that fails makes the test fail, never skip.
#include <filesystem>
#include <string>

namespace talvoro::media::test {

// The folder holding this process's fixtures.
const std::filesystem::path& fixtureDir();
// The named fixture, made on first use. Names: see Fixtures.cpp.
std::filesystem::path fixture(const std::string& name);
// Runs a shell command; throws std::runtime_error with its output when it fails.
std::string run(const std::string& command);
// A path inside the fixture folder that does not exist yet.
std::filesystem::path scratch(const std::string& name);

} // namespace talvoro::media::test
