/*
 * Picks the global-shortcut backend for the running Qt platform. On xcb it uses the X11 backend
 * when its create() yields one, and on any wayland platform the portal backend over the session
 * bus. Otherwise it uses the unavailable backend.
 */
#include "app/shell/GlobalShortcutBackend.h"

#include "app/shell/PortalShortcutBackend.h"
#include "app/shell/X11ShortcutBackend.h"

#include <QDBusConnection>
#include <QGuiApplication>

namespace talvoro {

std::unique_ptr<GlobalShortcutBackend> GlobalShortcutBackend::forPlatform()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("xcb")) {
        if (auto x11 = X11ShortcutBackend::create())
            return x11;
    } else if (platform.startsWith(QLatin1String("wayland"))) {
        return std::make_unique<PortalShortcutBackend>(QDBusConnection::sessionBus());
    }
    return std::make_unique<UnavailableShortcutBackend>();
}

} // namespace talvoro
