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

// Takes out of the environment the base-directory values that the convention
// says to ignore: each of XDG_DATA_HOME, XDG_CONFIG_HOME, XDG_STATE_HOME,
// XDG_CACHE_HOME and XDG_RUNTIME_DIR that is empty or not an absolute path
// is unset, and XDG_DATA_DIRS and XDG_CONFIG_DIRS keep only their absolute
// entries (unset when none is left). Then the libraries in the process (the
// sound server's client writes its cookie under XDG_CONFIG_HOME) and the
// programs it starts use the folders this code uses, never one under the
// working folder. Changes the environment: call it first thing in main,
// before any thread runs.
void dropIgnoredBaseDirectories();

} // namespace talvoro::Paths
