/*
 * Shows a path selected in the desktop's file manager over D-Bus, and falls back to opening its
 * parent folder.
 */
#include "app/settings/FileManager.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDesktopServices>
#include <QUrl>

namespace talvoro {

void revealInFileManager(const std::filesystem::path& item)
{
    const QString path = QString::fromStdString(item.string());
    const QUrl folder = QUrl::fromLocalFile(QString::fromStdString(item.parent_path().string()));
    auto bus = QDBusConnection::sessionBus();
    // Without a session bus there is no one to ask, so the parent folder opens directly.
    if (!bus.isConnected()) {
        QDesktopServices::openUrl(folder);
        return;
    }
    auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("/org/freedesktop/FileManager1"),
                                                  QStringLiteral("org.freedesktop.FileManager1"),
                                                  QStringLiteral("ShowItems"));
    // ShowItems takes a list of URIs and a startup id, which is left empty here.
    message << QStringList{QUrl::fromLocalFile(path).toString()} << QString();
    // Times out after 5000 ms; a timeout, like any other error, leads to opening the folder
    // instead.
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(message, 5000));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, folder] {
        if (watcher->isError()) QDesktopServices::openUrl(folder);
        watcher->deleteLater();
    });
}

} // namespace talvoro
