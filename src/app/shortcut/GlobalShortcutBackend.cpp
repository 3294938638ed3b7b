#include "app/shortcut/GlobalShortcutBackend.h"

#include "app/shortcut/PortalShortcutBackend.h"
#include "app/shortcut/X11ShortcutBackend.h"

#include <QDBusConnection>
#include <QGuiApplication>

namespace talvoro {

std::unique_ptr<GlobalShortcutBackend> GlobalShortcutBackend::forPlatform()
{
    const QString platform = QGuiApplication::platformName();
    // Under XWayland a key grab only sees keys while an X window has the
    // focus: it would look registered and not work. The session's portal is
    // the honest way there too.
    const bool waylandSession = qgetenv("XDG_SESSION_TYPE") == "wayland";
    if (platform == QLatin1String("xcb") && !waylandSession) {
        if (auto x11 = X11ShortcutBackend::create())
            return x11;
        return std::make_unique<UnavailableShortcutBackend>();
    }
    if (platform.startsWith(QLatin1String("wayland")) || platform == QLatin1String("xcb")) {
        return std::make_unique<PortalShortcutBackend>(QDBusConnection::sessionBus());
    }
    return std::make_unique<UnavailableShortcutBackend>();
}

} // namespace talvoro
