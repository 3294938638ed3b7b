/*
 * Makes a unique folder under the system temporary directory with data and config inside. It then
 * overwrites XDG_DATA_HOME and XDG_CONFIG_HOME for the whole process. The destructor removes the
 * tree but leaves the variables pointing at it.
 */
#include "TempDataFolder.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace talvoro::testing {

TempDataFolder::TempDataFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "talvoro-engines-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in pattern in place, so pattern then holds the path of the
    // created folder.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    std::filesystem::create_directories(root_ / "data");
    std::filesystem::create_directories(root_ / "config");
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
}

TempDataFolder::~TempDataFolder() {
    std::error_code ec;
    // The error_code form keeps a failed removal from throwing out of the destructor.
    std::filesystem::remove_all(root_, ec);
}

void writeTestFile(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out) throw std::runtime_error("could not write " + path.string());
}

} // namespace talvoro::testing
