#pragma once
// A fresh folder of the test's own under the system's temporary folder,
// removed with everything in it when the object goes. Made with mkdtemp, so
// two tests running at once, in one process or two, never share one.
#include <filesystem>
#include <string>

namespace talvoro::test {

class TempFolder {
public:
    // prefix names the folder, so one left behind by a crash says whose it is.
    explicit TempFolder(const std::string& prefix = "talvoro-test");
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace talvoro::test
