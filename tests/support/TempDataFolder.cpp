/*
 * Sets HOME and the three XDG folders to paths inside the temporary folder, overwriting earlier
 * values; the subfolders themselves are not created here.
 */
#include "TempDataFolder.h"

#include <cstdlib>

namespace talvoro::test {

TempDataFolder::TempDataFolder() {
    setenv("HOME", (root() / "home").c_str(), 1);
    setenv("XDG_DATA_HOME", dataHome().c_str(), 1);
    setenv("XDG_CONFIG_HOME", configHome().c_str(), 1);
    setenv("XDG_CACHE_HOME", cacheHome().c_str(), 1);
}

} // namespace talvoro::test
