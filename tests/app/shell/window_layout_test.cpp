// No text is cut off: every screen and state of the main window and every
// tab of the settings window, at the smallest size the window allows, shows
// each label whole. Screenshots of each for review.
#include "AppTestEnvironment.h"
#include "ClippedText.h"
#include "PopupMenu.h"
#include "RecordingFixtures.h"

#include "app/settings/SettingsView.h"
#include "app/common/AppState.h"
#include "app/shortcut/GlobalShortcutBackend.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/shell/MainWindow.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/TranscriptPane.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "engines/PipelineEngines.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace talvoro;

namespace {

// Engines that fail every run with a long message.
struct ScriptedEngines : engines::PipelineEngines {
    // Every call throws, so each transcription run ends in failure carrying this long message,
    // which the failed state must show unclipped at the window's smallest size.
    std::vector<Segment> transcribe(const std::filesystem::path&, models::WhisperModelTier,
                                    const std::optional<std::string>&, const std::string&, std::stop_token) override
    {
        throw std::runtime_error("The recognizer could not read the audio of this recording because the decoder "
                                 "reported an unexpected end of the stream after 12.5 seconds (error 11: "
                                 "Connection terminated).");
    }
    // No speaker turns are returned, and the model and diarizer preparations below do nothing, so
    // only the transcription step can fail.
    std::vector<Segment> diarize(const std::filesystem::path&, std::stop_token) override { return {}; }
    void prepareModel(models::WhisperModelTier) override {}
    void prepareDiarizer(const models::DownloadProgress&) override {}
};

// An own recording with sound on the microphone only.
RecordingManifest makeRecording(const std::string& id, const std::string& title)
{
    // The recordings directory must exist before the audio files are written into it.
    TalvoroStore::ensureDirectoriesExist();
    const std::string mic = id + "_mic.wav", system = id + "_system.wav";
    // Both tracks are one second long; the recording is saved with their bare file names, which
    // resolve inside the recordings directory.
    test::makeAudio(TalvoroStore::recordingsDirectory() / mic, test::AudioKind::pcm16Wav, 1.0);
    test::makeAudio(TalvoroStore::recordingsDirectory() / system, test::AudioKind::silentWav, 1.0);
    // The start time lies an hour in the past.
    return test::saveRecording(id, title, std::chrono::system_clock::now() - std::chrono::hours(1), mic, system);
}

// The 50 ms wait and event processing let the layout settle first, and the screenshot is saved
// before the check so a failing state still leaves its picture.
void expectWhole(QWidget& window, const QString& state)
{
    QTest::qWait(50);
    QApplication::processEvents();
    talvoro::test::saveScreenshot(window, QStringLiteral("layout-") + state);
    const QStringList clipped = talvoro::test::clippedLabels(window);
    // On failure the message names the state and the clipped labels, as in "record-error: first
    // label; second label".
    QVERIFY2(clipped.isEmpty(), qPrintable(state + QStringLiteral(": ") + clipped.join(QStringLiteral("; "))));
}

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after each test function, so the next one starts with no recordings, transcripts or
    // exports on disk.
    void cleanup() { std::filesystem::remove_all(TalvoroStore::appSupportDirectory()); }

