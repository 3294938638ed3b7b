#pragma once
// The global shortcut on X11: a passive key grab on the root window through
// the application's own xcb connection, once for each combination of the
// NumLock and CapsLock states (the server matches modifiers exactly). The key
// events arrive through Qt's native event filter; key autorepeat is dropped so
// one physical press runs the action once.
#include "app/shortcut/GlobalShortcutBackend.h"

#include <QAbstractNativeEventFilter>

#include <cstdint>
#include <memory>
#include <vector>

struct xcb_connection_t;

namespace talvoro {

class X11ShortcutBackend : public GlobalShortcutBackend, public QAbstractNativeEventFilter {
    Q_OBJECT
public:
    // Nothing when the application does not run on an X connection.
    static std::unique_ptr<X11ShortcutBackend> create();
    X11ShortcutBackend(xcb_connection_t* connection, std::uint32_t rootWindow);
    ~X11ShortcutBackend() override;

    void registerShortcut(const RecordingShortcut& shortcut) override;
    void unregisterShortcut() override;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct ModifierMasks {
        std::uint16_t alt = 0x08;     // Mod1 on common keymaps
        std::uint16_t super = 0x40;   // Mod4
        std::uint16_t numLock = 0x10; // Mod2
    };
    ModifierMasks readModifierMasks() const;
    void ungrab();

    xcb_connection_t* connection_;
    std::uint32_t root_;
    // The grab in force: keycode 0 when none.
    std::uint8_t keycode_ = 0;
    std::uint16_t modifiers_ = 0;
    std::uint16_t ignoredModifiers_ = 0;
    std::vector<std::uint16_t> grabbedVariants_;
    // Autorepeat: the server either repeats presses without releases
    // (detectable autorepeat) or sends a release and a press with the same
    // timestamp for each repeat; both are dropped.
    bool keyDown_ = false;
    std::uint32_t lastReleaseTime_ = 0;
    bool hasReleased_ = false;
};

} // namespace talvoro
