/*
 * Translates between stored key-position codes, Linux evdev codes and display names through one
 * fixed table of keyboard positions. It also builds the text and key sequence the shortcut is
 * shown and used with. Every lookup is a linear scan that returns the first matching entry, so a
 * code absent from the table gives a "Key N" name, no native code and no in-window sequence.
 * Native keycodes are evdev codes offset by 8, in both directions.
 */
#include "app/shortcut/RecordingShortcut.h"

#include <array>
#include <map>

namespace talvoro {

namespace {

struct KeyPosition {
    std::uint32_t keyCode; // position code as stored
    std::uint32_t evdev;   // Linux input code of the same position
    const char* name;      // display name, or nullptr for "Key N"
};

// Every position of a full ANSI keyboard (plus the ISO key beside the left
// Shift). Only the named ones appear in display strings; the rest still map
// so that any key can be recorded and grabbed.
constexpr std::array<KeyPosition, 112> positions{{
    {0, 30, "A"}, {1, 31, "S"}, {2, 32, "D"}, {3, 33, "F"}, {4, 35, "H"}, {5, 34, "G"},
    {6, 44, "Z"}, {7, 45, "X"}, {8, 46, "C"}, {9, 47, "V"}, {10, 86, nullptr}, {11, 48, "B"},
    {12, 16, "Q"}, {13, 17, "W"}, {14, 18, "E"}, {15, 19, "R"}, {16, 21, "Y"}, {17, 20, "T"},
    {18, 2, "1"}, {19, 3, "2"}, {20, 4, "3"}, {21, 5, "4"}, {22, 7, "6"}, {23, 6, "5"},
    {24, 13, nullptr}, {25, 10, "9"}, {26, 8, "7"}, {27, 12, nullptr}, {28, 9, "8"}, {29, 11, "0"},
    {30, 27, nullptr}, {31, 24, "O"}, {32, 22, "U"}, {33, 26, nullptr}, {34, 23, "I"}, {35, 25, "P"},
    {36, 28, "\u21A9"}, {37, 38, "L"}, {38, 36, "J"}, {39, 40, nullptr}, {40, 37, "K"},
    {41, 39, nullptr}, {42, 43, nullptr}, {43, 51, nullptr}, {44, 53, nullptr}, {45, 49, "N"},
    {46, 50, "M"}, {47, 52, nullptr}, {48, 15, "\u21E5"}, {49, 57, "Space"}, {50, 41, nullptr},
    {51, 14, nullptr}, {53, 1, nullptr},
    // modifiers (never a shortcut's key; the recorder ignores them)
    {54, 126, nullptr}, {55, 125, nullptr}, {56, 42, nullptr}, {57, 58, nullptr}, {58, 56, nullptr},
    {59, 29, nullptr}, {60, 54, nullptr}, {61, 100, nullptr}, {62, 97, nullptr},
    // keypad
    {65, 83, nullptr}, {67, 55, nullptr}, {69, 78, nullptr}, {75, 98, nullptr}, {76, 96, nullptr},
    {78, 74, nullptr}, {81, 117, nullptr}, {82, 82, nullptr}, {83, 79, nullptr}, {84, 80, nullptr},
    {85, 81, nullptr}, {86, 75, nullptr}, {87, 76, nullptr}, {88, 77, nullptr}, {89, 71, nullptr},
    {91, 72, nullptr}, {92, 73, nullptr},
    // media keys
    {72, 115, nullptr}, {73, 114, nullptr}, {74, 113, nullptr},
    // function keys
    {122, 59, "F1"}, {120, 60, "F2"}, {99, 61, "F3"}, {118, 62, "F4"}, {96, 63, "F5"},
    {97, 64, "F6"}, {98, 65, "F7"}, {100, 66, "F8"}, {101, 67, "F9"}, {109, 68, "F10"},
    {103, 87, "F11"}, {111, 88, "F12"}, {105, 183, nullptr}, {107, 184, nullptr},
    {113, 185, nullptr}, {106, 186, nullptr}, {64, 187, nullptr}, {79, 188, nullptr},
    {80, 189, nullptr}, {90, 190, nullptr},
    // navigation (Help sits where PC keyboards have Insert)
    {114, 110, nullptr}, {115, 102, nullptr}, {116, 104, nullptr}, {117, 111, nullptr},
    {119, 107, nullptr}, {121, 109, nullptr},
    {123, 105, "\u2190"}, {124, 106, "\u2192"}, {125, 108, "\u2193"}, {126, 103, "\u2191"},
}};

// xkb and X11 number keys from 8 upwards: the evdev code plus 8.
constexpr std::uint32_t nativeOffset = 8;

// This returns nullptr for a code the table lacks, and callers turn that into "Key N" or into
// nothing.
const KeyPosition* byKeyCode(std::uint32_t keyCode)
{
    for (const auto& p : positions)
        if (p.keyCode == keyCode)
            return &p;
    return nullptr;
}

} // namespace

QString RecordingShortcut::displayString() const
{
    QString text;
    if (carbonModifiers & control)
        text += QStringLiteral("Ctrl+");
    if (carbonModifiers & option)
        text += QStringLiteral("Alt+");
    if (carbonModifiers & shift)
        text += QStringLiteral("Shift+");
    if (carbonModifiers & command)
        text += QStringLiteral("Super+");
    // An unnamed key still gets its modifiers, as in "Ctrl+Key 10".
    return text + keyName(keyCode);
}

QString RecordingShortcut::keyName(std::uint32_t keyCode)
{
    // A code missing from the table and an entry without a name both fall back to the number, so
    // 10 gives "Key 10" and 200 gives "Key 200".
    if (const auto* p = byKeyCode(keyCode); p && p->name)
        return QString::fromUtf8(p->name);
    return QStringLiteral("Key ") + QString::number(keyCode);
}

QKeySequence RecordingShortcut::inWindowKeySequence() const
{
    const QString name = keyName(keyCode);
    // Multi-character names such as "Space", "F1" or "Key 10" have no single-character key here,
    // so they give an empty sequence.
    if (name.size() != 1)
        return {};
    const QChar c = name.at(0);
    int key = 0;
    // Qt's letter and digit key values run consecutively, so the offset from 'A' or '0' picks the
    // key: "R" is Key_A + 17, which is Key_R.
    if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
        key = Qt::Key_A + (c.unicode() - 'A');
    else if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
        key = Qt::Key_0 + (c.unicode() - '0');
    else if (c == QChar(0x21A9))
        key = Qt::Key_Return;
    else if (c == QChar(0x21E5))
        key = Qt::Key_Tab;
    else if (c == QChar(0x2191))
        key = Qt::Key_Up;
    else if (c == QChar(0x2193))
        key = Qt::Key_Down;
    else if (c == QChar(0x2190))
        key = Qt::Key_Left;
    else if (c == QChar(0x2192))
        key = Qt::Key_Right;
    else
        return {};
    Qt::KeyboardModifiers modifiers;
    if (carbonModifiers & command)
        modifiers |= Qt::MetaModifier;
    if (carbonModifiers & option)
        modifiers |= Qt::AltModifier;
    if (carbonModifiers & control)
        modifiers |= Qt::ControlModifier;
    if (carbonModifiers & shift)
        modifiers |= Qt::ShiftModifier;
    return QKeySequence(QKeyCombination(modifiers, Qt::Key(key)));
}

std::optional<std::uint32_t> RecordingShortcut::keyCodeForNativeKeycode(std::uint32_t nativeKeycode)
{
    // Codes below 8 are rejected first, because subtracting the offset from them would wrap around
    // the unsigned range.
    if (nativeKeycode < nativeOffset)
        return std::nullopt;
    // For example, native 27 minus 8 is evdev 19, which the table gives as position 15, named "R".
    for (const auto& p : positions)
        if (p.evdev == nativeKeycode - nativeOffset)
            return p.keyCode;
    return std::nullopt;
}

std::optional<std::uint32_t> RecordingShortcut::keyCodeForName(const QString& name)
{
    // The match is exact and case-sensitive, so "R" finds position 15, "r" finds nothing, and
    // unnamed positions never match.
    for (const auto& p : positions)
        if (p.name && name == QString::fromUtf8(p.name))
            return p.keyCode;
    return std::nullopt;
}

std::optional<std::uint32_t> RecordingShortcut::nativeKeycodeForKeyCode(std::uint32_t keyCode)
{
    // This is the inverse direction: position 15 gives evdev 19 plus 8, which is 27.
    if (const auto* p = byKeyCode(keyCode))
        return p->evdev + nativeOffset;
    return std::nullopt;
}

} // namespace talvoro
