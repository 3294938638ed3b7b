// The global shortcut drives a real recording: with the main window shown
// (its start-up installs the action), a press starts a recording on the
// private sound server and the next one stops it, whichever window is in
// front, the tray panel included. While another X client holds the combination, the Record tab offers
// it as a shortcut of the main window instead.
#include "AppTestEnvironment.h"
#include "Xdotool.h"

#include "app/common/AppState.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/shell/MainWindow.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/TranscriptModels.h"

#include <QShortcut>
#include <QtTest>

#include <xcb/xcb.h>

using namespace talvoro;
using talvoro::test::xdotool;

class HotkeyRecordingX11Test : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;

private slots:
    void shortcutTogglesTheRecording()
    {
        qunsetenv("XDG_SESSION_TYPE");
        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts;
        MainWindow window(appState, recording, transcripts);
        HotkeyManager& hotkeys = HotkeyManager::shared();
        connect(&hotkeys, &HotkeyManager::statusChanged, &window,
                [&] { window.setShortcutStatus(hotkeys.status()); });
        window.setShortcutStatus(hotkeys.status());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QVERIFY(hotkeys.isRegistered());
        QTRY_VERIFY_WITH_TIMEOUT(!recording.devices().empty(), 5000);

        // The tray panel open in front takes no grab that would swallow the
        // shortcut.
        TrayPanel panel(appState, recording, transcripts);
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        xdotool({"key", "ctrl+shift+super+r"});
        QTRY_VERIFY_WITH_TIMEOUT(recording.isRecording(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!recording.toggleInFlight(), 15000);
        QVERIFY(panel.showsRecordingContent());
        panel.hide();
        QTest::qWait(500);
        // A key held down stops nothing by its repeats.
        xdotool({"keydown", "ctrl+shift+super+r"});
        QTest::qWait(800);
        xdotool({"keyup", "ctrl+shift+super+r"});
        QTRY_VERIFY_WITH_TIMEOUT(!recording.isRecording(), 15000);
        QTRY_VERIFY_WITH_TIMEOUT(!recording.toggleInFlight(), 15000);
        QTest::qWait(500);
        QVERIFY(!recording.isRecording());
        QVERIFY(recording.lastRecording().has_value());

        // Another client takes the combination: no global shortcut, and the
        // Record tab carries the in-window one.
        QVERIFY(window.recordingView()->fallbackShortcut()->key().isEmpty());
        hotkeys.setEnabled(false);
        xcb_connection_t* other = xcb_connect(nullptr, nullptr);
        QVERIFY(other && !xcb_connection_has_error(other));
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(other)).data->root;
        QVERIFY(!xcb_request_check(other, xcb_grab_key_checked(other, 0, root,
                                                                XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4,
                                                                27, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC)));
        hotkeys.setEnabled(true);
        QVERIFY(hotkeys.registrationFailed());
        QCOMPARE(window.recordingView()->fallbackShortcut()->key(), QKeySequence(QStringLiteral("Ctrl+Shift+Meta+R")));
        xcb_disconnect(other);
        hotkeys.setShortcut(RecordingShortcut::defaultShortcut());
        QVERIFY(!hotkeys.registrationFailed());
        QVERIFY(window.recordingView()->fallbackShortcut()->key().isEmpty());
    }
};

QTEST_MAIN(HotkeyRecordingX11Test)
#include "hotkey_recording_x11_test.moc"
