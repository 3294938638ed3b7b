#pragma once
// The user's home Trash as the freedesktop.org Trash specification lays it
// out, so file managers list, restore and empty what the application deletes:
//   $XDG_DATA_HOME/Trash/files/NAME              the file itself
//   $XDG_DATA_HOME/Trash/info/NAME.trashinfo     where it came from, and when
// A file on another file system goes to that file system's own Trash in its
// top directory: $topdir/.Trash/$uid where an administrator made a shared
// one, else $topdir/.Trash-$uid, its info paths relative to $topdir. Files
// are only ever renamed, never copied: a failure leaves the file where it is.
#include <filesystem>

namespace talvoro::FreedesktopTrash {

// $XDG_DATA_HOME/Trash (by default ~/.local/share/Trash); creates nothing.
std::filesystem::path homeTrash();

// Moves the file (or folder) into the Trash of its file system under a name
// not yet used there and returns its new path. Throws FileError when no Trash
// folder can be made or used there, or the move fails; the file then stays
// where it was and no info entry is left behind.
std::filesystem::path moveToTrash(const std::filesystem::path& file);

} // namespace talvoro::FreedesktopTrash
