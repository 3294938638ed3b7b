#pragma once
// Showing a file or folder in the desktop's file manager.
#include <filesystem>

namespace talvoro {

// Asks the file manager (org.freedesktop.FileManager1.ShowItems on the
// session bus) to show `item` selected in its folder; when no file manager
// answers, opens the folder that holds it. Returns at once.
void revealInFileManager(const std::filesystem::path& item);

} // namespace talvoro
