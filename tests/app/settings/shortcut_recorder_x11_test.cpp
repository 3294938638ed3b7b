// The shortcut recorder with real key presses (xdotool on a private X
// server): Ctrl+Q becomes the shortcut instead of quitting, and the current
// global combination, which the application itself grabs, can be recorded
// because the grab is let go during the capture.
#include "AppTestEnvironment.h"
#include "Xdotool.h"

#include "app/settings/GeneralPane.h"
#include "app/settings/SettingsView.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/transcripts/TranscriptionQueue.h"

#include <QAction>
#include <QApplication>
#include <QProcess>
#include <QPushButton>
#include <QtTest>

using talvoro::HotkeyManager;
using talvoro::RecordingShortcut;
using talvoro::test::xdotool;

class ShortcutRecorderX11Test : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;

private slots:
    void recordsRealKeyPresses()
    {
        // The private X session is an X11 session whatever the caller's is.
        qunsetenv("XDG_SESSION_TYPE");
        HotkeyManager& hotkeys = HotkeyManager::shared();
        int toggles = 0;
        hotkeys.setAction([&toggles] { ++toggles; });
        QVERIFY(hotkeys.isRegistered());

        talvoro::TranscriptionQueue choices{talvoro::engines::TranscriptionServices::standard()};
        talvoro::SettingsView window(choices, hotkeys);
        int quits = 0;
        auto* quit = new QAction(QStringLiteral("Quit"), &window);
        quit->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
        quit->setShortcutContext(Qt::ApplicationShortcut);
        window.addAction(quit);
        connect(quit, &QAction::triggered, this, [&quits] { ++quits; });
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        auto& recorder = window.generalPane().recorder();
        auto* capture = window.generalPane().findChild<QPushButton*>("captureShortcut");

        // Outside a capture the global combination toggles recording even
        // with our own window in front, and Ctrl+Q quits.
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(toggles, 1);
        xdotool({"key", "ctrl+q"});
        QTRY_COMPARE(quits, 1);

        // Ctrl+Q during a capture is the new shortcut.
        QTest::mouseClick(capture, Qt::LeftButton);
        QVERIFY(recorder.isCapturing());
        xdotool({"key", "ctrl+q"});
        QTRY_VERIFY(!recorder.isCapturing());
        QCOMPARE(quits, 1);
        QCOMPARE(hotkeys.shortcut(), (RecordingShortcut{12, RecordingShortcut::control}));
        QCOMPARE(capture->text(), QStringLiteral("Ctrl+Q"));
        // ... and now a global one: it no longer reaches the Quit action.
        QVERIFY(hotkeys.isRegistered());
        xdotool({"key", "ctrl+q"});
        QTRY_COMPARE(toggles, 2);
        QCOMPARE(quits, 1);

        // The combination the application holds reaches the recorder: a
        // modifier-only press and a key without modifiers are ignored, then
        // Ctrl+Shift+Super+R is recorded and toggles nothing.
        hotkeys.setShortcut(RecordingShortcut::defaultShortcut());
        QTest::mouseClick(capture, Qt::LeftButton);
        xdotool({"key", "super"});
        xdotool({"key", "a"});
        QTest::qWait(200);
        QVERIFY(recorder.isCapturing());
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_VERIFY(!recorder.isCapturing());
        QCOMPARE(hotkeys.shortcut(), RecordingShortcut::defaultShortcut());
        QCOMPARE(toggles, 2);
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_COMPARE(toggles, 3);

        // Held down during a capture, a combination is recorded once and the
        // repeats reach nothing.
        QTest::mouseClick(capture, Qt::LeftButton);
        xdotool({"keydown", "alt+shift+super+r"});
        QTest::qWait(1000);
        xdotool({"keyup", "alt+shift+super+r"});
        QTRY_VERIFY(!recorder.isCapturing());
        QCOMPARE(hotkeys.shortcut(), (RecordingShortcut{15, 0xB00}));
        QCOMPARE(toggles, 3);
        talvoro::test::saveScreenshot(window, QStringLiteral("settings-general-x11"));
    }
};

QTEST_MAIN(ShortcutRecorderX11Test)
#include "shortcut_recorder_x11_test.moc"
