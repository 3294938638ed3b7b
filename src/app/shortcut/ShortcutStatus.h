#pragma once
// What the Record tab and the tray panel show of the global recording
// shortcut: the hint after their captions and, while the desktop refuses the
// global shortcut, the same combination as a shortcut of the main window.
// The shortcut manager publishes it; the views only display it.
#include <QKeySequence>
#include <QString>

namespace talvoro {

struct ShortcutStatus {
    bool enabled = false;
    QString displayString;          // e.g. "Ctrl+Shift+Super+R"
    bool registrationFailed = false;
    // The in-window substitute; empty when the key has no one-character name.
    QKeySequence fallback;

    // " · " and the shortcut while it is switched on, else nothing.
    QString captionHint() const
    {
        return enabled && !displayString.isEmpty() ? QStringLiteral(" · ") + displayString : QString();
    }
    // The panel's hint: the shortcut alone while switched on.
    QString panelHint() const { return enabled ? displayString : QString(); }

    bool operator==(const ShortcutStatus&) const = default;
};

} // namespace talvoro
