#pragma once
// The desktop's default font, set the way a user sets it: the Qt platform
// theme qt6ct (QT_QPA_PLATFORMTHEME=qt6ct) reads the general and fixed fonts
// from $XDG_CONFIG_HOME/qt6ct/qt6ct.conf when the QApplication is made, on
// the offscreen platform as under X11. Whatever the application shows at
// "the desktop's font" comes from there, as on a user's machine.
//
// A test program named NAME_fonts_test.cpp (or NAME_fonts_x11_test.cpp,
// NAME_fonts_pulse_test.cpp) runs once for each of desktopFontSizes, with
// the size in TALVORO_TEST_FONT_POINTS (see tests/app/CMakeLists.txt);
// TALVORO_FONT_TEST_MAIN gives it a main that applies it. Offscreen such a
// run gets a screen of a small laptop, 1366×768.
#include <QString>
#include <QtGlobal>

#include <array>
#include <filesystem>
#include <optional>

namespace talvoro::test {

// Small, the usual, and the large size a user with low vision picks.
inline constexpr std::array<qreal, 3> desktopFontSizes{9, 11, 16};

// Where the theme keeps its settings. AppTestEnvironment keeps this folder
// when it empties the rest: the application a test starts as a child
// process reads it at its own start (without it the theme falls back to a
// 12-point font of its own), and the theme watches it for changes.
std::filesystem::path desktopSettingsFolder();

// Writes the theme's settings with `points` as the size of the general and
// the fixed font and selects the theme. Call before the QApplication is
// made. Throws when the settings cannot be written.
void setDesktopFont(qreal points);

// The size TALVORO_TEST_FONT_POINTS asks for, set as above; none when the
// variable is unset (the platform's own default font then).
std::optional<qreal> setDesktopFontFromEnvironment();

// Empty when the running application's font is the desktop font the
// environment asked for (or none was asked), else what differs.
QString desktopFontMismatch();

} // namespace talvoro::test

// A main for a Qt Test class run at the size of the environment: the test
// folder, then the desktop's font, then the QApplication, and a run that
// fails at once when the font did not reach the application.
#define TALVORO_FONT_TEST_MAIN(TestObject)                                                  \
    int main(int argc, char** argv)                                                         \
    {                                                                                       \
        talvoro::test::AppTestEnvironment environment;                                      \
        talvoro::test::setDesktopFontFromEnvironment();                                     \
        QApplication app(argc, argv);                                                       \
        if (const QString mismatch = talvoro::test::desktopFontMismatch(); !mismatch.isEmpty()) { \
            qCritical("%s", qPrintable(mismatch));                                          \
            return 1;                                                                       \
        }                                                                                   \
        TestObject test;                                                                    \
        return QTest::qExec(&test, argc, argv);                                             \
    }
