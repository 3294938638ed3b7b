#pragma once
// A private data folder and configuration folder for one test: points
// XDG_DATA_HOME and XDG_CONFIG_HOME at fresh folders and removes them after.
#include <filesystem>
#include <string>

namespace talvoro::testing {

class TempDataFolder {
public:
    TempDataFolder();
    ~TempDataFolder();
    TempDataFolder(const TempDataFolder&) = delete;
    TempDataFolder& operator=(const TempDataFolder&) = delete;

    const std::filesystem::path& root() const { return root_; }

private:
    std::filesystem::path root_;
};

// Creates a file (and its folders) holding `bytes`.
void writeTestFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace talvoro::testing
