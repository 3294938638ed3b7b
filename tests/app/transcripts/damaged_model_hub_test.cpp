// A Whisper model and a speaker network that are damaged on disk (a block
// page saved in place of their weights by an older download), met as a
// person meets them, through the application's own, unmodified model
// download: this program runs under scripts/hub-test-server run, where the
// loopback hub is https://huggingface.co and serves a tiny checkpoint and a
// random-weight speaker network.
//  - At start the application finds both damaged: Settings › Whisper shows
//    the model as not downloaded, and Transcribe downloads both again and
//    transcribes.
//  - Found only by a transcription: each failure names the model, the file
//    and what happens next, and the next Transcribe gets past it.
#include "AppTestEnvironment.h"
#include "HubServing.h"
#include "ModelFixtures.h"
#include "RecordingFixtures.h"
#include "TempFolder.h"

#include "app/common/AppState.h"
#include "app/recording/RecordingViewModel.h"
#include "app/settings/SettingsView.h"
#include "app/settings/WhisperPane.h"
#include "app/shell/MainWindow.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/TranscriptChoices.h"
#include "app/transcripts/TranscriptModels.h"
#include "app/transcripts/TranscriptView.h"
#include "core/Defaults.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "models/ModelStore.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QtTest>

#include <fstream>

namespace fs = std::filesystem;
using namespace talvoro;
namespace Store = models::ModelStore;

namespace {

const std::string whisperRepository = "openai/whisper-small";
const char* blockPage = "<!DOCTYPE html>\n<html><head><title>Access denied</title></head>"
                        "<body>This download is blocked by your network.</body></html>\n";

QPushButton* visibleButton(QWidget& root, const QString& accessibleName)
{
    for (auto* b : root.findChildren<QPushButton*>())
        if (b->isVisibleTo(&root) && b->accessibleName() == accessibleName) return b;
    return nullptr;
}

// The visible line of text that starts so, empty while none shows.
QString visibleText(QWidget& root, const QString& start)
{
    for (auto* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && label->text().startsWith(start)) return label->text();
    return {};
}

// What the hub serves, and a recording with other voices on its system
// track, so both models are needed.
class Fixture {
public:
    Fixture()
    {
        test::makeTinyWhisperModel(served_.path() / "whisper");
        test::makeSpeakerModel(served_.path() / "speaker");
        test::setHubServing(test::hubRunStateDir(), whisperRepository, {"good", {}, served_.path() / "whisper"});
        test::setHubServing(test::hubRunStateDir(), Store::diarizerRepository, {"good", {}, served_.path() / "speaker"});
    }

    // Both models as an older download left them: every file in place, the
    // weights a block page.
    void installDamagedModels() const
    {
        for (const auto& [from, to] : {std::pair{served_.path() / "whisper", Store::variantFolder(models::WhisperModelTier::small)},
                                       std::pair{served_.path() / "speaker", Store::diarizerFolder()}}) {
            fs::create_directories(to.parent_path());
            fs::copy(from, to, fs::copy_options::recursive);
        }
        std::ofstream(Store::variantFolder(models::WhisperModelTier::small) / "model.safetensors", std::ios::trunc) << blockPage;
        std::ofstream(Store::diarizerCheckpoint(), std::ios::trunc) << blockPage;
        QVERIFY(Store::isDownloaded(models::WhisperModelTier::small));
        QVERIFY(Store::diarizerModelsDownloaded());
    }

    // An own recording: the user on the microphone, another voice in the
    // system audio.
    static std::string makeCall(const std::string& id)
    {
        TalvoroStore::ensureDirectoriesExist();
        const fs::path folder = TalvoroStore::recordingsDirectory();
        test::requireTool("espeak-ng", {"-v", "en-us", "-w", QString::fromStdString((folder / (id + "_mic.wav")).string()),
                                        "Good morning, I will share my screen now."});
        test::requireTool("espeak-ng", {"-v", "en-gb+f3", "-w", QString::fromStdString((folder / (id + "_system.wav")).string()),
                                        "Thank you, we can all see it clearly."});
        test::saveRecording(id, "Morning call", std::chrono::system_clock::now(), id + "_mic.wav", id + "_system.wav");
        return id;
    }

    // Whether the model files on disk are now the hub's own.
    bool modelsAreTheServedOnes() const
    {
        const auto bytes = [](const fs::path& file) {
            std::ifstream in(file, std::ios::binary);
            return std::string(std::istreambuf_iterator<char>(in), {});
        };
        return bytes(Store::variantFolder(models::WhisperModelTier::small) / "model.safetensors")
                   == bytes(served_.path() / "whisper" / "model.safetensors")
               && bytes(Store::diarizerCheckpoint()) == bytes(served_.path() / "speaker" / "pytorch_model.bin");
    }

private:
    test::TempFolder served_{"talvoro-served-models"};
};

} // namespace

class DamagedModelHubTest : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;

