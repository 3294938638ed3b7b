// The recording model and the Record tab against the private sound server:
// start, pause, stop, the one toggle guard, failed stops, the silence
// auto-stop, and messages that never replace each other.
#include "AppTestEnvironment.h"

#include "app/shell/AppState.h"
#include "app/shell/LevelBars.h"
#include "app/shell/MainWindow.h"
#include "app/shell/RecordButton.h"
#include "app/shell/RecordingView.h"
#include "app/shell/RecordingViewModel.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/TranscriptViewModel.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include <QSignalSpy>
#include <QtTest>

#include <QLineEdit>

#include <filesystem>
#include <fstream>

using namespace talvoro;
namespace fs = std::filesystem;

namespace {

// Waits until no start or stop is in flight and the worker has answered.
void settle(RecordingViewModel& model)
{
    QTRY_VERIFY_WITH_TIMEOUT(!model.toggleInFlight(), 15000);
    QTest::qWait(50);
}

int framesIn(const fs::path& path)
{
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
    return int(reader.frameCount().value_or(-1));
}

std::vector<QString> messageTexts(const RecordingViewModel& model)
{
    std::vector<QString> texts;
    for (const auto& m : model.messages()) texts.push_back(m.text);
    return texts;
}

} // namespace

class RecordingPulseTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        // Each case starts with an empty data folder.
        std::error_code ignored;
        fs::remove_all(TalvoroStore::appSupportDirectory(), ignored);
    }

    void startPauseResumeStop()
    {
        RecordingViewModel model;
        model.refreshDevices();
        QTRY_VERIFY_WITH_TIMEOUT(!model.devices().empty(), 5000);
        QVERIFY(model.selectedDeviceID().has_value());
        model.setTitle(QStringLiteral("Weekly sync"));

        model.toggleRecording();
        settle(model);
        QVERIFY(model.isRecording());
        QVERIFY(!model.isPaused());
        QVERIFY(model.lastRecording().has_value());
        QCOMPARE(QString::fromStdString(model.lastRecording()->title), QStringLiteral("Weekly sync"));
        QVERIFY(model.messages().empty());

        QTest::qWait(600);
        model.togglePause();
        QTRY_VERIFY(model.isPaused());
        const double atPause = model.elapsedSeconds();
        QTest::qWait(1200);
        // The paused span does not count.
        QVERIFY(std::abs(model.elapsedSeconds() - atPause) < 0.05);
        model.togglePause();
        QTRY_VERIFY(!model.isPaused());
        QVERIFY2(model.elapsedSeconds() < atPause + 0.5, qPrintable(QString::number(model.elapsedSeconds())));

        const auto id = model.lastRecording()->id;
        model.toggleRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        QVERIFY(model.title().isEmpty());
        QCOMPARE(model.levels().mic.read(), 0.0f);
        QCOMPARE(model.levels().system.read(), 0.0f);
        QVERIFY(!TalvoroStore::readState().isRecording);
        const auto& manifest = *model.lastRecording();
        QCOMPARE(manifest.id, id);
        QVERIFY(framesIn(TalvoroStore::recordingsDirectory() / *manifest.micFileName) > 0);
        QVERIFY(framesIn(TalvoroStore::recordingsDirectory() / *manifest.systemFileName) > 0);
        // The recent list shows it first and fills in its length.
        QVERIFY(!model.recentRecordings().empty());
        QCOMPARE(model.recentRecordings().front().manifest.id, id);
        QTRY_VERIFY(model.recentRecordings().front().duration.has_value());
        QVERIFY(*model.recentRecordings().front().duration > 0.5);
    }

    void presses_duringAnInFlightToggle_neverStartTwice()
    {
        // A double click: the second press arrives while the start is still
        // under way and is kept as a stop.
        RecordingViewModel model;
        QSignalSpy started(&model, &RecordingViewModel::isRecordingChanged);
        model.toggleRecording();
        QVERIFY(model.toggleInFlight());
        model.toggleRecording();
        model.toggleRecording(); // more presses stay one deferred request
        settle(model);
        QVERIFY(!model.isRecording());
        QCOMPARE(started.count(), 2); // on, then off: never a second start
        QCOMPARE(TalvoroStore::listRecordings(10).size(), size_t(1));
        QVERIFY(!TalvoroStore::readState().isRecording);
        // A recording this short may warn about empty tracks, never fail.
        for (const auto& text : messageTexts(model)) QVERIFY2(!text.startsWith(QStringLiteral("Could not")), qPrintable(text));
    }

    void stop_duringSlowStart_stillStops()
    {
        RecordingViewModel model;
        model.startRecording();
        model.stopRecording(); // the panel's Stop while the start is under way
        settle(model);
        QVERIFY(!model.isRecording());
        QVERIFY(!TalvoroStore::readState().isRecording);
        QCOMPARE(TalvoroStore::listRecordings(10).size(), size_t(1));
        // A start request while recording, or a stop while idle, does nothing.
        model.stopRecording();
        QVERIFY(!model.toggleInFlight());
    }

    void pause_duringPendingStop_isDropped()
    {
        RecordingViewModel model;
        model.startRecording();
        settle(model);
        QVERIFY(model.isRecording());
        model.stopRecording();
        model.togglePause();
        settle(model);
        QVERIFY(!model.isRecording());
        QVERIFY(!model.isPaused());
        QVERIFY(model.messages().empty());
    }

    void failedStop_asksTheRecorder_notTheStateFile()
    {
        RecordingViewModel model;
        model.startRecording();
        settle(model);
        QVERIFY(model.isRecording());
        QTest::qWait(500); // tracks are created with their first audio
        model.togglePause();
        QTRY_VERIFY(model.isPaused());

        // The state file cannot be replaced (a folder stands in its way):
        // the stop fails after the captures ended, the file reads as idle,
        // but this process still holds its recording.
        const fs::path state = TalvoroStore::stateFilePath();
        fs::remove(state);
        fs::create_directories(state / "blocker");
        model.stopRecording();
        settle(model);
        QVERIFY2(model.isRecording(), "the model must follow the recorder, which still holds the recording");
        QCOMPARE(model.messages().size(), size_t(1));
        QVERIFY(model.messages().front().text.startsWith(QStringLiteral("Could not stop recording: ")));

        // Once the way is clear, stopping completes and keeps the tracks.
        fs::remove_all(state);
        model.stopRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        QVERIFY(!model.isPaused());
        QVERIFY(model.lastRecording()->micFileName.has_value());
        QVERIFY(framesIn(TalvoroStore::recordingsDirectory() / *model.lastRecording()->micFileName) > 0);
        // The failure message stays until dismissed.
        QCOMPARE(model.messages().size(), size_t(1));
    }

    void autoStop_andStartFailure_keepTheirOwnMessages()
    {
        RecorderTimings quick;
        quick.silenceAutoStop = std::chrono::milliseconds(600);
        quick.silencePoll = std::chrono::milliseconds(150);
        RecordingViewModel model(quick, nullptr);
        model.setTitle(QStringLiteral("Silent"));
        model.startRecording();
        settle(model);
        QVERIFY(model.isRecording());
        // Nothing plays on the test server: the recording stops itself.
        QTRY_VERIFY_WITH_TIMEOUT(!model.isRecording(), 10000);
        QVERIFY(model.title().isEmpty());
        QVERIFY(!model.messages().empty());
        QCOMPARE(model.messages().front().text,
                 QStringLiteral("Recording stopped automatically after 30 minutes of silence."));

        // A start that fails adds its own message; the notice stays.
        fs::remove_all(TalvoroStore::recordingsDirectory());
        std::ofstream(TalvoroStore::recordingsDirectory()) << "a file where the folder belongs";
        model.startRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        const auto texts = messageTexts(model);
        QCOMPARE(texts.front(), QStringLiteral("Recording stopped automatically after 30 minutes of silence."));
        QVERIFY(texts.back().startsWith(QStringLiteral("Could not start recording: ")));

        // A second failed start replaces only the earlier start failure.
        model.startRecording();
        settle(model);
        QCOMPARE(messageTexts(model).size(), texts.size());
        model.dismissMessage(model.messages().front().id);
        QVERIFY(messageTexts(model).front().startsWith(QStringLiteral("Could not start recording: ")));
        fs::remove(TalvoroStore::recordingsDirectory());
    }

    void recordTab_and_panel_followTheModel()
    {
        AppState appState;
        RecordingViewModel model;
        TranscriptViewModel transcripts;
        MainWindow window(appState, model, transcripts);
        window.setShortcutStatus({true, QStringLiteral("Ctrl+Shift+Super+R"), false, {}});
        window.show();
        QCOMPARE(window.startupRuns(), 1);
        RecordingView& view = *window.recordingView();
        QTRY_VERIFY(!model.devices().empty());
        QCOMPARE(view.captionText(), QStringLiteral("Click to record · Ctrl+Shift+Super+R"));
        QVERIFY(!view.micMeter()->isAnimating());
        QVERIFY(!view.recordButton()->isHaloAnimating());
        QCOMPARE(view.recordButton()->accessibleName(), QStringLiteral("Start recording"));
        QTest::qWait(100);
        test::saveScreenshot(window, QStringLiteral("main-window-idle"));
        test::saveScreenshot(view, QStringLiteral("recording-screen-idle"));

        QTest::mouseClick(view.recordButton(), Qt::LeftButton, {}, view.recordButton()->rect().center());
        settle(model);
        QVERIFY(model.isRecording());
        QCOMPARE(view.captionText(), QStringLiteral("Click to stop · Ctrl+Shift+Super+R"));
        QCOMPARE(view.recordButton()->accessibleName(), QStringLiteral("Stop recording"));
        QVERIFY(view.micMeter()->isAnimating());
        QVERIFY(view.systemMeter()->isAnimating());
        QVERIFY(view.recordButton()->isHaloAnimating());
        QVERIFY(!view.titleField()->isEnabled());
        QTest::qWait(1300);
        test::saveScreenshot(view, QStringLiteral("recording-screen-recording"));
        test::saveScreenshot(window, QStringLiteral("main-window-recording"));

        TrayPanel panel(appState, model, transcripts);
        panel.setShortcutStatus({true, QStringLiteral("Ctrl+Shift+Super+R"), false, {}});
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(panel.showsRecordingContent());
        QVERIFY(panel.meter()->isAnimating());
        QTest::qWait(100);
        test::saveScreenshot(panel, QStringLiteral("panel-recording"));
        panel.hide();
        QVERIFY(!panel.meter()->isAnimating());

        model.togglePause();
        QTRY_VERIFY(model.isPaused());
        // Paused: meters rest, the caption still offers to stop.
        QVERIFY(!view.micMeter()->isAnimating());
        QVERIFY(!view.systemMeter()->isActive());
        QCOMPARE(view.captionText(), QStringLiteral("Click to stop · Ctrl+Shift+Super+R"));
        test::saveScreenshot(view, QStringLiteral("recording-screen-paused"));

        // Hidden widgets do not animate.
        window.hide();
        QVERIFY(!view.recordButton()->isHaloAnimating());

        model.toggleRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(!panel.showsRecordingContent());
        QTRY_VERIFY(!model.recentRecordings().empty());
        QTRY_VERIFY(model.recentRecordings().front().duration.has_value());
        QTest::qWait(100);
        test::saveScreenshot(panel, QStringLiteral("panel-idle"));

        // Showing the window again runs the start-up work again.
        window.show();
        QCOMPARE(window.startupRuns(), 2);
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    RecordingPulseTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "recording_pulse_test.moc"
