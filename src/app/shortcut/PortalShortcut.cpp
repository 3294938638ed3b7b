/*
 * Marshals one shortcut entry to and from D-Bus as a structure holding the id string and then the
 * property map. Both operators keep that field order, and registerDBusTypes must run before QtDBus
 * can carry these types.
 */
#include "app/shortcut/PortalShortcut.h"

#include <QDBusMetaType>

namespace talvoro {

void PortalShortcut::registerDBusTypes()
{
    qDBusRegisterMetaType<PortalShortcut>();
    qDBusRegisterMetaType<PortalShortcutList>();
}

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument << shortcut.id << shortcut.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcut& shortcut)
{
    argument.beginStructure();
    argument >> shortcut.id >> shortcut.properties;
    argument.endStructure();
    return argument;
}

} // namespace talvoro
