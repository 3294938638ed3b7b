// The recording model and the Record tab against the private sound server:
// start, pause, stop, the one toggle guard, failed stops, the silence
// auto-stop, and messages that never replace each other.
#include "AppTestEnvironment.h"
#include "ClippedText.h"

#include "app/common/AppState.h"
#include "app/recording/ElapsedTimeLabel.h"
#include "app/recording/LevelBars.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuRow.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/common/NoticeBanner.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include "SilentDevice.h"
#include "SmallDisk.h"

#include <QSignalSpy>
#include <QtTest>

#include <QAccessible>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QProcess>

#include <filesystem>
#include <fstream>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>

using namespace talvoro;
namespace fs = std::filesystem;

namespace {

// Waits until no start or stop is in flight and the worker has answered.
void settle(RecordingViewModel& model)
{
    QTRY_VERIFY_WITH_TIMEOUT(!model.toggleInFlight(), 15000);
    QTest::qWait(50);
}

// Waits until every track of the running recording holds some audio: the
// captures' first audio can take tenths of a second on a busy machine, and a
// recording stopped before it comes is rightly said to have captured none.
void waitForAudioInTracks(const RecordingViewModel& model)
{
    QVERIFY(model.lastRecording().has_value());
    const RecordingManifest manifest = *model.lastRecording();
    auto holdsAudio = [](const std::optional<std::string>& name) {
        if (!name) return true;
        std::error_code error;
        const auto size = fs::file_size(TalvoroStore::recordingsDirectory() / *name, error);
        return !error && size > 4096; // more than the header
    };
    QTRY_VERIFY_WITH_TIMEOUT(holdsAudio(manifest.micFileName) && holdsAudio(manifest.systemFileName), 10000);
}

// Waits until the record button has finished turning between circle and
// square, so a screenshot taken after a start or stop shows where it ends.
void waitForButtonShape(RecordingView& view)
{
    QTRY_VERIFY(!view.recordButton()->isChangingShape());
}

// Every track file a stored manifest names exists.
void verifyTracksExist(const RecordingManifest& manifest)
{
    const auto stored = TalvoroStore::loadManifest(manifest.id);
    QVERIFY(stored.has_value());
    for (const auto& name : {stored->micFileName, stored->systemFileName})
        if (name) QVERIFY2(fs::exists(TalvoroStore::recordingsDirectory() / *name), name->c_str());
}

int pactl(const std::string& arguments) { return std::system(("pactl " + arguments + " >/dev/null").c_str()); }

int framesIn(const fs::path& path)
{
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
    return int(reader.frameCount().value_or(-1));
}

// Counts the layout passes a window is asked for.
class LayoutRequests : public QObject {
public:
    explicit LayoutRequests(QWidget* window) { window->installEventFilter(this); }
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
};

std::vector<QString> messageTexts(const RecordingViewModel& model)
{
    std::vector<QString> texts;
    for (const auto& m : model.messages()) texts.push_back(m.text);
    return texts;
}

// The same on one line, for a failure report.
QByteArray messagesLine(const RecordingViewModel& model)
{
    const auto texts = messageTexts(model);
    return QStringList(texts.begin(), texts.end()).join(QStringLiteral(" | ")).toUtf8();
}

// The messages the Record tab shows, top to bottom, as read out to the user.
QStringList shownMessages(const RecordingView& view)
{
    QStringList texts;
    for (auto* banner : view.findChildren<NoticeBanner*>())
        if (banner->isVisibleTo(&view) && banner->button()->text() == QStringLiteral("Dismiss"))
            texts << banner->accessibleName();
    return texts;
}

// Presses the record button, as a person does, and waits for the answer.
void pressRecord(RecordingView& view, RecordingViewModel& model)
{
    QTest::mouseClick(view.recordButton(), Qt::LeftButton, {}, view.recordButton()->rect().center());
    settle(model);
}

// Picks a microphone in the Record tab's picker with the keyboard.
void chooseMicrophone(RecordingView& view, const QString& name)
{
    auto* picker = view.findChild<QComboBox*>();
    QVERIFY(picker);
    QTRY_VERIFY_WITH_TIMEOUT(picker->findText(name) >= 0, 5000);
    QTest::keyClick(picker, Qt::Key_Home);
    for (int i = 0; i < picker->count() && picker->currentText() != name; ++i) QTest::keyClick(picker, Qt::Key_Down);
    QCOMPARE(picker->currentText(), name);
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
        QVERIFY2(model.messages().empty(), messagesLine(model).constData());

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

    void doubleClick_startsOnce_andKeepsRecording()
    {
        // The second click of a double click (120 ms apart) is no request.
        RecordingViewModel model;
        QSignalSpy changed(&model, &RecordingViewModel::isRecordingChanged);
        model.toggleRecording();
        QVERIFY(model.isStarting());
        QTest::qWait(120);
        model.toggleRecording();
        settle(model);
        QVERIFY(model.isRecording());
        QCOMPARE(changed.count(), 1);
        QVERIFY(TalvoroStore::readState().isRecording);
        QTest::qWait(RecordingViewModel::accidentalPressWindow.count());
        model.toggleRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        QCOMPARE(TalvoroStore::listRecordings(10).size(), size_t(1));
        verifyTracksExist(*model.lastRecording());
    }

    void presses_duringAnInFlightToggle_neverStartTwice()
    {
        // Presses far enough apart to be meant, while the start is still
        // under way (a slow sound server): the second is kept as a stop.
        RecordingViewModel model;
        model.setAccidentalPressWindow(std::chrono::milliseconds(0));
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
        // The stop came before any audio: the manifest names only the
        // tracks that exist.
        verifyTracksExist(*model.lastRecording());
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
        verifyTracksExist(*model.lastRecording());
        // A start request while recording, or a stop while idle, does nothing.
        model.stopRecording();
        QVERIFY(!model.toggleInFlight());
    }

    void panel_saysStartingWhileAStartIsUnderWay()
    {
        AppState appState;
        RecordingViewModel model;
        TranscriptModels transcripts;
        model.setAccidentalPressWindow(std::chrono::milliseconds(0));
        TrayPanel panel(appState, model, transcripts);
        panel.popupAt(QRect(400, 0, 20, 20));
        auto startText = [&] {
            // What the row shows and what a screen reader reads.
            const auto labels = panel.startRow()->findChildren<QLabel*>();
            const bool shown = std::any_of(labels.begin(), labels.end(), [&](QLabel* l) {
                return l->text() == panel.startRow()->accessibleName();
            });
            return shown ? panel.startRow()->accessibleName() : QStringLiteral("(row shows another text)");
        };
        QCOMPARE(startText(), QStringLiteral("Start Recording"));

        // Pressed from the panel: until the recording runs, it says so.
        QTest::mouseClick(panel.startRow(), Qt::LeftButton, {}, panel.startRow()->rect().center());
        QVERIFY(model.isStarting());
        QVERIFY(!panel.showsRecordingContent());
        QCOMPARE(startText(), QStringLiteral("Starting…"));
        test::saveScreenshot(panel, QStringLiteral("panel-starting"));
        settle(model);
        QVERIFY(model.isRecording());
        QVERIFY(panel.showsRecordingContent());

        // A start stopped while under way leaves the panel idle, ready to
        // start again.
        model.stopRecording();
        settle(model);
        model.startRecording();
        QCOMPARE(startText(), QStringLiteral("Starting…"));
        model.stopRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        QVERIFY(!panel.showsRecordingContent());
        QCOMPARE(startText(), QStringLiteral("Start Recording"));
    }

    void pause_duringPendingStop_isDropped()
    {
        RecordingViewModel model;
        model.startRecording();
        settle(model);
        QVERIFY(model.isRecording());
        waitForAudioInTracks(model);
        model.stopRecording();
        model.togglePause();
        settle(model);
        QVERIFY(!model.isRecording());
        QVERIFY(!model.isPaused());
        QVERIFY2(model.messages().empty(), messagesLine(model).constData());
    }

    void stopWithAnUnwritableStateFile_stillEndsTheRecording()
    {
        RecordingViewModel model;
        model.startRecording();
        settle(model);
        QVERIFY(model.isRecording());
        waitForAudioInTracks(model);
        model.togglePause();
        QTRY_VERIFY(model.isPaused());

        // The state file cannot be replaced (a folder stands in its way, as a
        // full disk would): the captures end, so the recording is over.
        const fs::path state = TalvoroStore::stateFilePath();
        fs::remove(state);
        fs::create_directories(state / "blocker");
        model.stopRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        QVERIFY(!model.isPaused());
        QVERIFY(framesIn(TalvoroStore::recordingsDirectory() / *model.lastRecording()->micFileName) > 0);
        const auto texts = messageTexts(model);
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
            return t.startsWith(QStringLiteral("The recording is saved, but Talvoro could not note that it ended"));
        }));

        // The recorder writes it again by itself once it can.
        fs::remove_all(state);
        TalvoroStore::RecordingState stale;
        stale.isRecording = true;
        stale.startedBy = "app";
        stale.processID = static_cast<std::int32_t>(getpid());
        TalvoroStore::writeState(stale);
        QTRY_VERIFY_WITH_TIMEOUT(!TalvoroStore::readState().isRecording, 5000);

        // And a stale state never blocks the next start.
        TalvoroStore::writeState(stale);
        model.startRecording();
        settle(model);
        QVERIFY(model.isRecording());
        QVERIFY2(model.messages().empty(), "every start begins without the last recording's messages");
        model.stopRecording();
        settle(model);
        QVERIFY(!TalvoroStore::readState().isRecording);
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

        // A start clears what was said about the last recording; a start
        // that fails says so.
        fs::remove_all(TalvoroStore::recordingsDirectory());
        std::ofstream(TalvoroStore::recordingsDirectory()) << "a file where the folder belongs";
        model.startRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        auto texts = messageTexts(model);
        QCOMPARE(texts.size(), size_t(1));
        QVERIFY(texts.back().startsWith(QStringLiteral("Could not start recording: ")));

        // A second failed start replaces the earlier failure.
        model.startRecording();
        settle(model);
        QCOMPARE(messageTexts(model).size(), size_t(1));
        fs::remove(TalvoroStore::recordingsDirectory());

        // The agent's recording is named in words, not by its internal tag.
        TalvoroStore::RecordingState agent;
        agent.isRecording = true;
        agent.startedBy = "claude-desktop";
        agent.processID = static_cast<std::int32_t>(getpid()); // a live program of ours
        TalvoroStore::writeState(agent);
        // The agent's claim on recording, held by another process.
        QProcess holder;
        holder.start(QStringLiteral("flock"),
                     {QString::fromStdString((TalvoroStore::appSupportDirectory() / "recording.lock").string()),
                      QStringLiteral("sleep"), QStringLiteral("30")});
        QVERIFY(holder.waitForStarted());
        QTest::qWait(300);
        model.startRecording();
        settle(model);
        holder.kill();
        holder.waitForFinished();
        texts = messageTexts(model);
        QCOMPARE(texts.size(), size_t(1));
        QCOMPARE(texts.front(), QStringLiteral("Could not start recording: A recording started by Claude (through "
                                               "Talvoro’s agent) is already running."));
        TalvoroStore::writeState({});
    }

    void fullDisk_isToldWhileRecording()
    {
        // The tracks stop growing (the file size limit stands in for a full
        // disk): the window says so within seconds, while recording goes on.
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        RecordingViewModel model;
        RecordingView view(model);
        view.resize(1080, 620);
        model.startRecording();
        QCOMPARE(view.captionText(), QStringLiteral("Starting…"));
        settle(model);
        QVERIFY(model.isRecording());
        auto isNotSaving = [](const RecordingMessage& m) { return m.kind == RecordingMessage::Kind::notSaving; };
        QVERIFY(std::none_of(model.messages().begin(), model.messages().end(), isNotSaving));
        rlimit small = old;
        small.rlim_cur = 100 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        QTRY_VERIFY_WITH_TIMEOUT(std::any_of(model.messages().begin(), model.messages().end(), isNotSaving), 8000);
        setrlimit(RLIMIT_FSIZE, &old);
        QVERIFY(model.isRecording());
        const auto text = std::find_if(model.messages().begin(), model.messages().end(), isNotSaving)->text;
        QVERIFY2(text.startsWith(QStringLiteral("Audio is not being saved")), qPrintable(text));
        test::saveScreenshot(view, QStringLiteral("recording-screen-not-saving"));

        // Space again: the notice goes, and the stop report counts the loss.
        QTRY_VERIFY_WITH_TIMEOUT(std::none_of(model.messages().begin(), model.messages().end(), isNotSaving), 8000);
        model.stopRecording();
        settle(model);
        QVERIFY(!model.isRecording());
        const auto texts = messageTexts(model);
        QVERIFY2(std::any_of(texts.begin(), texts.end(),
                             [](const QString& t) { return t.contains(QStringLiteral("could not be written for")); }),
                 qPrintable(texts.empty() ? QString() : texts.front()));
    }

    void silentTracks_areTold_data()
    {
        QTest::addColumn<bool>("silentMicrophone");
        QTest::addColumn<bool>("silentOutput");
        QTest::addColumn<QString>("warning");
        QTest::newRow("microphone") << true << false
                                    << QStringLiteral("Recording saved, but the microphone track captured no audio.");
        QTest::newRow("system-audio")
            << false << true
            << QStringLiteral("Recording saved, but no system audio was captured — nothing was playing, or the sound "
                              "server offers no monitor of the system output.");
        QTest::newRow("both") << true << true
                              << QStringLiteral("Recording saved, but neither track captured any audio — check the "
                                                "microphone and the sound server's monitor of the system output.");
    }

    void silentTracks_areTold()
    {
        // A suspended microphone or a sleeping output delivers nothing at
        // all: its track file is never made, and the window still says so.
        QFETCH(bool, silentMicrophone);
        QFETCH(bool, silentOutput);
        QFETCH(QString, warning);
        using Kind = test::SilentDevice::Kind;
        std::optional<test::SilentDevice> microphone, output;
        if (silentMicrophone) QVERIFY(microphone.emplace(Kind::microphone, "quietmic", "Quiet_Microphone").ready());
        if (silentOutput) QVERIFY(output.emplace(Kind::output, "quietoutput", "Quiet_Output").ready());

        RecordingViewModel model;
        RecordingView view(model);
        view.resize(1080, 620);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!model.devices().empty(), 5000);
        if (silentMicrophone) chooseMicrophone(view, QStringLiteral("Quiet_Microphone"));
        pressRecord(view, model);
        QVERIFY(model.isRecording());
        QTest::qWait(1000);
        pressRecord(view, model);
        QVERIFY(!model.isRecording());

        QCOMPARE(shownMessages(view), QStringList{warning});
        verifyTracksExist(*model.lastRecording());
        QCOMPARE(model.lastRecording()->micFileName.has_value(), !silentMicrophone);
        waitForButtonShape(view);
        test::saveScreenshot(view, QStringLiteral("recording-screen-silent-%1").arg(QLatin1String(QTest::currentDataTag())));
    }

    void fullDisk_isToldPlainly_andEachNoticeGoesOnceSaved()
    {
        // A real full disk under the data folder: while recording, and at a
        // stop that cannot note its end in the state file.
        test::SmallDisk disk(TalvoroStore::appSupportDirectory(), "8m");
        QVERIFY2(disk.mounted(), "cannot mount a tmpfs (the tests need root)");
        AppState appState;
        RecordingViewModel model;
        TranscriptModels transcripts;
        MainWindow window(appState, model, transcripts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(window.minimumSizeHint()); // where the banners have the least room
        RecordingView& view = *window.recordingView();
        QTRY_VERIFY_WITH_TIMEOUT(!model.devices().empty(), 5000);
        pressRecord(view, model);
        QVERIFY(model.isRecording());
        const QString id = QString::fromStdString(model.lastRecording()->id);
        waitForAudioInTracks(model);

        auto startingWith = [&](const QString& start) {
            QStringList found;
            for (const auto& text : shownMessages(view))
                if (text.startsWith(start)) found << text;
            return found;
        };
        auto notSaving = [&] { return startingWith(QStringLiteral("Audio is not being saved")); };
        const QRegularExpression notSavingText(
            QStringLiteral("^Audio is not being saved\\. The file “%1_(mic|system)\\.wav” could not be written: No space "
                           "left on device\\. Free some disk space; the recording goes on and saves again as soon as it "
                           "can\\.$")
                .arg(id));
        disk.fill();
        QTRY_VERIFY_WITH_TIMEOUT(notSaving().size() == 1, 8000);
        QVERIFY2(notSavingText.match(notSaving().front()).hasMatch(), qPrintable(notSaving().front()));
        test::saveScreenshot(window, QStringLiteral("recording-screen-disk-full"));

        // Space again: the notice goes while the recording goes on.
        disk.freeSpace();
        QTRY_VERIFY_WITH_TIMEOUT(notSaving().isEmpty(), 8000);
        QVERIFY(model.isRecording());

        // Full again, and stopped so: the report says what was lost and that
        // the end could not be noted, in plain sentences naming the files.
        disk.fill();
        QTRY_VERIFY_WITH_TIMEOUT(notSaving().size() == 1, 8000);
        pressRecord(view, model);
        QVERIFY(!model.isRecording());
        const auto shown = shownMessages(view);
        QVERIFY(notSaving().isEmpty());
        const QString stateNotSaved = QStringLiteral(
            "The recording is saved, but Talvoro could not note that it ended. Could not write “recording-state.json”: "
            "No space left on device. Talvoro keeps trying, and the next recording starts normally.");
        QVERIFY2(shown.contains(stateNotSaved), qPrintable(shown.join(QStringLiteral(" | "))));
        const QRegularExpression stoppedWriting(
            QStringLiteral("The microphone track stopped being written; its last (\\d+ ms|\\d+\\.\\d s) are missing\\. The file "
                           "“%1_mic\\.wav” could not be written: No space left on device\\.")
                .arg(id));
        QVERIFY2(std::any_of(shown.begin(), shown.end(), [&](const QString& t) { return stoppedWriting.match(t).hasMatch(); }),
                 qPrintable(shown.join(QStringLiteral(" | "))));
        for (const auto& text : shown) {
            for (const auto* doubled : {".;", ".)", "..", "System error"}) QVERIFY2(!text.contains(QLatin1String(doubled)), qPrintable(text));
            QVERIFY2(!text.contains(QLatin1Char('/')), qPrintable(text)); // files by their names, not their paths
        }
        waitForButtonShape(view);
        // The notices were made at the stop: the picture waits until their
        // wrapped lines have their heights, as a person sees them.
        test::settleLayouts();
        test::saveScreenshot(window, QStringLiteral("recording-screen-stopped-on-full-disk"));
        // Each file name whole inside its banner, however its id breaks.
        const QStringList clipped = test::clippedLabels(window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));

        // Space again: the recorder's next try notes the end, and the notice
        // that it keeps trying goes; the report of what was lost stays. (The
        // banners are made anew and shown at the next turn of the event loop,
        // so for a moment none is shown: the wait is for all that stay.)
        disk.freeSpace();
        QStringList staying = shown;
        staying.removeAll(stateNotSaved);
        QTRY_COMPARE_WITH_TIMEOUT(shownMessages(view), staying, 5000);
        QVERIFY(!TalvoroStore::readState().isRecording);
    }

    void unpluggedMicrophone_isNamed_andRecordingGoesOn()
    {
        // A microphone of this test's own, so the server's other sources
        // keep their order for the tests after it.
        const std::string plugIn = "load-module module-remap-source source_name=headset master=mic2_feed.monitor "
                                   "source_properties=device.description=Test_Headset";
        const auto moduleOf = [](const char* source) {
            QProcess list;
            list.start(QStringLiteral("pactl"), {QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")});
            list.waitForFinished();
            for (const auto& line : QString::fromUtf8(list.readAllStandardOutput()).split('\n'))
                if (line.contains(QStringLiteral("source_name=%1 ").arg(QLatin1String(source))))
                    return line.section('\t', 0, 0);
            return QString();
        };
        const auto unplug = [&] {
            const QString module = moduleOf("headset");
            return !module.isEmpty() && pactl("unload-module " + module.toStdString()) == 0;
        };
        QCOMPARE(pactl(plugIn), 0);

        RecordingViewModel model;
        RecordingView view(model);
        view.resize(1080, 620);
        view.show(); // laid out as on screen, for the screenshots
        model.refreshDevices();
        QTRY_VERIFY_WITH_TIMEOUT(model.devices().size() == 5, 5000);
        model.setSelectedDeviceID(std::string("headset"));
        model.startRecording();
        settle(model);
        QVERIFY(model.isRecording());
        QTest::qWait(300);

        QVERIFY(unplug());
        auto changed = [&] {
            return std::find_if(model.messages().begin(), model.messages().end(),
                                [](const auto& m) { return m.kind == RecordingMessage::Kind::deviceChanged; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(changed() != model.messages().end(), 8000);
        const QString notice = changed()->text;
        QTRY_COMPARE(view.findChild<QComboBox*>()->currentText(), QStringLiteral("Virtual_Microphone_1"));
        test::saveScreenshot(view, QStringLiteral("recording-screen-microphone-gone"));
        QVERIFY(model.isRecording());
        QCOMPARE(pactl(plugIn), 0);
        // Which one went, and which one records now (the default input).
        QCOMPARE(notice, QStringLiteral("The microphone “Test_Headset” went away. Recording goes on with "
                                        "“Virtual_Microphone_1”."));
        QCOMPARE(model.selectedDeviceID(), std::optional<std::string>("mic1"));

        // It comes back and records again; the stop report tells the story.
        QTRY_VERIFY_WITH_TIMEOUT(changed() != model.messages().end() && changed()->text.contains(QStringLiteral("is back")), 8000);
        QCOMPARE(model.selectedDeviceID(), std::optional<std::string>("headset"));
        model.stopRecording();
        settle(model);
        QVERIFY(unplug());
        const auto texts = messageTexts(model);
        QVERIFY(std::any_of(texts.begin(), texts.end(), [](const QString& t) {
            return t.contains(QStringLiteral("The microphone “Test_Headset” went away; the microphone track "
                                             "went on with “Virtual_Microphone_1”."));
        }));
        // A switch realigns the track by a few samples at most: no loss to
        // tell, and never one of nothing.
        const QRegularExpression noLoss(QStringLiteral("lost 0(\\.0)? (s|ms)"));
        for (const auto& text : texts) QVERIFY2(!noLoss.match(text).hasMatch(), qPrintable(text));
        waitForButtonShape(view);
        test::saveScreenshot(view, QStringLiteral("recording-screen-microphone-switched"));
    }

    void inputRows_keepToTheColumn_data()
    {
        QTest::addColumn<bool>("smallest");
        QTest::addColumn<bool>("recording");
        QTest::newRow("smallest window") << true << false;
        QTest::newRow("default window") << false << false;
        QTest::newRow("smallest window, recording") << true << true;
    }

    void inputRows_keepToTheColumn()
    {
        // The microphone and system-audio rows stay inside the 456-wide
        // column of the banners and meters, the side note included.
        QFETCH(bool, smallest);
        QFETCH(bool, recording);
        AppState appState;
        RecordingViewModel model;
        model.setAccidentalPressWindow(std::chrono::milliseconds(0)); // faster than a person
        TranscriptModels transcripts;
        MainWindow window(appState, model, transcripts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        if (smallest) window.resize(window.minimumSizeHint());
        RecordingView& view = *window.recordingView();
        QTRY_VERIFY_WITH_TIMEOUT(!model.devices().empty(), 5000);
        if (recording) {
            pressRecord(view, model);
            QVERIFY(model.isRecording());
        }
        QTest::qWait(50);
        const QWidget* column = view.micMeter()->parentWidget()->parentWidget();
        const QRect columnRect(column->mapTo(&window, QPoint()), column->size());
        QCOMPARE(columnRect.width(), 456);
        QStringList outside;
        for (const char* text : {"Microphone", "System audio", "(participants’ side)"}) {
            const QList<QLabel*> labels = view.findChildren<QLabel*>();
            const auto found = std::find_if(labels.begin(), labels.end(), [&](QLabel* label) {
                return label->isVisibleTo(&view) && label->text() == QString::fromUtf8(text);
            });
            QVERIFY2(found != labels.end(), text);
            const QRect at((*found)->mapTo(&window, QPoint()), (*found)->size());
            if (at.left() < columnRect.left() || at.right() > columnRect.right())
                outside << QStringLiteral("%1 spans %2..%3").arg(QString::fromUtf8(text)).arg(at.left()).arg(at.right());
        }
        waitForButtonShape(view);
        test::saveScreenshot(window, QStringLiteral("recording-screen-input-rows-%1").arg(QString::fromLatin1(QTest::currentDataTag()).replace(QStringLiteral(", "), QStringLiteral("-")).replace(u' ', u'-')));
        QVERIFY2(outside.isEmpty(), qPrintable(QStringLiteral("column %1..%2: ").arg(columnRect.left()).arg(columnRect.right()) +
                                               outside.join(QStringLiteral("; "))));
        const QStringList clipped = test::clippedLabels(window);
        QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join(QStringLiteral("; "))));
        if (recording) {
            pressRecord(view, model);
            QVERIFY(!model.isRecording());
        }
    }

    void panelTitle_readsOnOneLine()
    {
        // A title set through accessibility (as a screen reader or an input
        // method may) can hold a line break and a tab; the panel's title
        // line shows it on one line, as it is stored.
        AppState appState;
        RecordingViewModel model;
        model.setAccidentalPressWindow(std::chrono::milliseconds(0)); // faster than a person
        TranscriptModels transcripts;
        RecordingView view(model);
        view.resize(1080, 620);
        view.show();
        QTRY_VERIFY_WITH_TIMEOUT(!model.devices().empty(), 5000);
        QAccessible::queryAccessibleInterface(view.titleField())
            ->setText(QAccessible::Value, QStringLiteral("Board\ncall\tweekly"));
        pressRecord(view, model);
        QVERIFY(model.isRecording());
        TrayPanel panel(appState, model, transcripts);
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(panel.showsRecordingContent());
        QTest::qWait(50);
        test::saveScreenshot(panel, QStringLiteral("panel-recording-title-on-one-line"));
        const QList<QLabel*> labels = panel.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* label) {
            return label->isVisible() && label->text() == QStringLiteral("Board call weekly");
        }));
        pressRecord(view, model);
        QVERIFY(!model.isRecording());
        QCOMPARE(model.lastRecording()->title, std::string("Board\ncall\tweekly"));
    }

    void recordTab_and_panel_followTheModel()
    {
        AppState appState;
        RecordingViewModel model;
        TranscriptModels transcripts;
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

        // Screen readers: the switcher is a list of tabs, and a title set
        // through accessibility (not typed) is the one the model keeps.
        auto* switcher = window.findChild<QTabBar*>(QStringLiteral("viewSwitcher"));
        QVERIFY(switcher);
        QAccessibleInterface* tabs = QAccessible::queryAccessibleInterface(switcher);
        QCOMPARE(tabs->role(), QAccessible::PageTabList);
        QStringList tabNames;
        for (int i = 0; i < tabs->childCount(); ++i)
            if (tabs->child(i)->role() == QAccessible::PageTab) tabNames << tabs->child(i)->text(QAccessible::Name);
        QCOMPARE(tabNames, QStringList({QStringLiteral("Record"), QStringLiteral("Transcripts")}));
        QAccessibleInterface* titleField = QAccessible::queryAccessibleInterface(view.titleField());
        titleField->setText(QAccessible::Value, QStringLiteral("Board call"));
        QCOMPARE(model.title(), QStringLiteral("Board call"));
        auto* picker = view.findChild<QComboBox*>();
        QVERIFY(picker);
        const int idleRowsX = picker->mapTo(&window, QPoint()).x();

        QTest::mouseClick(view.recordButton(), Qt::LeftButton, {}, view.recordButton()->rect().center());
        settle(model);
        QVERIFY(model.isRecording());
        QCOMPARE(view.captionText(), QStringLiteral("Click to stop · Ctrl+Shift+Super+R"));
        QCOMPARE(view.recordButton()->accessibleName(), QStringLiteral("Stop recording"));
        QVERIFY(view.micMeter()->isAnimating());
        QVERIFY(view.systemMeter()->isAnimating());
        QVERIFY(view.recordButton()->isHaloAnimating());
        QVERIFY(!view.titleField()->isEnabled());
        QTest::qWait(50);
        QCOMPARE(picker->mapTo(&window, QPoint()).x(), idleRowsX); // the input rows stay where they were
        // The running time's ticks repaint their labels and lay out nothing.
        auto* elapsed = view.findChild<ElapsedTimeLabel*>();
        QVERIFY(elapsed);
        const QString timeBefore = elapsed->text();
        LayoutRequests layouts(&window);
        QTest::qWait(1300);
        QVERIFY(elapsed->text() != timeBefore);
        QCOMPARE(layouts.count, 0);
        QCOMPARE(QString::fromStdString(model.lastRecording()->title), QStringLiteral("Board call"));
        // The running time is read out, and what it is.
        QAccessibleInterface* time = QAccessible::queryAccessibleInterface(elapsed);
        QVERIFY2(QRegularExpression(QStringLiteral("^0:0[1-9]$")).match(time->text(QAccessible::Name)).hasMatch(),
                 qPrintable(time->text(QAccessible::Name)));
        QCOMPARE(time->text(QAccessible::Description), QStringLiteral("Elapsed time"));
        test::saveScreenshot(view, QStringLiteral("recording-screen-recording"));
        test::saveScreenshot(window, QStringLiteral("main-window-recording"));

        TrayPanel panel(appState, model, transcripts);
        panel.setShortcutStatus({true, QStringLiteral("Ctrl+Shift+Super+R"), false, {}});
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(panel.showsRecordingContent());
        QVERIFY(panel.meter()->isAnimating());
        // The open panel is part of the accessibility tree.
        QAccessibleInterface* application = QAccessible::queryAccessibleInterface(qApp);
        bool listed = false;
        for (int i = 0; i < application->childCount(); ++i) listed = listed || application->child(i)->object() == &panel;
        QVERIFY2(listed, "the tray panel is missing from the accessibility tree");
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

