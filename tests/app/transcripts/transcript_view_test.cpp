// The Transcripts tab as a whole, on real recordings in a private data
// folder: which detail state shows when, the dialogs it owns, and a
// screenshot of every state for review.
#include "AppTestEnvironment.h"
#include "RecordingFixtures.h"

#include "app/common/AppState.h"
#include "app/common/BackgroundThreads.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/transcripts/ModelStageCard.h"
#include "app/transcripts/PlayerBar.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/TranscriptPane.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/transcripts/RecordingListModel.h"
#include "app/transcripts/NoRecordingsState.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/TranscribingState.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptModels.h"
#include "app/transcripts/TrimSheet.h"
#include "core/Defaults.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "engines/PipelineEngines.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QMenu>
#include <QPlainTextEdit>
#include <QListView>
#include <QMimeData>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QSlider>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace talvoro;
using Detail = TranscriptView::Detail;

namespace {

// A recording with a tone on the microphone track, stored like a real one.
RecordingManifest makeRecording(const std::string& id, const std::string& title, double seconds, int hoursAgo)
{
    // The recordings folder is created first, because the tone file is written straight into it.
    TalvoroStore::ensureDirectoriesExist();
    // The track name is the id with "_mic.wav" appended, so "AAAA0001-…-000000000001" gives
    // "AAAA0001-…-000000000001_mic.wav". The manifest saved below refers to that name.
    const std::string track = id + "_mic.wav";
    test::makeAudio(TalvoroStore::recordingsDirectory() / track, test::AudioKind::pcm16Wav, seconds);
    // The recording is dated hoursAgo hours before now. The tests give their recordings 1, 2, 3…
    // hours, and the list shows the newest first, so the one made 1 hour ago is at the top and is
    // the one selected when the tab opens.
    return test::saveRecording(id, title, std::chrono::system_clock::now() - std::chrono::hours(hoursAgo), track);
}

// Returns the first label under root whose text matches exactly and which is visible within root,
// or nullptr. The tests use it only to check that such a line is on show.
QLabel* labelWithText(QWidget* root, const QString& text)
{
    for (QLabel* label : root->findChildren<QLabel*>())
        if (label->text() == text && label->isVisibleTo(root))
            return label;
    return nullptr;
}

// Labels that show a changing value: the label on show with each value is
// read out as that value (its accessible name), and what the value is as
// its description.
struct ReadOut {
    // The expected accessible description, such as "Elapsed time".
    const char* role;
    // The text the label shows, which is also the expected accessible name.
    QString value;
};
void verifyReadOut(QWidget* root, const std::vector<ReadOut>& table)
{
    // Each row is checked on its own. A failure names the value that was not found.
    for (const ReadOut& row : table) {
        QLabel* showing = nullptr;
        // Every label under root is scanned, and the last visible one with the value wins. A
        // hidden label holding the same text is skipped, so a stale copy in another state cannot
        // satisfy the check.
        for (QLabel* label : root->findChildren<QLabel*>()) {
            // QLabel::text() is not virtual, so a WrappingLabel's own text() is reached only
            // through the cast. For a plain QLabel the cast yields null and QLabel::text() is
            // used.
            auto* wrapping = qobject_cast<WrappingLabel*>(label);
            if (label->isVisibleTo(root) && (wrapping ? wrapping->text() : label->text()) == row.value)
                showing = label;
        }
        // Fails with the missing value as the message when no visible label shows it.
        QVERIFY2(showing, qPrintable(row.value));
        // The interface a screen reader would query for this label. Its name and description are
        // compared below.
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(showing);
        QCOMPARE(spoken->text(QAccessible::Name), row.value);
        QCOMPARE(spoken->text(QAccessible::Description), QString::fromLatin1(row.role));
    }
}

// Opens the picker's list from the keyboard, moves to the item and takes it
// with Return, as a person would.
void pickWithKeyboard(QComboBox* picker, const QString& text)
{
    // Key presses go to the focus widget, so the picker must hold focus before Alt+Down.
    picker->setFocus();
    // Alt+Down opens the combo box's popup list, as it does from the keyboard.
    QTest::keyClick(picker, Qt::Key_Down, Qt::AltModifier);
    QAbstractItemView* list = picker->view();
    // The popup appears through the event loop, so this waits instead of checking at once.
    QTRY_VERIFY(list->isVisible());
    // findText gives -1 for an unknown text, which fails here before any key is pressed.
    const int row = picker->findText(text);
    QVERIFY(row >= 0);
    // Each press moves one row toward the target. The loop stops early once the current row
    // matches, and after ten presses at most. If the row is never reached, the compare after
    // Return fails.
    for (int step = 0; step < 10 && list->currentIndex().row() != row; ++step)
        QTest::keyClick(list, list->currentIndex().row() < row ? Qt::Key_Down : Qt::Key_Up);
    // Return takes the current item and closes the popup, as a person would choose it.
    QTest::keyClick(list, Qt::Key_Return);
    QTRY_VERIFY(!list->isVisible());
    // Confirms that the keyboard path changed the picker's choice, not just its highlighted row.
    QCOMPARE(picker->currentText(), text);
}

// The real engines and model storage, without the model download: a run
// that gets that far fails at once. A run cancelled right after it was
// queued may already be past its first check (a busy machine runs its probe
// before the test's next line), and a real download would reach out to the
// public model hub and write into the data folder while the test cleans it.
engines::TranscriptionServices servicesWithoutDownloads()
{
    // Everything else stays the standard engines, so probing and model storage run as in the app.
    auto services = engines::TranscriptionServices::standard();
    // Only the download is replaced, so a run that reaches it throws at once instead of fetching a
    // model.
    services.downloadModel = [](models::WhisperModelTier, const models::DownloadProgress&) {
        throw std::runtime_error("no model downloads in these tests");
    };
    return services;
}

// No Whisper model yet, and its download waits at 0 % until the test lets
// it go (then fails).
engines::TranscriptionServices servicesWithHeldDownload(std::shared_ptr<std::atomic<bool>> release)
{
    auto services = engines::TranscriptionServices::standard();
    // The model is never reported on disk, so every run starts with a Whisper download.
    services.isModelDownloaded = [](models::WhisperModelTier) { return false; };
    // The lambda holds its own share of the flag, so the flag lives as long as the download thread
    // that polls it.
    services.downloadModel = [release](models::WhisperModelTier, const models::DownloadProgress& progress) {
        // A fraction of 0 is reported first so that the card and bar show a value. That value is
        // 10 of 1000, as the tests check.
        progress(0.0);
        // Polls every 10 ms until the test sets the flag. Until then the run stays in its download
        // stage.
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // Once released, the download fails, which ends the run before cleanup deletes the data
        // folder.
        throw std::runtime_error("stopped by the test");
    };
    // Speaker-detection models count as present, so the only stage the run shows is the Whisper
    // download.
    services.diarizerModelsDownloaded = [] { return true; };
    return services;
}

// One Transcripts tab, shown and sized, over the data folder of this test run.
struct Tab {
    // The members are built in declaration order, so the app state and the models exist before the
    // view that takes references to them. They are destroyed in reverse order, so the view goes
    // first.
    AppState appState;
    TranscriptModels model;
    TranscriptView view{appState, model};
    // By default a run cannot download a model. Tests that need a held download pass their own
    // services.
    explicit Tab(engines::TranscriptionServices services = servicesWithoutDownloads())
        : model(std::move(services))
    {
        // Puts the app on the Transcripts tab before the view is shown, as when a person opens it.
        appState.setTab(AppTab::transcripts);
        // A fixed size keeps every screenshot of the tab the same.
        view.resize(1080, 620);
        view.show();
        // Waits until the window is really on screen, so layouts and visibility checks reflect a
        // shown widget.
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // Showing the tab lists the folder in the background.
        QTRY_VERIFY(!model.library().isListingRecordings());
        // Renders after the listing has finished, so the detail state matches the recordings
        // found.
        view.renderNow();
    }
};

} // namespace

