#pragma once
// How the desktop is asked for a system-wide key combination. One backend per
// session type: a passive key grab on X11, the desktop portal's
// GlobalShortcuts interface on Wayland, and a backend that honestly refuses
// everywhere else. A backend holds at most one combination at a time.
#include "app/shortcut/RecordingShortcut.h"
#include "app/shortcut/ShortcutRefusal.h"

#include <QObject>

#include <memory>

namespace talvoro {

class GlobalShortcutBackend : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Replaces nothing by itself: callers unregister first. The outcome comes
    // as registrationFinished, during this call or later (the portal asks the
    // desktop and may wait for the user); an unregister in between means the
    // outcome of that attempt is never reported.
    virtual void registerShortcut(const RecordingShortcut& shortcut) = 0;
    virtual void unregisterShortcut() = 0;

    // The backend for the platform the application runs on (QGuiApplication
    // must exist).
    static std::unique_ptr<GlobalShortcutBackend> forPlatform();

signals:
    // ShortcutRefusal::none when the desktop holds the combination now,
    // otherwise why it does not.
    void registrationFinished(talvoro::ShortcutRefusal refusal);
    // One physical press of the registered combination.
    void activated();
};

// Where the desktop offers no way to hold a system-wide combination.
class UnavailableShortcutBackend : public GlobalShortcutBackend {
    Q_OBJECT
public:
    using GlobalShortcutBackend::GlobalShortcutBackend;
    void registerShortcut(const RecordingShortcut&) override
    {
        emit registrationFinished(ShortcutRefusal::noGlobalShortcuts);
    }
    void unregisterShortcut() override {}
};

} // namespace talvoro
