#pragma once
// Why the desktop did not take the global recording shortcut. The two
// refusals call for different advice: another combination may well be free,
// but where the desktop lets no application hold one, no combination helps.
#include <QMetaType>

namespace talvoro {

enum class ShortcutRefusal {
    // Registered, or nothing asked for (switched off, no action yet).
    none,
    // This combination cannot be had: another client holds it, or the
    // desktop assigned a different one.
    combinationRefused,
    // The desktop gives no application a system-wide shortcut at all (a
    // Wayland session without the portal's GlobalShortcuts, or the portal
    // refusing the session or the bind).
    noGlobalShortcuts,
};

} // namespace talvoro

Q_DECLARE_METATYPE(talvoro::ShortcutRefusal)
