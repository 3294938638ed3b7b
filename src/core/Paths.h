#pragma once
// Where Linux says a user's folders are. Read on every call (tests and the
// programs may point the variables elsewhere); nothing here creates a folder.
#include <filesystem>

namespace talvoro::Paths {

// $HOME, else the password database's home of the current user, else "/".
std::filesystem::path homeDirectory();
// $XDG_DATA_HOME when it is an absolute path, else ~/.local/share.
std::filesystem::path dataHome();
// $XDG_CONFIG_HOME when it is an absolute path, else ~/.config.
std::filesystem::path configHome();
// $XDG_CACHE_HOME when it is an absolute path, else ~/.cache.
std::filesystem::path cacheHome();
// $TMPDIR when it is an absolute path, else /tmp.
std::filesystem::path tempDirectory();

} // namespace talvoro::Paths
