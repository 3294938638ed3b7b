// The global shortcut on a real X server (private Xvfb): key presses made
// with xdotool reach the grab whatever the lock keys, a held key runs the
// action once, and a combination another X client holds is reported as
// refused.
#include "AppTestEnvironment.h"
#include "Xdotool.h"

#include "app/shortcut/HotkeyManager.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <xcb/xcb.h>

using talvoro::HotkeyManager;
using talvoro::RecordingShortcut;
using talvoro::test::xdotool;

namespace {

// Lets the application read what the server sent, for a while.
void settle(int ms = 150)
{
    QTest::qWait(ms);
}

} // namespace

class HotkeyX11Test : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;
    int presses = 0;

    HotkeyManager& hotkeys() { return HotkeyManager::shared(); }

private slots:
    void initTestCase()
    {
        QCOMPARE(QGuiApplication::platformName(), QStringLiteral("xcb"));
        // The private X session is an X11 session whatever the caller's is.
        qunsetenv("XDG_SESSION_TYPE");
        hotkeys().setAction([this] { ++presses; });
        QVERIFY(hotkeys().isRegistered());
        QVERIFY(!hotkeys().registrationFailed());
    }

    void init()
    {
        hotkeys().setShortcut(RecordingShortcut::defaultShortcut());
        QVERIFY(hotkeys().isRegistered());
        settle();
        presses = 0;
    }

    void firesOncePerPress()
    {
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(presses, 1);
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(presses, 2);
        // Other combinations of the same key are not ours.
        xdotool({"key", "ctrl+shift+r"});
        xdotool({"key", "r"});
        xdotool({"key", "ctrl+alt+shift+super+r"});
        settle(300);
        QCOMPARE(presses, 2);
    }

    void firesWithNumLockAndCapsLock_data()
    {
        QTest::addColumn<QStringList>("locks");
        QTest::newRow("NumLock") << QStringList{"Num_Lock"};
        QTest::newRow("CapsLock") << QStringList{"Caps_Lock"};
        QTest::newRow("both") << QStringList{"Num_Lock", "Caps_Lock"};
    }
    void firesWithNumLockAndCapsLock()
    {
        QFETCH(QStringList, locks);
        for (const QString& lock : locks)
            xdotool({"key", lock});
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(presses, 1);
        for (const QString& lock : locks)
            xdotool({"key", lock});
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(presses, 2);
    }

    void heldKeyFiresOnce()
    {
        // The server repeats a held key about 25 times a second after a
        // short delay; 1.5 s of holding gives many repeats.
        xdotool({"keydown", "ctrl+shift+super+r"});
        QTest::qWait(1500);
        xdotool({"keyup", "ctrl+shift+super+r"});
        settle(300);
        QCOMPARE(presses, 1);
        // The next press after the release counts again.
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(presses, 2);
    }

    void aCombinationHeldByAnotherClientIsRefused()
    {
        // Another X client grabs Ctrl+Alt+Super+K first (K is keycode 45,
        // Super is Mod4 on the server's keymap).
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(other && !xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        const std::uint16_t mods = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4;
        xcb_generic_error_t* error = xcb_request_check(
            other, xcb_grab_key_checked(other, 0, root, mods, 45, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY(!error);

        hotkeys().setShortcut({40, RecordingShortcut::control | RecordingShortcut::option | RecordingShortcut::command});
        QVERIFY(hotkeys().registrationFailed());
        // Taken, not impossible: another combination may be had.
        QCOMPARE(hotkeys().refusal(), talvoro::ShortcutRefusal::combinationRefused);
        QVERIFY(!hotkeys().isRegistered());
        xdotool({"key", "ctrl+alt+super+k"});
        settle(300);
        QCOMPARE(presses, 0);

        // Nothing half-grabbed stays behind: the other client can let go and
        // grab again, and a free combination works for us.
        hotkeys().setShortcut(RecordingShortcut::defaultShortcut());
        QVERIFY(!hotkeys().registrationFailed());
        QCOMPARE(hotkeys().refusal(), talvoro::ShortcutRefusal::none);
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(presses, 1);
        xcb_disconnect(other);

        // Once the other client is gone the combination is ours.
        hotkeys().setShortcut({40, RecordingShortcut::control | RecordingShortcut::option | RecordingShortcut::command});
        QVERIFY(!hotkeys().registrationFailed());
        xdotool({"key", "ctrl+alt+super+k"});
        QTRY_COMPARE(presses, 2);
    }

    void switchedOffTheKeyGoesToOthers()
    {
        hotkeys().setEnabled(false);
        xdotool({"key", "ctrl+shift+super+r"});
        settle(300);
        QCOMPARE(presses, 0);
        // Another client can take the combination now.
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        xcb_generic_error_t* error = xcb_request_check(
            other, xcb_grab_key_checked(other, 0, root, XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4,
                                        27, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
        QVERIFY(!error);
        xcb_disconnect(other);
        hotkeys().setEnabled(true);
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(presses, 1);
    }
};

QTEST_MAIN(HotkeyX11Test)
#include "hotkey_x11_test.moc"
