// No text is cut off: every screen and state of the main window and every
// tab of the settings window, at the smallest size the window allows, shows
// each wrapped label whole. Screenshots of each for review.
#include "AppTestEnvironment.h"
#include "ClippedText.h"
#include "RecordingFixtures.h"

#include "app/settings/SettingsView.h"
#include "app/common/AppState.h"
#include "app/shortcut/GlobalShortcutBackend.h"
#include "app/shortcut/HotkeyManager.h"
#include "app/shell/MainWindow.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "engines/PipelineEngines.h"

#include <QApplication>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace talvoro;

namespace {

// Engines that fail every run with a long message.
struct ScriptedEngines : engines::PipelineEngines {
    std::vector<Segment> transcribe(const std::filesystem::path&, models::WhisperModelTier,
                                    const std::optional<std::string>&, const std::string&, std::stop_token) override
    {
        throw std::runtime_error("The recognizer could not read the audio of this recording because the decoder "
                                 "reported an unexpected end of the stream after 12.5 seconds (error 11: "
                                 "Connection terminated).");
    }
    std::vector<Segment> diarize(const std::filesystem::path&, std::stop_token) override { return {}; }
    void prepareModel(models::WhisperModelTier) override {}
    void prepareDiarizer(const models::DownloadProgress&) override {}
};

// An own recording with sound on the microphone only.
RecordingManifest makeRecording(const std::string& id, const std::string& title)
{
    TalvoroStore::ensureDirectoriesExist();
    const std::string mic = id + "_mic.wav", system = id + "_system.wav";
    test::makeAudio(TalvoroStore::recordingsDirectory() / mic, test::AudioKind::pcm16Wav, 1.0);
    test::makeAudio(TalvoroStore::recordingsDirectory() / system, test::AudioKind::silentWav, 1.0);
    return test::saveRecording(id, title, std::chrono::system_clock::now() - std::chrono::hours(1), mic, system);
}

void expectWhole(QWidget& window, const QString& state)
{
    QTest::qWait(50);
    QApplication::processEvents();
    talvoro::test::saveScreenshot(window, QStringLiteral("layout-") + state);
    const QStringList clipped = talvoro::test::clippedLabels(window);
    QVERIFY2(clipped.isEmpty(), qPrintable(state + QStringLiteral(": ") + clipped.join(QStringLiteral("; "))));
}

} // namespace

class WindowLayoutTest : public QObject {
    Q_OBJECT
private slots:
    void mainWindowAtItsSmallestSize()
    {
        auto engines = std::make_shared<ScriptedEngines>();
        engines::TranscriptionServices services = engines::TranscriptionServices::standard();
        services.pipeline = engines::TranscriptionPipeline(engines);
        // The model is on disk until the test takes it away; its download
        // then waits until released.
        auto modelOnDisk = std::make_shared<std::atomic<bool>>(true);
        auto released = std::make_shared<std::atomic<bool>>(false);
        services.isModelDownloaded = [modelOnDisk](models::WhisperModelTier) { return modelOnDisk->load(); };
        services.downloadModel = [released](models::WhisperModelTier, const models::DownloadProgress& progress) {
            progress(0.3);
            while (!*released)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        };
        services.diarizerModelsDownloaded = [] { return true; };
        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts(std::move(services));
        MainWindow window(appState, recording, transcripts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(window.minimumSizeHint());
        QTest::qWait(50);

        // Record tab: no sound server; a start fails.
        appState.setTab(AppTab::record);
        QTRY_VERIFY(!recording.soundServerReachable());
        expectWhole(window, QStringLiteral("record-no-sound-server"));
        QTest::mouseClick(window.recordingView()->recordButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recording.messages().empty(), 10000);
        expectWhole(window, QStringLiteral("record-error"));

        // Transcripts tab, empty.
        appState.setTab(AppTab::transcripts);
        auto* view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noRecordings);
        expectWhole(window, QStringLiteral("transcripts-empty"));

        // A recording whose run fails: the prompt and the whole error.
        makeRecording("DDDD0001-0000-0000-0000-000000000001", "Failing call");
        appState.setTab(AppTab::record);
        appState.setTab(AppTab::transcripts); // the tab is built anew
        view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        QTest::mouseClick(view->noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(transcripts.openTranscript().errorMessage().has_value(), 10000);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        expectWhole(window, QStringLiteral("transcripts-failed"));

        // The model download's card.
        *modelOnDisk = false;
        QTest::mouseClick(view->noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view->detail(), TranscriptView::Detail::modelStage, 10000);
        expectWhole(window, QStringLiteral("transcripts-model-stage"));
        *released = true;
        QTRY_VERIFY_WITH_TIMEOUT(!transcripts.queue().transcribingID(), 10000);
    }

    void settingsTabs()
    {
        HotkeyManager hotkeys(std::make_unique<UnavailableShortcutBackend>());
        TranscriptionQueue choices{engines::TranscriptionServices::standard()};
        SettingsView window(choices, hotkeys);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto* tabs = window.findChild<QTabWidget*>();
        for (int i = 0; i < tabs->count(); ++i) {
            tabs->setCurrentIndex(i);
            QTest::qWait(100);
            expectWhole(window, QStringLiteral("settings-") + tabs->tabText(i).toLower());
        }
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    WindowLayoutTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "window_layout_test.moc"
