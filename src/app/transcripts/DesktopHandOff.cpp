/*
 * Finds and starts the Claude desktop application, and shows files in the file manager.
 * applicationEntryFolders builds the XDG search folders. findClaudeDesktopEntry first probes them
 * for the known entry id, then scans them for any visible application entry named Claude, and
 * launchDesktopEntry hands the path it finds to gio. revealInFileManager resolves the path and
 * asks FileManager1 over the session bus without blocking; it opens the containing folder instead
 * when the bus is down or the call fails.
 */
#include "app/transcripts/DesktopHandOff.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace talvoro {
namespace {

// An empty variable counts as unset, so XDG_DATA_HOME set to nothing still yields the default.
QString environmentOr(const char* name, const QString& fallback)
{
    const QString value = qEnvironmentVariable(name);
    return value.isEmpty() ? fallback : value;
}

// Whether a desktop entry describes a visible application called "Claude".
bool isClaudeApplicationEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) return false;
    // Only keys in the [Desktop Entry] group count: any other group header, such as an action
    // group, resets the flag until that header appears again.
    bool inMainGroup = false;
    bool application = false, named = false, hidden = false;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == QStringLiteral("[Desktop Entry]");
            continue;
        }
        if (!inMainGroup) continue;
        const auto equals = line.indexOf(u'=');
        // Lines with no key before '=' are skipped, and comment lines never match a recognised
        // key.
        if (equals <= 0) continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        // A later duplicate key overrides an earlier one, so the last Type, Name and Hidden lines
        // decide.
        if (key == QStringLiteral("Type")) application = value == QStringLiteral("Application");
        else if (key == QStringLiteral("Name")) named = value == QStringLiteral("Claude");
        else if (key == QStringLiteral("Hidden")) hidden = value == QStringLiteral("true");
    }
    return application && named && !hidden;
}

} // namespace

QStringList applicationEntryFolders()
{
    QStringList folders;
    folders << environmentOr("XDG_DATA_HOME", QDir::homePath() + QStringLiteral("/.local/share")) + QStringLiteral("/applications");
    const QString dataDirs = environmentOr("XDG_DATA_DIRS", QStringLiteral("/usr/local/share:/usr/share"));
    // Empty parts of the list, as between two adjacent colons, are skipped.
    for (const QString& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) folders << dir + QStringLiteral("/applications");
    return folders;
}

std::optional<QString> findClaudeDesktopEntry()
{
    const QStringList folders = applicationEntryFolders();
    for (const QString& folder : folders) {
        const QString candidate = folder + u'/' + QLatin1String(claudeDesktopEntryID);
        if (QFileInfo(candidate).isFile()) return candidate;
    }
    // This scan runs only when no folder held the exact id. Folders keep their lookup order, and
    // within one folder the sorted path list decides.
    for (const QString& folder : folders) {
        QDirIterator entries(folder, {QStringLiteral("*.desktop")}, QDir::Files, QDirIterator::Subdirectories);
        QStringList paths;
        while (entries.hasNext()) paths << entries.next();
        paths.sort(); // the same entry wins on every run
        for (const QString& path : paths)
            if (isClaudeApplicationEntry(path)) return path;
    }
    return std::nullopt;
}

bool launchDesktopEntry(const QString& entryPath)
{
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    if (gio.isEmpty()) return false;
    return QProcess::startDetached(gio, {QStringLiteral("launch"), entryPath});
}

void revealInFileManager(const QString& filePath, QObject* context)
{
    // As the kernel resolves it: the file manager would simplify "link/.." as
    // text and show the link's folder, not the one the file is in.
    const QString resolved = QFileInfo(filePath).canonicalFilePath();
    // canonicalFilePath is empty for a path that does not exist, and then the text as given is
    // used.
    const QString shown = resolved.isEmpty() ? filePath : resolved;
    const QUrl fileUrl = QUrl::fromLocalFile(shown);
    const QUrl folderUrl = QUrl::fromLocalFile(QFileInfo(shown).path());
    auto openFolder = [folderUrl] { QDesktopServices::openUrl(folderUrl); };

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) {
        openFolder();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, left empty here.
    call << QStringList{fileUrl.toString()} << QString();
    // Asynchronous: a file manager that is slow to start must not freeze the window.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, 5000), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, openFolder] {
        if (watcher->isError()) openFolder();
        watcher->deleteLater();
    });
}

} // namespace talvoro
