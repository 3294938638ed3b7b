#pragma once
// A fresh temporary folder that HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and
// XDG_CACHE_HOME point into for the life of a test, so the code under test
// reads and writes real files without touching the user's own.
#include <filesystem>
#include <string>
#include <vector>

namespace talvoro::test {

class TempDataFolder {
public:
    TempDataFolder();
    ~TempDataFolder();
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path dataHome() const { return root_ / "data"; }
    std::filesystem::path configHome() const { return root_ / "config"; }
    std::filesystem::path cacheHome() const { return root_ / "cache"; }

private:
    std::filesystem::path root_;
};

void writeFile(const std::filesystem::path& file, const std::string& bytes);
std::string readFile(const std::filesystem::path& file);
// The names in a folder, sorted: what a failed write may have left behind.
std::vector<std::string> folderEntries(const std::filesystem::path& folder);

} // namespace talvoro::test