    void mainWindowAtItsSmallestSize()
    {
        // The shared engines replace only the pipeline; every other service keeps its standard
        // behaviour unless overridden below.
        auto engines = std::make_shared<ScriptedEngines>();
        engines::TranscriptionServices services = engines::TranscriptionServices::standard();
        services.pipeline = engines::TranscriptionPipeline(engines);
        // The model is on disk until the test takes it away; its download
        // then waits until released.
        auto modelOnDisk = std::make_shared<std::atomic<bool>>(true);
        // Both flags are shared pointers so the lambdas below keep them alive for as long as the
        // services hold them.
        auto released = std::make_shared<std::atomic<bool>>(false);
        // Reads the flag on each call, so clearing it later turns the next transcribe into a model
        // download.
        services.isModelDownloaded = [modelOnDisk](models::WhisperModelTier) { return modelOnDisk->load(); };
        // Reports 30% progress, then blocks the thread it runs on, polling every 10 ms until the
        // test sets released.
        services.downloadModel = [released](models::WhisperModelTier, const models::DownloadProgress& progress) {
            progress(0.3);
            while (!*released)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        // The diarizer models always count as present, so the only model stage that can appear is
        // the transcription model's.
        services.diarizerModelsDownloaded = [] { return true; };
        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts(std::move(services));
        MainWindow window(appState, recording, transcripts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The minimum size hint is the smallest size the layout asks for, which is the size every
        // state below is checked at.
        window.resize(window.minimumSizeHint());
        QTest::qWait(50);

        // Record tab: no sound server; a start fails.
        appState.setTab(AppTab::record);
        // No sound server is reachable in this environment, which also makes the start below fail.
        QTRY_VERIFY(!recording.soundServerReachable());
        expectWhole(window, QStringLiteral("record-no-sound-server"));
        QTest::mouseClick(window.recordingView()->recordButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recording.messages().empty(), 10000);
        expectWhole(window, QStringLiteral("record-error"));

        // Transcripts tab, empty.
        appState.setTab(AppTab::transcripts);
        // qobject_cast yields null if the transcripts view is not a TranscriptView, and QVERIFY
        // then ends the test before any use.
        auto* view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        // The cleanup slot left no recordings, so the empty state shows.
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noRecordings);
        expectWhole(window, QStringLiteral("transcripts-empty"));

        // A recording whose run fails: the prompt and the whole error.
        makeRecording("DDDD0001-0000-0000-0000-000000000001", "Failing call");
        // The recording is written after the tab was built; leaving and reopening the tab rebuilds
        // it so it lists the recording, and the view pointer must be fetched again.
        appState.setTab(AppTab::record);
        appState.setTab(AppTab::transcripts); // the tab is built anew
        view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        QTest::mouseClick(view->noTranscriptState()->transcribeButton(), Qt::LeftButton);
        // Waits up to 10 s for the thrown error to reach the open transcript, then for the view to
        // return to the prompt that shows it.
        QTRY_VERIFY_WITH_TIMEOUT(transcripts.openTranscript().errorMessage().has_value(), 10000);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        expectWhole(window, QStringLiteral("transcripts-failed"));

        // The model download's card.
        *modelOnDisk = false;
        // With the model reported missing, this click starts the download, which holds at 30%, so
        // the model stage stays on screen for the screenshot.
        QTest::mouseClick(view->noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view->detail(), TranscriptView::Detail::modelStage, 10000);
        expectWhole(window, QStringLiteral("transcripts-model-stage"));
        *released = true;
        // After the release the download and the failing run finish; waiting for an empty queue
        // ends the run before the window and models leave scope.
        QTRY_VERIFY_WITH_TIMEOUT(!transcripts.queue().transcribingID(), 10000);
    }

    // The longest texts a loaded transcript shows in its header and export
    // bar: a long title, a long date, the length and several speakers, and
    // the file name of an export named after that title.
    void loadedTranscriptAtItsSmallestSize()
    {
        const std::string id = "DDDD0002-0000-0000-0000-000000000002";
        const std::string title = "Planning review with the design and research teams for the spring release";
        TalvoroStore::ensureDirectoriesExist();
        const std::string mic = id + "_mic.wav";
        // 24 seconds of audio match the three 8-second segments below, which end at 24.0, so the
        // header shows the length 00:24.
        test::makeAudio(TalvoroStore::recordingsDirectory() / mic, test::AudioKind::pcm16Wav, 24.0);
        // A Wednesday in September: the longest names of a weekday and a month.
        const auto wednesday = std::chrono::sys_days{std::chrono::year{2026} / 9 / 30} + std::chrono::hours(12);
        test::saveRecording(id, title, wednesday, mic);
        // Three distinct speaker names, "Me" included, give the "3 speakers" the header check
        // expects.
        TranscriptStore::save({test::makeSegment(0.0, 8.0, "Shall we start with the numbers?", "Me"),
                               test::makeSegment(8.0, 16.0, "The first draft is ready.", "Speaker 1"),
                               test::makeSegment(16.0, 24.0, "Research has three findings.", "Speaker 2")},
                              id);

        AppState appState;
        RecordingViewModel recording;
        // Standard services suffice because the transcript is already saved and no run is started.
        TranscriptModels transcripts(engines::TranscriptionServices::standard());
        MainWindow window(appState, recording, transcripts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(window.minimumSizeHint());
        appState.setTab(AppTab::transcripts);
        auto* view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);
        TranscriptPane* pane = view->transcriptPane();
        QTRY_VERIFY(pane->header()->metaLabel()->text().endsWith(QStringLiteral(" · 00:24 · 3 speakers")));
        expectWhole(window, QStringLiteral("transcripts-loaded"));

        ExportBar* bar = pane->exportBar();
        // The button's menu runs its own loop: the choice is made from inside.
        QTimer::singleShot(0, [] { talvoro::test::chooseFromPopup(QStringLiteral("Markdown")); });
        QTest::mouseClick(bar->exportButton(), Qt::LeftButton);
        QTRY_VERIFY(bar->trailingText().startsWith(QStringLiteral("Exported “")));
        // The file name ends with the full title after an underscore and takes the .md extension
        // of the Markdown choice.
        QVERIFY(bar->trailingText().endsWith(QStringLiteral("_Planning review with the design and research teams "
                                                             "for the spring release.md”")));
        expectWhole(window, QStringLiteral("transcripts-exported"));
    }

    void settingsTabs()
    {
        // A backend that offers no global shortcut gives the settings their state without one.
        HotkeyManager hotkeys(std::make_unique<UnavailableShortcutBackend>());
        TranscriptionQueue choices{engines::TranscriptionServices::standard()};
        SettingsView window(choices, hotkeys);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QTabWidget*>();
        // Every tab is shown in turn; a tab titled General would be saved as
        // layout-settings-general.
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QTest::qWait(100);
            expectWhole(window, QStringLiteral("settings-") + tabs->tabText(i).toLower());
        }
    }
};

int main(int argc, char** argv)
{
    // The environment is set up before the QApplication exists and stays alive until qExec
    // returns.
    talvoro::test::AppTestEnvironment environment;
    // Set before QApplication is constructed, so Qt Multimedia picks its FFmpeg backend.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    WindowLayoutTest test;
    // qExec runs the private slots in declaration order, with cleanup after each one.
    return QTest::qExec(&test, argc, argv);
}
#include "window_layout_test.moc"
