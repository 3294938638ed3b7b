// The Record tab by keyboard alone, with microphones on the private sound
// server: idle and while recording, Tab and Shift+Tab come round over named
// controls only, and Space records, pauses, resumes and stops; Ctrl+Tab
// leaves and comes back without touching the recording.
#include "AppTestEnvironment.h"
#include "KeyboardWalk.h"

#include "app/common/AppState.h"
#include "app/common/KeyboardMenus.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/MainWindow.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/TalvoroStore.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

using namespace talvoro;
using talvoro::test::press;
using talvoro::test::tabTo;

class KeyboardPulseTest : public QObject {
    Q_OBJECT
private slots:
    void recordPauseAndStopByKeyboard()
    {
        std::error_code ignored;
        std::filesystem::remove_all(TalvoroStore::appSupportDirectory(), ignored);
        AppState appState;
        RecordingViewModel recording;
        // Keys come faster than a person presses them twice.
        recording.setAccidentalPressWindow(std::chrono::milliseconds(0));
        TranscriptModels transcripts;
        MainWindow window(appState, recording, transcripts);
        window.show();
        window.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        QTRY_VERIFY_WITH_TIMEOUT(!recording.devices().empty(), 10000);
        RecordingView* view = window.recordingView();
        QCOMPARE(QApplication::focusWidget(), view->recordButton());
        const test::TabCycle idle = talvoro::test::verifyKeyboardCycle(&window, QStringLiteral("idle with microphones"));
        if (QTest::currentTestFailed()) return;
        QVERIFY2(idle.reaches(view->findChild<QComboBox*>()), qPrintable(idle.describe()));

        // Space on the record button starts; the title typed first is kept.
        QVERIFY(tabTo(&window, view->titleField()));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Keyboard call"));
        QVERIFY(tabTo(&window, view->recordButton()));
        press(&window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(recording.isRecording() && !recording.toggleInFlight(), 15000);
        QCOMPARE(test::focusStop().name, QStringLiteral("Stop recording"));
        TALVORO_VERIFY_CYCLE(&window, QStringLiteral("recording"));
        test::saveScreenshot(window, QStringLiteral("keyboard-recording"));

        // The next stop after the record button is Pause; Space pauses and
        // resumes it, keeping the focus on it.
        press(&window, Qt::Key_Tab);
        QCOMPARE(test::focusStop().name, QStringLiteral("Pause"));
        press(&window, Qt::Key_Space);
        QTRY_VERIFY(recording.isPaused());
        QCOMPARE(test::focusStop().name, QStringLiteral("Resume"));
        TALVORO_VERIFY_CYCLE(&window, QStringLiteral("paused"));
        press(&window, Qt::Key_Space);
        QTRY_VERIFY(!recording.isPaused());

        // Away to the Transcripts tab and back: the recording runs on.
        press(&window, Qt::Key_Tab, Qt::ControlModifier);
        QTRY_COMPARE(appState.tab(), AppTab::transcripts);
        press(&window, Qt::Key_Tab, Qt::ControlModifier);
        QTRY_COMPARE(appState.tab(), AppTab::record);
        QVERIFY(recording.isRecording());
        QCOMPARE(QApplication::focusWidget(), view->recordButton());

        press(&window, Qt::Key_Space);
        QTRY_VERIFY_WITH_TIMEOUT(!recording.isRecording() && !recording.toggleInFlight(), 15000);
        QVERIFY(recording.lastRecording());
        QCOMPARE(QString::fromStdString(recording.lastRecording()->title), QStringLiteral("Keyboard call"));
        QCOMPARE(QApplication::focusWidget(), view->recordButton());
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    KeyboardMenus::install();
    KeyboardPulseTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "keyboard_pulse_test.moc"
