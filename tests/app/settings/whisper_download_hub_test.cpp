// Settings › Whisper's Download and the Transcripts tab's Transcribe, pressed
// as a person does, through the application's own, unmodified model
// download: this program runs under scripts/hub-test-server run, where the
// loopback hub is https://huggingface.co and its certificate is trusted
// through the system's store, as a company's filtering proxy is. The hub
// first answers the weights with a web page, then serves a tiny checkpoint.
#include "AppTestEnvironment.h"
#include "HubServing.h"
#include "ModelFixtures.h"
#include "RecordingFixtures.h"
#include "TempFolder.h"

#include "app/common/AppState.h"
#include "app/common/WrappingLabel.h"
#include "app/settings/WhisperPane.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/TranscriptModels.h"
#include "app/transcripts/TranscriptView.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "models/ModelStore.h"

#include <QComboBox>
#include <QPushButton>
#include <QtTest>


namespace fs = std::filesystem;
using namespace talvoro;

namespace {

const std::string repository = "openai/whisper-small";

template <typename Widget>
Widget* visibleChild(QWidget& root, const std::function<bool(Widget*)>& matches)
{
    for (Widget* child : root.findChildren<Widget*>())
        if (child->isVisibleTo(&root) && matches(child)) return child;
    return nullptr;
}

QPushButton* button(QWidget& root, const QString& accessibleName)
{
    return visibleChild<QPushButton>(root, [&](QPushButton* b) { return b->accessibleName() == accessibleName; });
}

// The red line under the models, empty while none shows.
QString errorLine(QWidget& pane)
{
    auto* line = visibleChild<WrappingLabel>(pane, [](WrappingLabel* l) { return l->text().startsWith("Download failed: "); });
    return line ? line->text() : QString();
}

// The green "Downloaded" of a row, found as it is read out.
bool showsDownloaded(QWidget& pane)
{
    return visibleChild<QWidget>(pane, [](QWidget* w) { return w->accessibleName() == QStringLiteral("Downloaded"); })
           != nullptr;
}

} // namespace

class WhisperDownloadHubTest : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;

private slots:
    void webPageThenGoodHubThenTranscribe()
    {
        test::TempFolder served("talvoro-served-model");
        test::makeTinyWhisperModel(served.path());
        TalvoroStore::ensureDirectoriesExist();
        const std::string id = "CCCC0001-0000-0000-0000-000000000001";
        const fs::path mic = TalvoroStore::recordingsDirectory() / (id + "_mic.wav");
        test::requireTool("espeak-ng", {"-v", "en-us", "-w", QString::fromStdString(mic.string()),
                                        "Good morning, I will share my screen now."});
        // A silent system track: no other voices, so no speaker detection.
        const fs::path system = test::makeAudio(TalvoroStore::recordingsDirectory() / (id + "_system.wav"),
                                                test::AudioKind::silentWav, 3.0);
        test::saveRecording(id, "Morning call", std::chrono::system_clock::now(), mic.filename().string(),
                            system.filename().string());

        TranscriptModels transcripts;
        WhisperPane pane(transcripts.queue());
        pane.resize(560, 620);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // The small model is the one the hub serves: picked as the default.
        auto* picker = visibleChild<QComboBox>(pane, [](QComboBox* c) { return c->accessibleName() == "Default model"; });
        QVERIFY(picker);
        picker->setFocus();
        while (picker->currentIndex() > 0) QTest::keyClick(picker, Qt::Key_Up);
        QCOMPARE(transcripts.queue().modelChoice(), ModelChoice::fast);

        // A network filter answers the weights with its block page.
        test::setHubServing(test::hubRunStateDir(), repository, {"web-page", {"model.safetensors"}, served.path()});
        QPushButton* download = button(pane, "Download Fast model");
        QVERIFY(download);
        QTest::mouseClick(download, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!errorLine(pane).isEmpty(), test::scaledWait(30000));
        QCOMPARE(errorLine(pane), QStringLiteral("Download failed: The model hub answered “model.safetensors” with a web "
                                                 "page and not the model (a network filter or sign-in page may be in the way)."));
        QTRY_VERIFY(button(pane, "Download Fast model"));
        QVERIFY(!showsDownloaded(pane));
        const fs::path variant = models::ModelStore::variantFolder(models::WhisperModelTier::small);
        QVERIFY(!fs::exists(variant / "model.safetensors"));
        QVERIFY(!fs::exists(variant / "config.json"));
        QTest::qWait(50);
        test::saveScreenshot(pane, "settings-whisper-download-web-page");

        // The same button, once the hub serves the model.
        test::setHubServing(test::hubRunStateDir(), repository, {"good", {}, served.path()});
        QTest::mouseClick(button(pane, "Download Fast model"), Qt::LeftButton);
        QTRY_VERIFY(errorLine(pane).isEmpty());
        QTRY_VERIFY_WITH_TIMEOUT(showsDownloaded(pane), test::scaledWait(60000));
        QVERIFY(button(pane, "Delete Fast model"));
        QVERIFY(errorLine(pane).isEmpty());
        QTest::qWait(50);
        test::saveScreenshot(pane, "settings-whisper-download-good");

        test::TranscriptsTab tab(transcripts);
        TranscriptView& view = tab.view();
        QCOMPARE(view.detail(), TranscriptView::Detail::noTranscript);
        QTest::mouseClick(view.noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view.detail(), TranscriptView::Detail::transcript, test::scaledWait(60000));
        const auto stored = TranscriptStore::load(id);
        QVERIFY(stored && !stored->empty());
        QTest::qWait(50);
        test::saveScreenshot(view, "transcripts-after-model-download");
    }
};

QTEST_MAIN(WhisperDownloadHubTest)
#include "whisper_download_hub_test.moc"
