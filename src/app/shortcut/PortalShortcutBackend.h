#pragma once
// The global shortcut on Wayland, where only the desktop may grab keys: the
// desktop portal's org.freedesktop.portal.GlobalShortcuts interface. Each
// registration opens a new portal session and binds the one shortcut in it
// once (the portal binds a session's shortcuts only once). A missing portal
// or interface, or a portal that refuses or errs, means this desktop lets no
// application have a global shortcut; a bind that gives a trigger other than
// the combination asked for (or none) refuses only that combination.
#include "app/shortcut/GlobalShortcutBackend.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QVariantMap>

namespace talvoro {

class PortalShortcutBackend : public GlobalShortcutBackend {
    Q_OBJECT
public:
    static inline const QString shortcutId = QStringLiteral("toggle-recording");

    explicit PortalShortcutBackend(QDBusConnection bus, QObject* parent = nullptr);
    ~PortalShortcutBackend() override;

    void registerShortcut(const RecordingShortcut& shortcut) override;
    void unregisterShortcut() override;

    // The trigger in the portal's notation ("CTRL+SHIFT+LOGO+r"), empty for
    // a key that has no keysym name here.
    static QString preferredTrigger(const RecordingShortcut& shortcut);
    // Whether the desktop's description of the trigger it assigned
    // ("Ctrl+Shift+Meta+R", "<Control><Shift><Super>r", ...) names the same
    // combination.
    static bool triggerMatches(const QString& description, const RecordingShortcut& shortcut);

private slots:
    void onSessionResponse(uint response, const QVariantMap& results);
    void onBindResponse(uint response, const QVariantMap& results);
    void onActivated(const QDBusMessage& message);

private:
    QString requestPath(const QString& token) const;
    void watchRequest(const QString& path, const char* slot);
    // Sends a portal request; its answer comes to responseSlot.
    void ask(const QDBusMessage& call, const char* responseSlot);
    void unwatchRequest();
    void fail(ShortcutRefusal refusal);
    void closeSession();

    QDBusConnection bus_;
    RecordingShortcut shortcut_;
    quint64 attempt_ = 0;
    QString watchedRequest_;
    const char* watchedSlot_ = nullptr;
    QString session_;
    bool bound_ = false;
};

} // namespace talvoro
