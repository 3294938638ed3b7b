#pragma once
// One entry of the portal's shortcut lists, D-Bus signature (sa{sv}): the
// shortcut's id and its properties ("description", "preferred_trigger",
// "trigger_description").
#include <QDBusArgument>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QVariantMap>

namespace talvoro {

struct PortalShortcut {
    QString id;
    QVariantMap properties;
    // Makes the types known to QtDBus; safe to call more than once.
    static void registerDBusTypes();
};
using PortalShortcutList = QList<PortalShortcut>;

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut);
const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut);

} // namespace talvoro

Q_DECLARE_METATYPE(talvoro::PortalShortcut)
Q_DECLARE_METATYPE(talvoro::PortalShortcutList)