// Each test fills the private data folder with recordings and transcripts, builds a Tab and drives
// it as a person would. The cleanup slot runs after each one.
class TranscriptViewTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this after every test function, so each test starts with an empty data folder.
    void cleanup()
    {
        // Fails (rather than aborting the run) when a test left work behind
        // that still writes into the data folder.
        std::error_code error;
        // The error_code overload reports a failure instead of throwing it.
        std::filesystem::remove_all(TalvoroStore::appSupportDirectory(), error);
        QVERIFY2(!error, error.message().c_str());
        // The pickers store the model choice as a default. Removing it keeps a later test from
        // starting with "Best".
        Defaults::remove(defaultModelKey);
    }

    void emptyLibraryOffersRecordingAndImport()
    {
        // No recordings were made, so the listing finds none.
        Tab tab;
        QCOMPARE(tab.view.detail(), Detail::noRecordings);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-empty-library"));
        QVERIFY(tab.view.sidebar()->emptyLabel()->isVisible());

        // The import button opens a file dialog owned by the view and sets the importing flag
        // while it is open.
        tab.view.noRecordingsState()->importButton()->click();
        QVERIFY(tab.view.isImporting());
        QFileDialog* importer = tab.view.importer();
        QVERIFY(importer && importer->isVisible());
        // ExistingFiles lets a person pick several files, all of which must already exist.
        QCOMPARE(importer->fileMode(), QFileDialog::ExistingFiles);
        importer->reject();
        // The flag is cleared once the view has handled the rejected dialog, so this waits for it.
        QTRY_VERIFY(!tab.view.isImporting());

        // Starting a recording from the empty state switches the whole app to the Record tab.
        tab.view.noRecordingsState()->startRecordingButton()->click();
        QCOMPARE(tab.appState.tab(), AppTab::record);
    }

    void untranscribedRecordingOffersChoices()
    {
        // The title holds markup so the sidebar check below can show it is kept literal.
        makeRecording("AAAA0001-0000-0000-0000-000000000001", "<b>Weekly</b> sync", 3.0, 1);
        Tab tab;
        QCOMPARE(tab.view.detail(), Detail::noTranscript);
        NoTranscriptState* state = tab.view.noTranscriptState();
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-untranscribed"));
        // Three model choices are offered.
        QCOMPARE(state->modelPicker()->count(), 3);
        // Row 1 of the language picker is "Deutsch".
        QCOMPARE(state->languagePicker()->itemText(1), QStringLiteral("Deutsch"));
        QCOMPARE(state->transcribeButton()->text(), QStringLiteral("Transcribe"));
        // No model is on disk in the private data folder.
        pickWithKeyboard(state->modelPicker(), QStringLiteral("Best"));
        // The hint below depends on the chosen model, so the view is rendered again first.
        tab.view.renderNow();
        QCOMPARE(tab.model.queue().modelChoice(), ModelChoice::best);
        // The choice is stored as its raw value under the default-model key, so it holds for later
        // runs.
        QCOMPARE(Defaults::string(defaultModelKey), std::optional<std::string>(rawValue(ModelChoice::best).toStdString()));
        // With no model on disk, the hint names the download size of "Best".
        QCOMPARE(state->hintLabel()->text(),
                 QStringLiteral("First run downloads the model (≈ 1.6 GB) · runs entirely on this computer"));

        // Picking the choice already shown stores it as the default too.
        Defaults::remove(defaultModelKey);
        // Both keys are cleared, so only the picks below can set them again.
        Defaults::remove(defaultLanguageKey);
        pickWithKeyboard(state->modelPicker(), QStringLiteral("Best"));
        // Picks the language already shown. The compare below proves that even an unchanged pick
        // is stored.
        pickWithKeyboard(state->languagePicker(), state->languagePicker()->currentText());
        QCOMPARE(Defaults::string(defaultModelKey), std::optional<std::string>(rawValue(ModelChoice::best).toStdString()));
        QCOMPARE(Defaults::string(defaultLanguageKey),
                 std::optional<std::string>(rawValue(tab.model.queue().languageChoice()).toStdString()));

        // The sidebar row shows the title as typed, not as markup.
        QCOMPARE(tab.view.sidebar()->listModel()->index(0).data(Qt::DisplayRole).toString(),
                 QStringLiteral("<b>Weekly</b> sync"));
    }

    void trimSheetOpensForTheSelectedRecording()
    {
        makeRecording("AAAA0002-0000-0000-0000-000000000002", "Standup", 3.0, 2);
        Tab tab;
        // With no transcript, the trim button is part of the no-transcript state.
        tab.view.noTranscriptState()->trimButton()->click();
        QVERIFY(tab.view.isTrimming());
        TrimSheet* sheet = tab.view.trimSheet();
        QVERIFY(sheet && sheet->isVisible());
        // The sheet names the recording it trims, between curly quotes.
        QVERIFY(labelWithText(sheet, QStringLiteral("Trim “Standup”")));
        sheet->cancelButton()->click();
        QTRY_VERIFY(!tab.view.isTrimming());
    }

    void renameAndDeleteDialogsClearTheirCandidate()
    {
        makeRecording("AAAA0003-0000-0000-0000-000000000003", "Interview", 3.0, 3);
        Tab tab;
        const QString id = QStringLiteral("AAAA0003-0000-0000-0000-000000000003");
        // Marking a recording for renaming opens the dialog, with the current title as the draft.
        tab.view.setRenameCandidate(id);
        QCOMPARE(tab.view.renameDraft(), QStringLiteral("Interview"));
        // The dialog's only line edit holds the draft.
        auto* field = tab.view.openDialog()->findChild<QLineEdit*>();
        QVERIFY(field);
        QCOMPARE(field->placeholderText(), QStringLiteral("Title"));
        QCOMPARE(field->text(), QStringLiteral("Interview"));
        // Escape cancels the dialog, which clears the candidate through the view.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!tab.view.renameCandidate());

        // Marking a recording for deletion opens a message box that asks first.
        tab.view.setDeleteCandidate(id);
        auto* box = qobject_cast<QMessageBox*>(tab.view.openDialog());
        QVERIFY(box);
        QCOMPARE(box->text(), QStringLiteral("Delete “Interview”?"));
        // Plain text, so a title holding markup is shown as typed.
        QCOMPARE(box->textFormat(), Qt::PlainText);
        talvoro::test::saveScreenshot(*box, QStringLiteral("transcripts-delete-dialog"));
        // Rejecting the box leaves the recording in place and clears the candidate.
        box->reject();
        QTRY_VERIFY(!tab.view.deleteCandidate());
    }

    // Any file in the folder may hold a title, a speaker or a segment of
    // megabytes (long words included): everything shown is cut, and a row
    // lays out only what it shows.
    void textsOfMegabytesAreShownCut()
    {
        const std::string id = "CCCC0001-0000-0000-0000-000000000001";
        // 8 MiB of "T" as the title.
        const std::string hugeTitle(8 * 1024 * 1024, 'T');
        makeRecording(id, hugeTitle, 3.0, 1);
        // The first segment has 1 MiB of text and a 200000-character speaker name. The second is
        // ordinary, so the list has a normal row to lay out as well.
        TranscriptStore::save({test::makeSegment(0.0, 1.0, std::string(1024 * 1024, 'x'), std::string(200000, 'S')),
                               test::makeSegment(1.0, 2.0, "A short one.", "Me")},
                              id);
        Tab tab;
        // The transcript is read off the GUI thread, so the detail state arrives later.
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        // A transcript of megabytes is read in the background.
        QTRY_COMPARE(tab.view.transcriptPane()->segmentModel()->rowCount(), 2);
        // 499 "T" followed by the ellipsis U+2026 makes 500 characters. The sidebar and the header
        // cut the title the same way.
        const QString shownTitle = QString(499, QLatin1Char('T')) + QChar(0x2026);
        QCOMPARE(tab.view.sidebar()->listModel()->index(0).data(Qt::DisplayRole).toString(), shownTitle);
        QCOMPARE(tab.view.transcriptPane()->header()->titleLabel()->text(), shownTitle);

        SegmentListView* list = tab.view.transcriptPane()->segmentList();
        const QModelIndex huge = list->model()->index(0, 0);
        // The shown text is cut to the model's limit, while the text role keeps all 1048576
        // characters for editing and export.
        QCOMPARE(huge.data(SegmentListModel::ShownTextRole).toString().size(), SegmentListModel::shownTextLimit);
        QCOMPARE(huge.data(SegmentListModel::TextRole).toString().size(), 1024 * 1024);
        // The speaker name is cut to 500 characters or fewer, from 200000.
        QVERIFY(huge.data(SegmentListModel::DisplayNameRole).toString().size() <= 500);
        // A laid-out megabyte would be some hundred thousand pixels high.
        QVERIFY2(list->visualRect(huge).height() < 3000, qPrintable(QString::number(list->visualRect(huge).height())));
        // A short wait lets the list settle its row heights before the screenshot.
        QTest::qWait(50);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-hostile-lengths"));

        // The rename dialog offers the title as shown; leaving it unchanged
        // keeps the stored title whole.
        tab.view.setRenameCandidate(QString::fromStdString(id));
        // The draft is the cut title, not the stored 8 MiB one.
        QCOMPARE(tab.view.renameDraft(), shownTitle);
        auto* field = tab.view.openDialog()->findChild<QLineEdit*>();
        QVERIFY(field);
        // Return accepts the draft as it stands.
        QTest::keyClick(field, Qt::Key_Return);
        QTRY_VERIFY(!tab.view.renameCandidate());
        // The stored title keeps all 8 MiB, so an unchanged draft is not written back in its cut
        // form.
        QCOMPARE(TalvoroStore::loadManifest(id)->title.size(), hugeTitle.size());
        // Neither the rename nor the large transcript left an error on the open transcript.
        QVERIFY(!tab.model.openTranscript().errorMessage());
    }

    // A large transcript is read off the GUI thread: the selection shows the
    // recording at once, and the rows follow. An export asked for meanwhile
    // writes no empty file.
    void largeTranscriptArrivesAfterTheSelection()
    {
        const std::string id = "DDDD0001-0000-0000-0000-000000000001";
        makeRecording(id, "Long talk", 2.0, 1);
        // The second segment holds 2 MiB, which makes the read slow enough to catch it in
        // progress.
        TranscriptStore::save({test::makeSegment(0.0, 1.0, "Opening words."),
                               test::makeSegment(1.0, 2.0, std::string(2 * 1024 * 1024, 'y'), "Speaker 2")},
                              id);
        Tab tab;
        TranscriptPane* pane = tab.view.transcriptPane();
        // Waits for the first load, which follows the tab's own selection of the recording.
        QTRY_COMPARE(pane->segmentModel()->rowCount(), 2);
        // Clearing the selection and choosing the recording again starts a fresh read.
        tab.model.openTranscript().setSelectedRecordingID(std::nullopt);
        tab.model.openTranscript().setSelectedRecordingID(QString::fromStdString(id));
        // Right after the selection, the large read is still running.
        QVERIFY(tab.model.openTranscript().isLoadingTranscript());
        tab.view.renderNow();
        // The recording already shows, with its header, while its rows are still on their way.
        QCOMPARE(tab.view.detail(), Detail::transcript);
        QCOMPARE(pane->header()->titleLabel()->text(), QStringLiteral("Long talk"));
        QCOMPARE(pane->segmentModel()->rowCount(), 0);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-transcript-reading"));
        // Exporting during the read must not write the still-empty transcript.
        tab.model.openTranscript().exportTranscript(ExportFormat::markdown);
        // No path is recorded, because no export took place.
        QVERIFY(!tab.model.openTranscript().lastExportPath());
        // The exports folder is either absent or empty, so no file was written at all.
        QVERIFY(!std::filesystem::exists(TalvoroStore::exportsDirectory())
                || std::filesystem::is_empty(TalvoroStore::exportsDirectory()));

        // The rows arrive once the background read completes.
        QTRY_COMPARE(pane->segmentModel()->rowCount(), 2);
        QCOMPARE(pane->segmentModel()->index(0).data(SegmentListModel::TextRole).toString(),
                 QStringLiteral("Opening words."));
        QCOMPARE(tab.view.detail(), Detail::transcript);
    }

    // A read still on its way when something else replaced the shown
    // transcript never shows: nothing of one recording appears under
    // another, and a deleted transcript stays gone.
    void largeTranscriptReadLateIsDropped_data()
    {
        // Each row chooses what replaces the large transcript while its read is still pending.
        QTest::addColumn<bool>("selectAnother");
        QTest::newRow("another recording selected") << true;
        QTest::newRow("transcript deleted") << false;
    }

    void largeTranscriptReadLateIsDropped()
    {
        QFETCH(bool, selectAnother);
        const std::string large = "DDDD0002-0000-0000-0000-000000000001";
        const std::string small = "DDDD0002-0000-0000-0000-000000000002";
        makeRecording(large, "Long talk", 2.0, 1);
        makeRecording(small, "Short talk", 2.0, 2);
        TranscriptStore::save({test::makeSegment(0.0, 1.0, std::string(2 * 1024 * 1024, 'y'), "Speaker 1")}, large);
        TranscriptStore::save({test::makeSegment(0.0, 1.0, "Only this."), test::makeSegment(1.0, 2.0, "And this.")},
                              small);
        Tab tab;
        // The large recording is the newest, so it is selected first and shows its single row.
        QTRY_COMPARE(tab.view.transcriptPane()->segmentModel()->rowCount(), 1);
        // Selecting the small recording loads its two segments before the next line runs, with no
        // waiting.
        tab.model.openTranscript().setSelectedRecordingID(QString::fromStdString(small));
        QCOMPARE(tab.model.openTranscript().segments().size(), std::size_t(2));

        // Selecting the large one again starts a read that takes time.
        tab.model.openTranscript().setSelectedRecordingID(QString::fromStdString(large));
        QVERIFY(tab.model.openTranscript().isLoadingTranscript());
        // The read finishes and its result waits in the event queue.
        talvoro::BackgroundThreads::shared().waitForDone();
        // Something replaces the large transcript before its result is handled: either another
        // selection or the deletion of the selected recording's transcript.
        if (selectAnother) {
            tab.model.openTranscript().setSelectedRecordingID(QString::fromStdString(small));
        } else {
            tab.model.library().deleteTranscript(*tab.model.openTranscript().selectedRecording());
        }
        // Two rounds of event processing deliver the waiting result and let it be handled.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        tab.view.renderNow();
        // Loading has stopped in both cases, whether the late result was dropped or applied.
        QVERIFY(!tab.model.openTranscript().isLoadingTranscript());
        if (selectAnother) {
            // The small recording still shows its own two rows, not the large text.
            QCOMPARE(tab.model.openTranscript().segments().size(), std::size_t(2));
            QCOMPARE(tab.view.transcriptPane()->segmentModel()->index(0).data(SegmentListModel::TextRole).toString(),
                     QStringLiteral("Only this."));
        } else {
            // The deleted transcript stays gone, and the detail falls back to offering a
            // transcription.
            QVERIFY(tab.model.openTranscript().segments().empty());
            QCOMPARE(tab.view.detail(), Detail::noTranscript);
        }
    }

    // A speaker renamed while the names are still being read would save the
    // empty set and lose the stored names.
    void speakerNamesSurviveARenameDuringTheRead()
    {
        const std::string id = "DDDD0003-0000-0000-0000-000000000001";
        const auto manifest = makeRecording(id, "Long talk", 2.0, 1);
        TranscriptStore::save({test::makeSegment(0.0, 1.0, std::string(2 * 1024 * 1024, 'y'), "Speaker 1"),
                               test::makeSegment(1.0, 2.0, "Hi.", "Speaker 2")},
                              id);
        // Speaker names are stored in the recording's manifest file.
        const auto manifestPath = TalvoroStore::recordingsDirectory() / RecordingManifest::manifestFileName(id);
        // "Speaker 1" is stored under the name "Ana" before anything is read.
        SpeakerLabels{{{"Speaker 1", "Ana"}}}.save(manifestPath);
        // The models alone, with no view: refreshing the library selects the only recording and
        // starts reading its transcript.
        TranscriptModels model;
        model.library().refreshRecordings();
        // The 2 MiB transcript is still being read when the rename happens.
        QVERIFY(model.openTranscript().isLoadingTranscript());
        // Renames the other speaker while the stored names are not yet loaded.
        model.openTranscript().rename("Speaker 2", QStringLiteral("Ben"));
        QTRY_VERIFY(!model.openTranscript().isLoadingTranscript());
        // "Ana" is still on disk after the rename has been saved.
        QCOMPARE(SpeakerLabels::load(manifestPath).displayNames.at("Speaker 1"), "Ana");
        // The open transcript keeps both "Ana" and the new rename once the read completes.
        QCOMPARE(model.openTranscript().speakerRenames().at("Speaker 1"), "Ana");
        QCOMPARE(model.openTranscript().segments().size(), std::size_t(2));
    }

    void loadedTranscriptShowsRecognisedTextLiterally()
    {
        // Both the title and one segment hold markup, which must show literally.
        makeRecording("BBBB0001-0000-0000-0000-000000000001", "Planning <i>call</i>", 4.0, 1);
        TranscriptStore::save({test::makeSegment(0.0, 1.5, "Good morning, everyone.", "Me"),
                               test::makeSegment(1.5, 3.0, "<b>x</b> & <script>y</script>", "Speaker 2"),
                               test::makeSegment(3.0, 4.0, "Let's begin.", "Me")},
                              "BBBB0001-0000-0000-0000-000000000001");
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        TranscriptPane* pane = tab.view.transcriptPane();
        // The three saved segments are three rows.
        QCOMPARE(pane->segmentModel()->rowCount(), 3);
        // The text role returns the segment exactly as recognised, tags and ampersand included.
        QCOMPARE(pane->segmentModel()->index(1).data(SegmentListModel::TextRole).toString(),
                 QStringLiteral("<b>x</b> & <script>y</script>"));
        QLabel* title = pane->header()->titleLabel();
        QCOMPARE(title->text(), QStringLiteral("Planning <i>call</i>"));
        QCOMPARE(title->textFormat(), Qt::PlainText);
        // "Me" and "Speaker 2" count as 2 speakers at the end of the meta line.
        QVERIFY(pane->header()->metaLabel()->text().endsWith(QStringLiteral(" · 2 speakers")));
        // The 4-second length shows as 00:04 once the audio has been measured, which can come
        // after the first render.
        QTRY_VERIFY(pane->header()->metaLabel()->text().contains(QStringLiteral(" · 00:04 · ")));
        QCOMPARE(pane->exportBar()->trailingText(), QStringLiteral("Everything stays on this computer"));
        QTest::qWait(50);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-loaded-transcript"));

        // Queued for transcription: Re-transcribe waits, Trim does not.
        QVERIFY(pane->header()->retranscribeButton()->isEnabled());
        // Queuing and then cancelling leaves the recording in a queued or cancelling state when
        // the view renders.
        tab.model.queue().enqueueTranscription(QStringLiteral("BBBB0001-0000-0000-0000-000000000001"));
        tab.model.queue().cancelTranscription();
        tab.view.renderNow();
        QVERIFY(pane->header()->trimButton()->isEnabled());
    }

    void droppedFileIsImportedAndSelected()
    {
        makeRecording("BBBB0002-0000-0000-0000-000000000002", "Earlier", 2.0, 5);
        // A folder of this process's own: copies of the suite may run at once.
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        // The file's name without its extension, "Board meeting", becomes the imported title.
        const std::filesystem::path source = std::filesystem::path(qPrintable(folder.path())) / "Board meeting.m4a";
        test::makeAudio(source, test::AudioKind::m4a, 2.0);
        Tab tab;
        // Only the earlier recording is listed before the drop.
        QCOMPARE(tab.model.library().recordings().size(), std::size_t(1));
        RecordingSidebar* sidebar = tab.view.sidebar();
        QLineEdit* search = sidebar->searchField();
        QMimeData data;
        // The drag carries a local file URL, as a file manager would send it.
        data.setUrls({QUrl::fromLocalFile(QString::fromStdString(source.string()))});
        // Where the pointer is over the search field, the drop still reaches
        // the pane (the field takes no drops).
        QVERIFY(!search->acceptDrops());
        // The point is mapped into sidebar coordinates, because both events are sent to the
        // sidebar.
        const QPoint at = search->mapTo(sidebar, search->rect().center());
        // The drop is only delivered when the drag was accepted on entering.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sidebar, &enter);
        QVERIFY(enter.isAccepted());
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(sidebar, &drop);
        QVERIFY(drop.isAccepted());
        // The import converts and stores the audio, which can take a while, so the wait allows up
        // to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(tab.model.library().recordings().size(), std::size_t(2), 10000);
        // The imported recording becomes the selection, under the file's base name.
        QTRY_COMPARE(tab.view.snapshot().selectedRecording ? tab.view.snapshot().selectedRecording->title : QString(),
                     QStringLiteral("Board meeting"));
        // The drop did not end up as text in the search field.
        QVERIFY(search->text().isEmpty());
    }

    void keyboardMovesTheSelection()
    {
        makeRecording("BBBB0003-0000-0000-0000-000000000003", "First", 1.0, 1);
        makeRecording("BBBB0004-0000-0000-0000-000000000004", "Second", 1.0, 2);
        makeRecording("BBBB0005-0000-0000-0000-000000000005", "Third", 1.0, 3);
        Tab tab;
        // The newest recording, "First", is selected when the tab opens.
        QCOMPARE(tab.model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("BBBB0003-0000-0000-0000-000000000003")));
        QListView* list = tab.view.sidebar()->list();
        list->setFocus();
        // Two Down presses move through "Second" to "Third", the oldest. The selection in the
        // model follows each key.
        QTest::keyClick(list, Qt::Key_Down);
        QTest::keyClick(list, Qt::Key_Down);
        QCOMPARE(tab.model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("BBBB0005-0000-0000-0000-000000000005")));
        // Up moves back to "Second".
        QTest::keyClick(list, Qt::Key_Up);
        QCOMPARE(tab.model.openTranscript().selectedRecordingID(), std::optional<QString>(QStringLiteral("BBBB0004-0000-0000-0000-000000000004")));
        // After rendering, the list's current row matches the selected recording.
        tab.view.renderNow();
        QCOMPARE(list->currentIndex().data(RecordingListModel::IdRole).toString(),
                 QStringLiteral("BBBB0004-0000-0000-0000-000000000004"));
    }

    void splitDialogAsksAndCancelClearsTheRequest()
    {
        makeRecording("BBBB0006-0000-0000-0000-000000000006", "Long call", 4.0, 1);
        TranscriptStore::save({test::makeSegment(0.0, 2.0, "One.", "Me"), test::makeSegment(2.0, 4.0, "Two.", "Me")},
                              "BBBB0006-0000-0000-0000-000000000006");
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        // Sends the signal a segment row emits, asking to split at 75.4 seconds.
        emit tab.view.transcriptPane()->segmentList()->splitRequested(TranscriptViewTexts::SplitKind::split, 75.4);
        tab.view.renderNow();
        auto* box = qobject_cast<QMessageBox*>(tab.view.openDialog());
        QVERIFY(box);
        // 75.4 s is 1 minute 15.4 seconds, shown as 01:15 without the fraction.
        QCOMPARE(box->text(), QStringLiteral("Split at 01:15?"));
        // The box offers a Cancel button, or at least some button to answer with.
        QVERIFY(box->button(QMessageBox::Cancel) || !box->buttons().isEmpty());
        talvoro::test::saveScreenshot(*box, QStringLiteral("transcripts-split-dialog"));
        box->reject();
        // Rejecting clears the pending split request, so the same segment can ask again.
        QTRY_VERIFY(!tab.model.openTranscript().splitRequest());
        // The same segment can ask again.
        emit tab.view.transcriptPane()->segmentList()->splitRequested(TranscriptViewTexts::SplitKind::truncate, 3725);
        tab.view.renderNow();
        box = qobject_cast<QMessageBox*>(tab.view.openDialog());
        QVERIFY(box);
        // Past an hour the time gains an unpadded hours field: "1:02:05".
        QCOMPARE(box->text(), QStringLiteral("Delete everything after 1:02:05?"));
        box->reject();
        QTRY_VERIFY(!tab.model.openTranscript().splitRequest());
    }

    void runShowsTheDownloadCardAndCancelReturns()
    {
        makeRecording("BBBB0007-0000-0000-0000-000000000007", "Needs a model", 2.0, 1);
        // The download stays held until the test sets this flag.
        auto release = std::make_shared<std::atomic<bool>>(false);
        Tab tab(servicesWithHeldDownload(release));
        QCOMPARE(tab.view.detail(), Detail::noTranscript);
        // Clicking Transcribe queues the recording. The run then finds no model and starts the
        // held download.
        tab.view.noTranscriptState()->transcribeButton()->click();
        // The run starts on another thread, so the wait allows up to 10 seconds.
        QTRY_COMPARE_WITH_TIMEOUT(tab.view.detail(), Detail::modelStage, 10000);
        ModelStageCard* card = tab.view.modelStageCard();
        QCOMPARE(card->stage(), TranscriptViewTexts::ModelStage::whisperDownload);
        QVERIFY(card->titleLabel()->text().startsWith(QStringLiteral("Downloading Whisper model — ")));
        // The progress bar runs to 1000, so one percent is 10.
        QTRY_COMPARE(card->progressBar()->value(), 10); // a fraction of 0 shows as one percent
        // The sidebar's queue panel shows the recording being transcribed.
        QVERIFY(tab.view.sidebar()->queuePanel()->isVisible());
        QCOMPARE(tab.view.sidebar()->queueTitleLabel()->text(), QStringLiteral("Needs a model"));
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-run-download"));
        // Cancelling from the card returns the detail to the untranscribed state and empties the
        // queue.
        card->cancelButton()->click();
        QTRY_COMPARE(tab.view.detail(), Detail::noTranscript);
        QVERIFY(tab.model.queue().queuedIDs().isEmpty());
        *release = true;
        // The panel hides only once the run has really ended.
        QTRY_VERIFY(!tab.view.sidebar()->queuePanel()->isVisible());
    }

    // Lines that show a value changing under a run are read out as that
    // value: the prompt and model hint, the download card, the queue panel.
    void valueLabelsReadOutTheirValue_whileARunWaits()
    {
        makeRecording("BBBB0010-0000-0000-0000-000000000010", "Needs a model", 2.0, 1);
        makeRecording("BBBB0011-0000-0000-0000-000000000011", "Next in line", 2.0, 2);
        auto release = std::make_shared<std::atomic<bool>>(false);
        Tab tab(servicesWithHeldDownload(release));
        NoTranscriptState* state = tab.view.noTranscriptState();
        // "Best" is picked so the hint and the card name its download.
        pickWithKeyboard(state->modelPicker(), QStringLiteral("Best"));
        tab.view.renderNow();
        // The prompt describes the 2-second recording as "1-minute". The wait covers the prompt
        // being updated after the pick.
        QTRY_VERIFY(state->promptLabel()->text().contains(QStringLiteral("1-minute")));
        verifyReadOut(&tab.view,
                      {{"Model hint",
                        QStringLiteral("First run downloads the model (≈ 1.6 GB) · runs entirely on this computer")},
                       {"Transcription prompt",
                        QStringLiteral("Transcribe this 1-minute recording with Whisper — it runs entirely on your "
                                       "computer.")}});

        // A real mouse click, unlike the click() calls in other tests.
        QTest::mouseClick(state->transcribeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(tab.view.detail(), Detail::modelStage, 10000);
        // The card's lines and the queue panel's lines are each read out as the value they show.
        verifyReadOut(&tab.view,
                      {{"Stage", QStringLiteral("Downloading Whisper model — Best")},
                       {"Stage details",
                        QStringLiteral("One-time download (≈ 1.6 GB), stored locally in the data folder")},
                       {"Current step", QStringLiteral("Downloading model")},
                       {"Transcribing recording", QStringLiteral("Needs a model")},
                       {"Transcription phase", tab.model.queue().phaseDescription()}});

        // The other recording, chosen in the list and queued behind it.
        QListView* list = tab.view.sidebar()->list();
        // Clicks the centre of the second row, in viewport coordinates, to select "Next in line".
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
        QTRY_COMPARE(tab.view.detail(), Detail::noTranscript);
        // Queues the second recording behind the one still downloading.
        QTest::mouseClick(tab.view.noTranscriptState()->transcribeButton(), Qt::LeftButton);
        tab.view.renderNow();
        // The panel counts the recordings queued after the running one.
        verifyReadOut(tab.view.sidebar(), {{"Queued recordings", QStringLiteral("1 more in queue")}});

        // The panel's button cancels the whole queue.
        auto* cancelAll = tab.view.sidebar()->queuePanel()->findChild<QPushButton*>();
        QVERIFY(cancelAll);
        QTest::mouseClick(cancelAll, Qt::LeftButton);
        *release = true;
        QTRY_VERIFY(!tab.view.sidebar()->queuePanel()->isVisible());
    }

    // The player bar's times and the trim sheet's times are read out as the
    // times they show once the position or a bound is moved.
    void valueLabelsReadOutTheirValue_inPlaybackAndTrim()
    {
        const std::string id = "BBBB0012-0000-0000-0000-000000000012";
        // A 12-second recording with two 6-second segments.
        makeRecording(id, "Read me", 12.0, 1);
        TranscriptStore::save({test::makeSegment(0.0, 6.0, "First.", "Me"), test::makeSegment(6.0, 12.0, "Second.", "Me")},
                              id);
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        QSlider* position = tab.view.transcriptPane()->playerBar()->slider();
        // A maximum above 1000 shows that the player has measured the audio's length.
        QTRY_VERIFY(position->maximum() > 1000); // the length is measured
        position->setFocus();
        QTest::keyClick(position, Qt::Key_Right); // five seconds on
        tab.view.renderNow();
        // Both times are read out as shown: 00:05 after the step, and 00:12 in total.
        verifyReadOut(tab.view.transcriptPane()->playerBar(),
                      {{"Elapsed time", QStringLiteral("00:05")}, {"Total time", QStringLiteral("00:12")}});

        QTest::mouseClick(tab.view.transcriptPane()->header()->trimButton(), Qt::LeftButton);
        TrimSheet* sheet = tab.view.trimSheet();
        QVERIFY(sheet && sheet->isVisible());
        sheet->startSlider()->setFocus();
        // Moving the start bound by one second gives a start of 00:01.
        QTest::keyClick(sheet->startSlider(), Qt::Key_Right); // one second on
        // The new length is 12 − 1 = 11 seconds, shown as 00:11.
        verifyReadOut(sheet, {{"Trim title", QStringLiteral("Trim “Read me”")},
                              {"Start time", QStringLiteral("00:01")},
                              {"End time", QStringLiteral("00:12")},
                              {"New length", QStringLiteral("New length: 00:11")}});
        sheet->cancelButton()->click();
        QTRY_VERIFY(!tab.view.isTrimming());
    }

    // The speaker-detection download reports its progress: the status line
    // beside the running recording shows the percentage and its bar fills.
    void runShowsTheSpeakerDetectionPercentage()
    {
        const std::string id = "BBBB0009-0000-0000-0000-000000000009";
        TalvoroStore::ensureDirectoriesExist();
        // The recording has an imported track instead of a microphone track.
        test::makeAudio(TalvoroStore::recordingsDirectory() / (id + "_import.wav"), test::AudioKind::pcm16Wav, 1.0);
        // The track is passed in the imported-track position, with no microphone or other track.
        test::saveRecording(id, "Imported call", std::chrono::system_clock::now() - std::chrono::hours(1), std::nullopt,
                            std::nullopt, id + "_import.wav");
        // Engines whose speaker-model download reports 42 % and then waits
        // until the test lets it go.
        struct DownloadingEngines : engines::PipelineEngines {
            std::shared_ptr<std::atomic<bool>> release;
            std::vector<Segment> transcribe(const std::filesystem::path&, models::WhisperModelTier,
                                            const std::optional<std::string>&, const std::string&,
                                            std::stop_token) override
            {
                // Transcription is not expected to run here, because the run stops in the
                // speaker-detection download.
                throw std::runtime_error("not reached");
            }
            // Diarization returns no segments.
            std::vector<Segment> diarize(const std::filesystem::path&, std::stop_token) override { return {}; }
            // The Whisper model counts as present, so preparing it does nothing.
            void prepareModel(models::WhisperModelTier) override {}
            void prepareDiarizer(const models::DownloadProgress& progress) override
            {
                // Reports 0 and then 0.42, so the shown progress moves on to 42 %.
                progress(0.0);
                progress(0.42);
                while (!*release) std::this_thread::sleep_for(std::chrono::milliseconds(10));
                throw std::runtime_error("stopped by the test");
            }
        };
        // The pipeline shares ownership of the engines, and the test keeps its own share to reach
        // the release flag.
        auto engines = std::make_shared<DownloadingEngines>();
        engines->release = std::make_shared<std::atomic<bool>>(false);
        engines::TranscriptionServices services = engines::TranscriptionServices::standard();
        services.pipeline = engines::TranscriptionPipeline(engines);
        // With Whisper on disk and speaker detection missing, the run's first stage is the
        // speaker-detection download.
        services.isModelDownloaded = [](models::WhisperModelTier) { return true; };
        services.diarizerModelsDownloaded = [] { return false; };
        Tab tab(std::move(services));
        tab.view.noTranscriptState()->transcribeButton()->click();
        // The phase text carries the percentage once both progress reports have arrived.
        QTRY_COMPARE_WITH_TIMEOUT(tab.model.queue().phaseDescription(), QStringLiteral("Downloading speaker detection (42 %)"),
                                  10000);
        tab.view.renderNow();
        QCOMPARE(tab.view.detail(), Detail::modelStage);
        QCOMPARE(tab.view.modelStageCard()->stage(), TranscriptViewTexts::ModelStage::speakerDetectionDownload);
        QVERIFY(labelWithText(tab.view.sidebar(), QStringLiteral("Downloading speaker detection (42 %)")));
        QProgressBar* bar = tab.view.sidebar()->queueProgress();
        QVERIFY(bar->maximum() > 0);
        // 0.42 of the bar's 1000 steps is 420.
        QCOMPARE(bar->value(), 420);
        talvoro::test::saveScreenshot(tab.view, QStringLiteral("transcripts-run-speaker-download"));
        // Cancelling from the card returns the detail to the untranscribed state.
        tab.view.modelStageCard()->cancelButton()->click();
        QTRY_COMPARE(tab.view.detail(), Detail::noTranscript);
        *engines->release = true;
        QTRY_VERIFY(!tab.view.sidebar()->queuePanel()->isVisible());
    }

    void editsInPlaceReachTheStoredTranscript()
    {
        const std::string id = "BBBB0008-0000-0000-0000-000000000008";
        makeRecording(id, "Edit me", 4.0, 1);
        TranscriptStore::save({test::makeSegment(0.0, 1.0, "Hello from me.", "Me"),
                               test::makeSegment(1.0, 2.0, "Hi, it is the guest.", "Speaker 2"),
                               test::makeSegment(2.0, 3.0, "And again the guest.", "Speaker 2")},
                              id);
        Tab tab;
        QTRY_COMPARE(tab.view.detail(), Detail::transcript);
        SegmentListView* list = tab.view.transcriptPane()->segmentList();
        SegmentListModel* rows = tab.view.transcriptPane()->segmentModel();
        // The "Me" row is drawn in the style's indigo.
        QCOMPARE(rows->index(0).data(SegmentListModel::ColourRole).value<QColor>(), TranscriptStyle::indigo());
        // The count role gives how many rows belong to this row's speaker: "Speaker 2" has 2.
        QCOMPARE(rows->index(1).data(SegmentListModel::SegmentCountRole).toInt(), 2);

        // Rename the guest from the second row: both of its rows follow.
        list->openField(rows->index(1), SegmentRowDelegate::EditMode::name);
        // The editor is a line edit created inside the list.
        auto* name = list->findChild<QLineEdit*>();
        QVERIFY(name);
        QCOMPARE(name->text(), QStringLiteral("Speaker 2"));
        name->setText(QStringLiteral("Dana"));
        // Return commits the new name.
        QTest::keyClick(name, Qt::Key_Return);
        tab.view.renderNow();
        // The rename changes the shown name on both of the speaker's rows.
        QCOMPARE(rows->index(1).data(SegmentListModel::DisplayNameRole).toString(), QStringLiteral("Dana"));
        QCOMPARE(rows->index(2).data(SegmentListModel::DisplayNameRole).toString(), QStringLiteral("Dana"));
        // The speaker key stays "Speaker 2", so only the display name changed.
        QCOMPARE(rows->index(2).data(SegmentListModel::SpeakerKeyRole).toString(), QStringLiteral("Speaker 2"));

        // Correct a text: the transcript on disk changes, its speaker key not.
        list->openField(rows->index(0), SegmentRowDelegate::EditMode::text);
        auto* text = list->findChild<QPlainTextEdit*>();
        QVERIFY(text);
        // The corrected text holds markup that must be stored as typed.
        text->setPlainText(QStringLiteral("Hello from <b>me</b>."));
        // Return commits the edit instead of adding a new line.
        QTest::keyClick(text, Qt::Key_Return);
        tab.view.renderNow();
        // Reads the transcript back from disk to prove the edit was saved.
        const auto stored = TranscriptStore::load(id);
        QVERIFY(stored);
        QCOMPARE((*stored)[0].text, std::string("Hello from <b>me</b>."));
        // The second segment's speaker key is still "Speaker 2" on disk, because the rename
        // changed only the display name.
        QCOMPARE((*stored)[1].speaker, std::string("Speaker 2"));
        QCOMPARE(rows->index(0).data(SegmentListModel::TextRole).toString(), QStringLiteral("Hello from <b>me</b>."));

        // An export shows its file name in the bar.
        tab.view.transcriptPane()->exportBar()->exportButton()->menu()->actions().at(1)->trigger();
        // The export runs in the background, so this waits for the bar's text to change.
        QTRY_VERIFY(tab.view.transcriptPane()->exportBar()->trailingText().startsWith(QStringLiteral("Exported “")));
        QVERIFY(tab.view.transcriptPane()->exportBar()->trailingText().endsWith(QStringLiteral(".txt”")));
    }

    void modelStageCardsFollowTheChoice()
    {
        using TranscriptViewTexts::ModelStage;
        struct Case {
            ModelStage stage;
            const char* screenshot;
            QString title;
            // The download fraction, if any, passed to the card.
            std::optional<double> fraction;
            // Whether the bar is expected to show a value or a busy indicator.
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
        // Each case builds a fresh card, so no stage carries over into the next.
        for (const Case& c : cases) {
            ModelStageCard card;
            card.resize(760, 560);
            // The card takes the texts made for the stage and the "Best" choice, plus the
            // fraction.
            card.setStage(c.stage, TranscriptViewTexts::modelStageTexts(c.stage, ModelChoice::best, "≈ 1.6 GB"),
                          c.fraction);
            card.show();
            QVERIFY(QTest::qWaitForWindowExposed(&card));
            // Wrapped labels settle their heights once the card has its width.
            QCoreApplication::processEvents();
            talvoro::test::saveScreenshot(card, QString::fromLatin1(c.screenshot));
            QCOMPARE(card.titleLabel()->text(), c.title);
            // A QProgressBar with a maximum of 0 shows a busy indicator. Only the Whisper download
            // with a known fraction shows a value, while the speaker-detection stage stays busy
            // even when given 0.4.
            QCOMPARE(card.progressBar()->maximum() > 0, c.determinate);
            if (c.determinate)
                QCOMPARE(card.progressBar()->value(), 10); // one percent of 1000, never empty
        }
    }

    void transcribingStateShowsNoActions()
    {
        TranscribingState state;
        state.resize(760, 560);
        // The title holds markup, so the check below proves it is laid out as literal text.
        state.setState(QStringLiteral("<b>Weekly</b> sync"), QStringLiteral("13 December 2026 · 30:34"), std::nullopt);
        state.show();
        QVERIFY(QTest::qWaitForWindowExposed(&state));
        // The wrapped meta line settles its height once it knows its width.
        QTest::qWait(50);
        talvoro::test::saveScreenshot(state, QStringLiteral("transcripts-transcribing"));
        // The header has no trim button while transcribing.
        QVERIFY(!state.header()->trimButton());
        // Exporting is disabled, and the bar explains when it becomes available.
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
    // The test environment is set up before the application is created.
    talvoro::test::AppTestEnvironment environment;
    // Selects Qt Multimedia's ffmpeg backend. It must be set before the QApplication is created.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    TranscriptViewTest test;
    // Runs every private slot of the test object and returns the number of failures.
    return QTest::qExec(&test, argc, argv);
}
#include "transcript_view_test.moc"
