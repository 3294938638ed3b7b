// The Transcripts tab as a whole, on real recordings in a private data
// folder: which detail state shows when, the dialogs it owns, and a
// screenshot of every state for review.
#include "AppTestEnvironment.h"

#include "app/shell/AppState.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/transcripts/ModelStageCard.h"
#include "app/transcripts/NoRecordingsState.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/TranscribingState.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptViewModel.h"
#include "app/transcripts/TrimSheet.h"
#include "core/Defaults.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProcess>
#include <QProgressBar>
#include <QPushButton>
#include <QtTest>

using namespace talvoro;
using Detail = TranscriptView::Detail;

namespace {

// A spoken-length tone made with sox, stored as a recording's mic track.
RecordingManifest makeRecording(const std::string& id, const std::string& title, double seconds, int hoursAgo)
{
    TalvoroStore::ensureDirectoriesExist();
    const std::string track = id + "_mic.wav";
    const QString path = QString::fromStdString((TalvoroStore::recordingsDirectory() / track).string());
    QProcess sox;
    sox.start(QStringLiteral("sox"), {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"),
                                      QStringLiteral("-c"), QStringLiteral("1"), QStringLiteral("-b"),
                                      QStringLiteral("16"), path, QStringLiteral("synth"), QString::number(seconds),
                                      QStringLiteral("sine"), QStringLiteral("440"), QStringLiteral("vol"),
                                      QStringLiteral("0.3")});
    if (!sox.waitForFinished(20000) || sox.exitCode() != 0)
        qFatal("sox could not make the fixture: %s", sox.readAllStandardError().constData());
    RecordingManifest manifest;
    manifest.id = id;
    manifest.title = title;
    manifest.createdAt = std::chrono::system_clock::now() - std::chrono::hours(hoursAgo);
    manifest.micFileName = track;
    TalvoroStore::saveManifest(manifest);
    return manifest;
}

QLabel* labelWithText(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root))
            return label;
    return nullptr;
}

struct Tab {
    AppState appState;
    TranscriptViewModel model;
    TranscriptView view{appState, model};
    Tab()
    {
        appState.setTab(AppTab::transcripts);
        view.resize(1080, 620);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        view.renderNow();
    }
};

} // namespace

class TranscriptViewTest : public QObject {
    Q_OBJECT
private slots:
    void cleanup()
    {
        std::filesystem::remove_all(TalvoroStore::appSupportDirectory());
        Defaults::remove(defaultModelKey);
    }

    void emptyLibraryOffersRecordingAndImport()
    {
        Tab tab;
        QCOMPARE(tab.view.detail(), Detail::noRecordings);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-empty-library"));
        QVERIFY(tab.view.sidebar()->emptyLabel()->isVisible());

        tab.view.noRecordingsState()->importButton()->click();
        QVERIFY(tab.view.isImporting());
        QFileDialog* importer = tab.view.importer();
        QVERIFY(importer && importer->isVisible());
        QCOMPARE(importer->fileMode(), QFileDialog::ExistingFiles);
        importer->reject();
        QTRY_VERIFY(!tab.view.isImporting());

        tab.view.noRecordingsState()->startRecordingButton()->click();
        QCOMPARE(tab.appState.tab(), AppTab::record);
    }

    void untranscribedRecordingOffersChoices()
    {
        makeRecording("AAAA0001-0000-0000-0000-000000000001", "<b>Weekly</b> sync", 3.0, 1);
        Tab tab;
        QCOMPARE(tab.view.detail(), Detail::noTranscript);
        NoTranscriptState* state = tab.view.noTranscriptState();
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-untranscribed"));
        QCOMPARE(state->modelPicker()->count(), 3);
        QCOMPARE(state->languagePicker()->itemText(1), QStringLiteral("Deutsch"));
        QCOMPARE(state->transcribeButton()->text(), QStringLiteral("Transcribe"));
        // No model is on disk in the private data folder.
        state->modelPicker()->setCurrentIndex(state->modelPicker()->findText(QStringLiteral("Best")));
        tab.view.renderNow();
        QCOMPARE(tab.model.modelChoice(), ModelChoice::best);
        QCOMPARE(Defaults::string(defaultModelKey), std::optional<std::string>(rawValue(ModelChoice::best).toStdString()));
        QCOMPARE(state->hintLabel()->text(),
                 QStringLiteral("First run downloads the model (≈ 1.6 GB) · runs entirely on this computer"));

        // The sidebar row shows the title as typed, not as markup.
        QCOMPARE(tab.view.sidebar()->listModel()->index(0).data(Qt::DisplayRole).toString(),
                 QStringLiteral("<b>Weekly</b> sync"));
    }

