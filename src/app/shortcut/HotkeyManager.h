#pragma once
// The one global recording shortcut of the application: loads the
// combination and its on/off switch from the defaults ("hotkey.keyCode",
// "hotkey.modifiers", "hotkey.enabled"), stores every assignment and
// re-registers, and runs the action (toggle recording) on each press.
// Main thread only. After every step the combination is either registered
// or not at all; registrationFailed says whether the desktop refused it (the
// recording screen then offers its in-window shortcut) and refusal why (the
// settings word their note after it).
#include "app/shortcut/GlobalShortcutBackend.h"
#include "app/shortcut/RecordingShortcut.h"
#include "app/shortcut/ShortcutRefusal.h"
#include "app/shortcut/ShortcutStatus.h"

#include <QObject>

#include <functional>
#include <memory>

namespace talvoro {

class HotkeyManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool registrationFailed READ registrationFailed NOTIFY registrationFailedChanged)
    Q_PROPERTY(bool isEnabled READ isEnabled WRITE setEnabled NOTIFY isEnabledChanged)
    Q_PROPERTY(bool isRegistered READ isRegistered NOTIFY isRegisteredChanged)
public:
    static constexpr const char* keyCodeKey = "hotkey.keyCode";
    static constexpr const char* modifiersKey = "hotkey.modifiers";
    static constexpr const char* enabledKey = "hotkey.enabled";

    // The process-wide instance, created on first use with the backend of the
    // platform; the QGuiApplication must exist by then. Lives as long as the
    // process.
    static HotkeyManager& shared();

    // Loads from the defaults and registers nothing. shared() uses the
    // platform's backend; tests pass their own.
    explicit HotkeyManager(std::unique_ptr<GlobalShortcutBackend> backend, QObject* parent = nullptr);
    ~HotkeyManager() override;

    bool registrationFailed() const { return refusal_ != ShortcutRefusal::none; }
    // Why the last registration was refused; none while it was not.
    ShortcutRefusal refusal() const { return refusal_; }
    // True while the desktop holds the combination for us.
    bool isRegistered() const { return registered_; }

    RecordingShortcut shortcut() const { return shortcut_; }
    // Stores both defaults and re-registers, also for an equal value.
    void setShortcut(const RecordingShortcut& shortcut);

    bool isEnabled() const { return enabled_; }
    void setEnabled(bool enabled);

    // What the recording screen and the tray panel show: the hint and, while
    // the desktop refuses the combination, its in-window form.
    ShortcutStatus status() const;

    // Replaces the action run on each press, then re-registers.
    void setAction(std::function<void()> action);

    // While the settings record a new combination the application must see
    // the current one as an ordinary key press, so its grab is let go;
    // resuming registers again. registrationFailed keeps its value meanwhile.
    void suspendForCapture(bool suspended);
    bool isSuspendedForCapture() const { return suspended_; }

signals:
    void registrationFailedChanged(bool failed);
    void refusalChanged(talvoro::ShortcutRefusal refusal);
    void isRegisteredChanged(bool registered);
    void shortcutChanged(const talvoro::RecordingShortcut& shortcut);
    void isEnabledChanged(bool enabled);
    // Any of the shortcut, the switch or registrationFailed changed: what the
    // recording screen and the tray panel show of the shortcut.
    void statusChanged();

private:
    void reregister();
    void setRefusal(ShortcutRefusal refusal);
    void setRegistered(bool registered);
    void onRegistrationFinished(ShortcutRefusal refusal);
    void onActivated();

    std::unique_ptr<GlobalShortcutBackend> backend_;
    ShortcutRefusal refusal_ = ShortcutRefusal::none;
    bool registered_ = false;
    RecordingShortcut shortcut_;
    bool enabled_ = true;
    bool suspended_ = false;
    // True from a register call until its outcome is known.
    bool pending_ = false;
    std::function<void()> action_;
};

} // namespace talvoro
