/*
 * Whole-file helpers that tests use to set up and inspect what is on disk. Writes create the
 * parent folders and truncate the file, reads take every byte in binary mode, and folderTree
 * reuses readFile for each regular file it meets. Failures of the write or read helpers surface as
 * runtime_error with the path.
 */
#include "Files.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace talvoro::test {

void writeFile(const std::filesystem::path& file, const std::string& bytes) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
    // The stream is checked after writing, so a file that would not open and a write that fails
    // part way both throw.
    if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + file.string());
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

std::vector<std::string> folderEntries(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    // Sorted so the result does not depend on the order in which the directory is iterated.
    std::sort(names.begin(), names.end());
    return names;
}

std::map<std::string, std::string> folderTree(const std::filesystem::path& root) {
    std::map<std::string, std::string> entries;
    if (!std::filesystem::exists(root)) return entries;
    // Keys are paths relative to root, so root/a/b.txt becomes "a/b.txt", and any entry that is
    // not a regular file gets the "<folder>" marker.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        entries[std::filesystem::relative(entry.path(), root).string()] =
            entry.is_regular_file() ? readFile(entry.path()) : std::string("<folder>");
    return entries;
}

} // namespace talvoro::test