private slots:
    void init()
    {
        // The small model is the one the hub serves.
        Defaults::set(defaultModelKey, "fast");
    }
    void cleanup() { fs::remove_all(TalvoroStore::appSupportDirectory()); }

    void damageFoundAtStartShowsTheModelMissingAndTranscribeFetchesItAgain()
    {
        Fixture fixture;
        fixture.installDamagedModels();
        const std::string id = Fixture::makeCall("DAAA0001-0000-0000-0000-000000000001");

        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts;
        MainWindow window(appState, recording, transcripts);
        window.resize(1080, 660);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The start readies the chosen model and the speaker network, and so
        // finds both damaged.
        QTRY_VERIFY_WITH_TIMEOUT(!Store::isDownloaded(models::WhisperModelTier::small), test::scaledWait(30000));
        QTRY_VERIFY_WITH_TIMEOUT(!Store::diarizerModelsDownloaded(), test::scaledWait(30000));

        // Settings › Whisper, opened on its tab as a person does.
        SettingsView settings(transcripts.queue());
        settings.show();
        QVERIFY(QTest::qWaitForWindowExposed(&settings));
        QTabBar* tabBar = settings.tabs().tabBar();
        int whisperTab = -1;
        for (int i = 0; i < tabBar->count(); ++i)
            if (tabBar->tabText(i) == QStringLiteral("Whisper")) whisperTab = i;
        QVERIFY(whisperTab >= 0);
        QTest::mouseClick(tabBar, Qt::LeftButton, {}, tabBar->tabRect(whisperTab).center());
        QTRY_VERIFY(visibleButton(settings, "Download Fast model"));
        QVERIFY(!visibleButton(settings, "Delete Fast model"));
        QTest::qWait(50);
        test::saveScreenshot(settings, "damaged-model-at-start-settings");

        appState.setTab(AppTab::transcripts);
        auto* view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        QTest::mouseClick(view->noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view->detail(), TranscriptView::Detail::transcript, test::scaledWait(120000));
        const auto stored = TranscriptStore::load(id);
        QVERIFY(stored && !stored->empty());
        QVERIFY(fixture.modelsAreTheServedOnes());
        QTest::qWait(50);
        test::saveScreenshot(window, "damaged-model-at-start-transcribed");
    }

    void damageFoundByATranscriptionIsNamedAndTheNextOneGetsPastIt()
    {
        Fixture fixture;
        fixture.installDamagedModels();
        const std::string id = Fixture::makeCall("DAAA0002-0000-0000-0000-000000000002");

        TranscriptModels transcripts;
        WhisperPane pane(transcripts.queue());
        pane.resize(560, 620);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Nothing has read the files yet: the model looks downloaded.
        QTRY_VERIFY(visibleButton(pane, "Delete Fast model"));

        test::TranscriptsTab tab(transcripts);
        TranscriptView& view = tab.view();
        QCOMPARE(view.detail(), TranscriptView::Detail::noTranscript);

        const QString failed = QStringLiteral("Transcription failed: ");
        QTest::mouseClick(view.noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!visibleText(view, failed).isEmpty(), test::scaledWait(60000));
        QCOMPARE(visibleText(view, failed),
                 failed + QString::fromUtf8("The speech recognition model “small” is damaged: model.safetensors: "
                                            "header length 5789751444030890300 exceeds the file. The damaged file "
                                            "“model.safetensors” was removed; the next transcription downloads it again."));
        QTest::qWait(50);
        test::saveScreenshot(view, "damaged-model-whisper-failure");

        // Settings › Whisper, shown again, has it as not downloaded.
        pane.hide();
        pane.show();
        QTRY_VERIFY(visibleButton(pane, "Download Fast model"));
        QTest::qWait(50);
        test::saveScreenshot(pane, "damaged-model-settings-after-failure");

        // The next Transcribe downloads the model and meets the speaker
        // network's damage.
        QTest::mouseClick(view.noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(visibleText(view, failed).contains(QStringLiteral("speaker detection")),
                                 test::scaledWait(120000));
        QVERIFY(Store::isDownloaded(models::WhisperModelTier::small));
        QCOMPARE(visibleText(view, failed),
                 failed + QString::fromUtf8("The speaker detection model is damaged: pytorch_model.bin: no "
                                            "end-of-directory record (not a zip archive). The damaged file "
                                            "“pytorch_model.bin” was removed; the next transcription downloads it again."));
        QTest::qWait(50);
        test::saveScreenshot(view, "damaged-model-speaker-failure");

        QTest::mouseClick(view.noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view.detail(), TranscriptView::Detail::transcript, test::scaledWait(120000));
        const auto stored = TranscriptStore::load(id);
        QVERIFY(stored && !stored->empty());
        QVERIFY(fixture.modelsAreTheServedOnes());
        QTest::qWait(50);
        test::saveScreenshot(view, "damaged-model-transcribed");
    }
};

QTEST_MAIN(DamagedModelHubTest)
#include "damaged_model_hub_test.moc"
