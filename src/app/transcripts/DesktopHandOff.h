#pragma once
// Handing things to other desktop programs: Claude Desktop found through its
// desktop entry and started with `gio launch`, and a file shown in the file
// manager over the FileManager1 D-Bus interface.
#include <QString>
#include <QStringList>

#include <optional>

class QObject;

namespace talvoro {

// The desktop entry id Claude Desktop installs; when no folder holds it, any
// application entry named "Claude" counts.
inline constexpr const char* claudeDesktopEntryID = "claude-desktop.desktop";

// The folders holding desktop entries, in lookup order:
// $XDG_DATA_HOME/applications (default ~/.local/share), then each of
// $XDG_DATA_DIRS/applications (default /usr/local/share:/usr/share).
QStringList applicationEntryFolders();

// Claude Desktop's desktop entry file: the entry `claude-desktop.desktop` in
// the first folder that holds it, else the first application entry whose
// Name is "Claude". Nothing when not installed.
std::optional<QString> findClaudeDesktopEntry();

// Starts the entry's application with `gio launch ENTRY` (arguments as a list,
// no shell); false when gio could not be started.
bool launchDesktopEntry(const QString& entryPath);

// Asks the file manager to show the file (or folder) selected; when no file
// manager answers on the session bus, opens the folder holding it instead.
// An existing path is handed over as the kernel resolves it. Returns at once;
// `context` bounds the wait for the answer.
void revealInFileManager(const QString& filePath, QObject* context);

} // namespace talvoro