    void trimSheetOpensForTheSelectedRecording()
    {
        makeRecording("AAAA0002-0000-0000-0000-000000000002", "Standup", 3.0, 2);
        Tab tab;
        tab.view.noTranscriptState()->trimButton()->click();
        QVERIFY(tab.view.isTrimming());
        TrimSheet* sheet = tab.view.trimSheet();
        QVERIFY(sheet && sheet->isVisible());
        QVERIFY(labelWithText(sheet, QStringLiteral("Trim “Standup”")));
        sheet->cancelButton()->click();
        QTRY_VERIFY(!tab.view.isTrimming());
    }

    void renameAndDeleteDialogsClearTheirCandidate()
    {
        makeRecording("AAAA0003-0000-0000-0000-000000000003", "Interview", 3.0, 3);
        Tab tab;
        const QString id = QStringLiteral("AAAA0003-0000-0000-0000-000000000003");
        tab.view.setRenameCandidate(id);
        QCOMPARE(tab.view.renameDraft(), QStringLiteral("Interview"));
        auto* field = tab.view.openDialog()->findChild<QLineEdit*>();
        QVERIFY(field);
        QCOMPARE(field->placeholderText(), QStringLiteral("Title"));
        QCOMPARE(field->text(), QStringLiteral("Interview"));
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!tab.view.renameCandidate());

        tab.view.setDeleteCandidate(id);
        auto* box = qobject_cast<QMessageBox*>(tab.view.openDialog());
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete “Interview”?"));
        QCOMPARE(box->textFormat(), Qt::PlainText);
        talvoro::test::saveScreenshot(*box, QStringLiteral("transcripts-delete-dialog"));
        box->reject();
        QTRY_VERIFY(!tab.view.deleteCandidate());
    }

    void modelStageCardsFollowTheChoice()
    {
        using TranscriptViewTexts::ModelStage;
        struct Case {
            ModelStage stage;
            const char* screenshot;
            QString title;
            std::optional<double> fraction;
            bool determinate;
        };
        const Case cases[] = {
            {ModelStage::whisperDownload, "transcripts-stage-download", "Downloading Whisper model — Best", 0.0, true},
            {ModelStage::whisperDownload, "transcripts-stage-download-unknown", "Downloading Whisper model — Best",
             std::nullopt, false},
            {ModelStage::speakerDetectionDownload, "transcripts-stage-speaker-detection",
             "Downloading speaker-detection models", 0.4, false},
            {ModelStage::whisperPreparation, "transcripts-stage-preparation", "Preparing Whisper model — Best",
             std::nullopt, false},
        };
        for (const Case& c : cases) {
            ModelStageCard card;
            card.resize(760, 560);
            card.setStage(c.stage, TranscriptViewTexts::modelStageTexts(c.stage, ModelChoice::best, "≈ 1.6 GB"),
                          c.fraction);
            card.show();
            QVERIFY(QTest::qWaitForWindowExposed(&card));
            talvoro::test::saveScreenshot(card, QString::fromLatin1(c.screenshot));
            QCOMPARE(card.titleLabel()->text(), c.title);
            QCOMPARE(card.progressBar()->maximum() > 0, c.determinate);
            if (c.determinate)
                QCOMPARE(card.progressBar()->value(), 10); // one percent of 1000, never empty
        }
    }

    void transcribingStateShowsNoActions()
    {
        TranscribingState state;
        state.resize(760, 560);
        state.setState(QStringLiteral("<b>Weekly</b> sync"), QStringLiteral("13 December 2026 · 30:34"), std::nullopt);
        state.show();
        QVERIFY(QTest::qWaitForWindowExposed(&state));
        talvoro::test::saveScreenshot(state, QStringLiteral("transcripts-transcribing"));
        QVERIFY(!state.header()->trimButton());
        QVERIFY(!state.exportBar()->isEnabled());
        QCOMPARE(state.exportBar()->trailingText(), QStringLiteral("Available when transcription finishes"));
        QLabel* title = state.header()->titleLabel();
        QCOMPARE(title->textFormat(), Qt::PlainText);
        // Laid out as the literal text, tags included.
        QVERIFY(title->sizeHint().width() >= title->fontMetrics().horizontalAdvance(title->text()));
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    TranscriptViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "transcript_view_test.moc"
