#pragma once
// The user's home Trash as the freedesktop.org Trash specification lays it
// out, so file managers list, restore and empty what the application deletes:
//   $XDG_DATA_HOME/Trash/files/NAME              the file itself
//   $XDG_DATA_HOME/Trash/info/NAME.trashinfo     where it came from, and when
// Only files on the home Trash's file system are moved (a rename, never a
// copy); anything else fails and leaves the file where it is.
#include <filesystem>

namespace talvoro::FreedesktopTrash {

// $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash); creates nothing.
std::filesystem::path homeTrash();

// Moves the file (or folder) into the home Trash under a name not yet used
// there and returns its new path. Throws FileError when the Trash folders
// cannot be made, the file lies on another file system, or the move fails;
// the file then stays where it was and no info entry is left behind.
std::filesystem::path moveToTrash(const std::filesystem::path& file);

} // namespace talvoro::FreedesktopTrash
