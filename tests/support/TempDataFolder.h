#pragma once
// A TempFolder that HOME, XDG_DATA_HOME, XDG_CONFIG_HOME and XDG_CACHE_HOME
// are pointed into, so the code under test reads and writes real files
// without touching the user's own. The variables are left pointing there
// after it goes: a later stray write lands in a missing temporary folder,
// never in the user's home. The environment is read without locks, so make
// it before the test starts any thread.
#include "TempFolder.h"

#include <filesystem>

namespace talvoro::test {

class TempDataFolder {
public:
    TempDataFolder();

    const std::filesystem::path& root() const { return folder_.path(); }
    std::filesystem::path dataHome() const { return root() / "data"; }
    std::filesystem::path configHome() const { return root() / "config"; }
    std::filesystem::path cacheHome() const { return root() / "cache"; }

private:
    TempFolder folder_;
};

} // namespace talvoro::test
