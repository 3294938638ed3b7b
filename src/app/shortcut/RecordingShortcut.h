#pragma once
// The global recording shortcut as it is stored: the key by its position
// (the virtual key code of that position on an ANSI keyboard, whatever the
// layout) and a modifier mask (command 0x100 = Super, shift 0x200, option
// 0x800 = Alt, control 0x1000 = Ctrl). The stored units stay the same on
// every desktop so the defaults file reads the same everywhere.
#include <QKeySequence>
#include <QString>

#include <cstdint>
#include <optional>

namespace talvoro {

struct RecordingShortcut {
    static constexpr std::uint32_t command = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800;
    static constexpr std::uint32_t control = 0x1000;

    static constexpr std::uint32_t defaultKeyCode = 15; // R
    static constexpr std::uint32_t defaultModifiers = control | shift | command;

    std::uint32_t keyCode = defaultKeyCode;
    std::uint32_t carbonModifiers = defaultModifiers;

    static RecordingShortcut defaultShortcut() { return {}; }
    bool isDefault() const { return *this == defaultShortcut(); }

    // "Ctrl+", "Alt+", "Shift+", "Super+" for the set bits in that order,
    // then the key's name: the default reads "Ctrl+Shift+Super+R".
    QString displayString() const;
    // The key's name, or "Key " and the code in decimal for a position that
    // has no name.
    static QString keyName(std::uint32_t keyCode);

    // The same combination as a shortcut inside the application's windows,
    // for keys whose name is one character ("R", "7", an arrow, Return,
    // Tab); empty for the others (Space, F1, "Key 53"). Super is Qt's Meta.
    QKeySequence inWindowKeySequence() const;

    // Key position <-> the keyboard's own code of that position (the xkb /
    // X11 keycode, i.e. the evdev code + 8). Nothing for positions the other
    // side has no equivalent of.
    static std::optional<std::uint32_t> keyCodeForNativeKeycode(std::uint32_t nativeKeycode);
    static std::optional<std::uint32_t> nativeKeycodeForKeyCode(std::uint32_t keyCode);

    // The position whose display name is NAME ("R", "Space", "F5"...).
    static std::optional<std::uint32_t> keyCodeForName(const QString& name);
    static constexpr std::uint32_t escapeKeyCode = 53;
    // The positions of Shift, Ctrl, Alt, Super, CapsLock and Fn.
    static bool isModifierKey(std::uint32_t keyCode) { return keyCode >= 54 && keyCode <= 63; }

    friend bool operator==(const RecordingShortcut&, const RecordingShortcut&) = default;
};

} // namespace talvoro
