#pragma once
// Whole files written and read in one call, and a folder's entries, for
// setting up and checking what the code under test leaves on disk.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace talvoro::test {

// Makes the parent folders; throws when the file cannot be written.
void writeFile(const std::filesystem::path& file, const std::string& bytes);
// Throws when the file cannot be read.
std::string readFile(const std::filesystem::path& file);
// The names in a folder, sorted: what a failed write may have left behind.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);
// Every folder and file under `root` by its path relative to root: a file's
// bytes, or "<folder>". Empty when root is missing.
std::map<std::string, std::string> folderTree(const std::filesystem::path& root);

} // namespace talvoro::test
