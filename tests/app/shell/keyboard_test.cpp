// Every action of the main window, its menus and dialogs, and the settings
// window, by keyboard alone: real key presses (through the window system's
// path into the toolkit), read back as a screen reader reads the focus.
// Tab and Shift+Tab come round on every screen and dialog, every stop has a
// name, the toolbar opens with F10, row menus with Shift+F10, the tabs
// switch with Ctrl+Tab and Ctrl+Page Down/Up, and Escape closes Settings.
#include "AppTestEnvironment.h"
#include "KeyboardWalk.h"
#include "RecordingFixtures.h"

#include "app/common/AppState.h"
#include "app/common/KeyboardMenus.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/settings/GeneralPane.h"
#include "app/settings/ShortcutRecorder.h"
#include "app/settings/SettingsView.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TalvoroApplication.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/OpenTranscript.h"
#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/TranscriptLibrary.h"
#include "app/transcripts/TranscriptModels.h"
#include "app/transcripts/TranscriptPane.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "app/transcripts/TrimSheet.h"
#include "core/Defaults.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QFileDialog>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace talvoro;
using talvoro::test::press;
using talvoro::test::tabTo;

namespace {

// These are fixed identifiers for the three recordings. Checks on the selection, the queue and the
// signals compare against them, and only firstID gets a transcript.
const QString firstID = QStringLiteral("CCCC0001-0000-0000-0000-000000000001");
const QString secondID = QStringLiteral("CCCC0002-0000-0000-0000-000000000002");
const QString thirdID = QStringLiteral("CCCC0003-0000-0000-0000-000000000003");

// Creates the store folders if needed, writes six seconds of 16-bit PCM WAV audio into the
// recordings folder, and saves a recording dated hoursAgo hours before now that points at that
// file.
void makeRecording(const QString& id, const std::string& title, int hoursAgo)
{
    TalvoroStore::ensureDirectoriesExist();
    // The same file name is passed to saveRecording, so the saved recording refers to the audio
    // written on the next line.
    const std::string track = id.toStdString() + "_mic.wav";
    test::makeAudio(TalvoroStore::recordingsDirectory() / track, test::AudioKind::pcm16Wav, 6.0);
    test::saveRecording(id.toStdString(), title, std::chrono::system_clock::now() - std::chrono::hours(hoursAgo),
                        track);
}

// Three recordings, the newest with a transcript of three segments.
void makeLibrary()
{
    // The ages of 1, 2 and 3 hours put the rows in the order Planning, Review, Standup. The tests
    // rely on this: the list opens on firstID, and Down moves to secondID and then to thirdID.
    makeRecording(firstID, "Planning", 1);
    makeRecording(secondID, "Review", 2);
    makeRecording(thirdID, "Standup", 3);
    // Three segments, 0–2 s, 2–4 s and 4–6 s, fill the six seconds of audio. The second one, by
    // Speaker 1, starts at 2.0 s, which gives "Split at 00:02?" and the speaker rename later on.
    TranscriptStore::save({test::makeSegment(0.0, 2.0, "Good morning.", "Me"),
                           test::makeSegment(2.0, 4.0, "Morning, shall we start?", "Speaker 1"),
                           test::makeSegment(4.0, 6.0, "Yes, the budget first.", "Me")},
                          firstID.toStdString());
}

// A Whisper model that is never there; its download waits until the test
// ends, so a queued run stays queued.
engines::TranscriptionServices heldServices(std::shared_ptr<std::atomic<bool>> release)
{
    // The standard services are kept except for three hooks, so only model availability and
    // download behave differently.
    auto services = engines::TranscriptionServices::standard();
    // No model ever counts as downloaded, so every transcription has to start with a download.
    services.isModelDownloaded = [](models::WhisperModelTier) { return false; };
    // The download waits, checking the flag every 10 ms, until release is set. It then throws, so
    // a held run ends in failure and never in a transcript.
    services.downloadModel = [release](models::WhisperModelTier, const models::DownloadProgress&) {
        while (!*release)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        throw std::runtime_error("stopped by the test");
    };
    // The diarizer counts as present, so the Whisper download is the only step that holds a run.
    services.diarizerModelsDownloaded = [] { return true; };
    return services;
}

// The main window on its own models, shown and active.
struct Window {
    // The download lambda captures its own copy of this pointer, so the flag stays alive as long
    // as that lambda does, even after the Window is gone.
    std::shared_ptr<std::atomic<bool>> release = std::make_shared<std::atomic<bool>>(false);
    // Members are built in declaration order: release comes before transcripts, which needs it,
    // and all three models come before window, which takes them by reference.
    AppState appState;
    RecordingViewModel recording;
    TranscriptModels transcripts{heldServices(release)};
    MainWindow window{appState, recording, transcripts};

    Window()
    {
        window.show();
        window.activateWindow();
        // qFail records the failure and the constructor carries on, because a constructor cannot
        // return from the test function.
        if (!QTest::qWaitForWindowActive(&window)) QTest::qFail("the main window did not become active", __FILE__, __LINE__);
        // Waits until the library has listed the recordings, so every test starts by seeing the
        // recordings made beforehand.
        QTRY_VERIFY(!transcripts.library().isListingRecordings());
    }
    // Any queued run is cancelled first, then the held download is released so that it throws and
    // finishes while the models still exist.
    ~Window()
    {
        transcripts.queue().cancelTranscription();
        *release = true;
    }
    // qobject_cast returns null while the transcripts view is missing or of another type;
    // showTranscripts waits until it is not null.
    TranscriptView* transcriptView() { return qobject_cast<TranscriptView*>(window.transcriptsView()); }
    // The tab is switched through the app state rather than by keys. The method then waits for the
    // view to be visible and for listing to finish, and renderNow applies any pending redraw so
    // widget queries see the current state.
    void showTranscripts()
    {
        appState.setTab(AppTab::transcripts);
        QTRY_VERIFY(transcriptView() && transcriptView()->isVisible());
        QTRY_VERIFY(!transcripts.library().isListingRecordings());
        transcriptView()->renderNow();
    }
};

// An open menu is the active popup; with no menu open this returns null.
QMenu* openMenu() { return qobject_cast<QMenu*>(QApplication::activePopupWidget()); }

// The names a screen reader gives the menu's entries and headings, plain
// separators left out.
QStringList spokenItems(QMenu* menu)
{
    // Each accessible child of the menu is kept unless it is a separator without a name. Named
    // separators are section headings, such as "Model" and "Language" in Transcription Options, so
    // headings stay in the list and plain lines drop out.
    QStringList names;
    QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(menu);
    for (int i = 0; spoken && i < spoken->childCount(); ++i) {
        QAccessibleInterface* item = spoken->child(i);
        const QString name = item->text(QAccessible::Name);
        if (item->role() != QAccessible::Separator || !name.isEmpty()) names << name;
    }
    return names;
}

// Returns the text of the highlighted entry, or an empty string when there is no menu or no entry
// is highlighted.
QString activeText(QMenu* menu) { return menu && menu->activeAction() ? menu->activeAction()->text() : QString(); }

// Returns the modal dialog if there is one; otherwise the active window, which covers dialogs that
// are not modal.
QWidget* activeDialog()
{
    QWidget* modal = QApplication::activeModalWidget();
    return modal ? modal : QApplication::activeWindow();
}

// A dialog has closed: the window manager activates the window it belonged
// to (the offscreen platform has none to do it), and the keyboard is back
// where it was before the dialog.
void backTo(QWidget* window, QWidget* focus)
{
    // The first step waits for the dialog to close. The window is then activated and must become
    // active, and only after that is the focus compared.
    QTRY_VERIFY(!QApplication::activeModalWidget());
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window));
    QCOMPARE(QApplication::focusWidget(), focus);
}

// A failed QVERIFY inside backTo returns only from backTo. This macro also returns from the
// calling test; the do/while makes it a single statement after an if.
#define BACK_TO(window, focus)                                                                                         \
    do {                                                                                                               \
        backTo(window, focus);                                                                                         \
        if (QTest::currentTestFailed()) return;                                                                        \
    } while (false)


} // namespace

class KeyboardTest : public QObject {
    Q_OBJECT
private slots:
    // Runs after every test function. The short wait lets events that are still queued run; then
    // the whole store folder and the defaultModelKey setting are removed, so the next test starts
    // without recordings and without a stored value there.
    void cleanup()
    {
        QTest::qWait(50);
        std::error_code ignored;
        std::filesystem::remove_all(TalvoroStore::appSupportDirectory(), ignored);
        Defaults::remove(defaultModelKey);
    }

    void recordTabStartsOnItsMainActionAndComesRound()
    {
        Window w;
        // This test expects no sound server to be reachable; the failure message checked below
        // depends on that.
        QTRY_VERIFY(!w.recording.soundServerReachable());
        // The window opens with the keyboard on the record button.
        QCOMPARE(QApplication::focusWidget(), w.window.recordingView()->recordButton());
        QCOMPARE(test::focusStop().name, QStringLiteral("Start recording"));
        // The helper records a failure but cannot end this function, so the test checks
        // currentTestFailed and returns by itself.
        const test::TabCycle cycle = talvoro::test::verifyKeyboardCycle(&w.window, QStringLiteral("Record tab"));
        if (QTest::currentTestFailed()) return;
        QVERIFY2(cycle.reaches(w.window.settingsButton()), qPrintable(cycle.describe()));
        test::saveScreenshot(w.window, QStringLiteral("keyboard-record"));

        // Space presses it; without a sound server the start fails with a
        // message whose Dismiss the keyboard reaches before the title.
        press(&w.window, Qt::Key_Space);
        // Pressing start without a sound server leads to a message, which can take up to ten
        // seconds to appear.
        QTRY_VERIFY_WITH_TIMEOUT(!w.recording.messages().empty(), 10000);
        TALVORO_VERIFY_CYCLE(&w.window, QStringLiteral("Record tab with a message"));
        QLineEdit* title = w.window.recordingView()->titleField();
        QVERIFY(tabTo(&w.window, title));
        // Shift+Tab from the title field lands on Dismiss, so the banner's button comes directly
        // before the title in the tab order.
        press(&w.window, Qt::Key_Backtab, Qt::ShiftModifier);
        QCOMPARE(test::focusStop().name, QStringLiteral("Dismiss"));
        test::saveScreenshot(w.window, QStringLiteral("keyboard-record-message"));
        press(&w.window, Qt::Key_Space);
        QTRY_VERIFY(w.recording.messages().empty());
        // The focus did not fall out of the window with the banner.
        QVERIFY(QApplication::focusWidget() && w.window.isAncestorOf(QApplication::focusWidget()));
    }

    void transcriptsTabComesRoundInEachState()
    {
        makeLibrary();
        Window w;
        w.showTranscripts();
        TranscriptView* view = w.transcriptView();
        // The keyboard follows into the tab, on the recording list.
        QCOMPARE(QApplication::focusWidget(), view->sidebar()->list());
        // The first recording has a transcript, so opening on it shows the transcript detail.
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);
        const test::TabCycle cycle = talvoro::test::verifyKeyboardCycle(&w.window, QStringLiteral("transcript shown"));
        if (QTest::currentTestFailed()) return;
        // Both toolbar buttons must be in the Tab cycle on this tab.
        for (QWidget* toolbar : {static_cast<QWidget*>(w.window.optionsButton()), static_cast<QWidget*>(w.window.settingsButton())})
            QVERIFY2(cycle.reaches(toolbar), qPrintable(cycle.describe()));
        test::saveScreenshot(w.window, QStringLiteral("keyboard-transcripts"));

        // An untranscribed recording, chosen with the arrows.
        press(&w.window, Qt::Key_Down);
        QTRY_COMPARE(w.transcripts.openTranscript().selectedRecordingID(), std::optional<QString>(secondID));
        // renderNow applies the new selection before the wait for the noTranscript detail.
        view->renderNow();
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        TALVORO_VERIFY_CYCLE(&w.window, QStringLiteral("no transcript"));

        // A search that matches nothing leaves an empty list, still named.
        view->sidebar()->searchField()->setFocus();
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("zzz"));
        view->renderNow();
        TALVORO_VERIFY_CYCLE(&w.window, QStringLiteral("search without a match"));
    }

    void emptyLibraryComesRound()
    {
        Window w;
        w.showTranscripts();
        // No recordings were made and cleanup removed the store, so the view shows the
        // noRecordings state.
        QTRY_COMPARE(w.transcriptView()->detail(), TranscriptView::Detail::noRecordings);
        TALVORO_VERIFY_CYCLE(&w.window, QStringLiteral("no recordings"));
    }

    void f10OpensTheToolbarMenu()
    {
        makeLibrary();
        Window w;
        // On the Record tab the toolbar holds no menu: F10 goes to the tabs,
        // and the arrows switch them.
        press(&w.window, Qt::Key_F10);
        // The view switcher tab bar is looked up by its object name; F10 gives it the focus
        // directly.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(w.window.findChild<QTabBar*>(QStringLiteral("viewSwitcher"))));
        press(&w.window, Qt::Key_Right);
        QTRY_COMPARE(w.appState.tab(), AppTab::transcripts);
        w.showTranscripts();

        // On the Transcripts tab it opens Transcription Options on its first
        // entry; the arrows move and Return chooses.
        press(&w.window, Qt::Key_F10);
        QMenu* menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(menu, w.window.optionsMenu());
        // The menu opens on Fast, the first entry that can be chosen; the "Model" heading before
        // it cannot be highlighted.
        QCOMPARE(activeText(menu), QStringLiteral("Fast"));
        QCOMPARE(spokenItems(menu), (QStringList{QStringLiteral("Model"), QStringLiteral("Fast"), QStringLiteral("Balanced"),
                                                 QStringLiteral("Best"), QStringLiteral("Language"), QStringLiteral("Auto"),
                                                 QStringLiteral("Deutsch"), QStringLiteral("English"),
                                                 QStringLiteral("Transcribe All Untranscribed (2)")}));
        test::saveScreenshot(*menu, QStringLiteral("keyboard-options-menu"));
        // One Down moves the highlight from Fast to Balanced.
        press(&w.window, Qt::Key_Down);
        QCOMPARE(activeText(menu), QStringLiteral("Balanced"));
        press(&w.window, Qt::Key_Return);
        QTRY_VERIFY(!openMenu());
        QCOMPARE(w.transcripts.queue().modelChoice(), ModelChoice::balanced);

        // Up from the first entry wraps round to the batch command.
        QSignalSpy enqueued(&w.transcripts.queue(), &TranscriptionQueue::enqueued);
        press(&w.window, Qt::Key_F10);
        QTRY_VERIFY(openMenu());
        // Up from the first entry wraps round to the last one.
        press(&w.window, Qt::Key_Up);
        QCOMPARE(activeText(openMenu()), QStringLiteral("Transcribe All Untranscribed (2)"));
        press(&w.window, Qt::Key_Return);
        // One enqueued signal for each untranscribed recording: 2.
        QTRY_COMPARE(enqueued.count(), 2);

        // Escape closes it and changes nothing.
        press(&w.window, Qt::Key_F10);
        QTRY_VERIFY(openMenu());
        press(&w.window, Qt::Key_Down);
        // Escape after a Down only moved the highlight, so the model stays Balanced from before.
        press(&w.window, Qt::Key_Escape);
        QTRY_VERIFY(!openMenu());
        QCOMPARE(w.transcripts.queue().modelChoice(), ModelChoice::balanced);
    }

    void spaceOnTheOptionsButtonOpensItsMenu()
    {
        makeLibrary();
        Window w;
        w.showTranscripts();
        QVERIFY(tabTo(&w.window, w.window.optionsButton()));
        // The button's menu runs until it closes: look, choose, and leave.
        QString seen;
        // Space on a push button with a menu runs that menu in a nested event loop, so the press
        // does not return until the menu closes. The zero-delay timer fires inside that loop to
        // read the title and send keys; a failed QTRY_VERIFY there returns only from the lambda.
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(openMenu());
            seen = openMenu()->title();
            press(&w.window, Qt::Key_Down);
            press(&w.window, Qt::Key_Down);
            press(&w.window, Qt::Key_Down);
            // Three Downs and Return must choose Best, as checked after the menu closes.
            press(&w.window, Qt::Key_Return);
        });
        press(&w.window, Qt::Key_Space);
        QTRY_VERIFY(!openMenu());
        QCOMPARE(seen, QStringLiteral("Transcription Options"));
        QCOMPARE(w.transcripts.queue().modelChoice(), ModelChoice::best);
    }

    // The key and modifiers are stored as int columns and turned back into Qt types when fetched.
    // The last row sends Ctrl+Tab while a line edit has the focus.
    void tabKeysSwitchScreens_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("fromText");
        QTest::newRow("Ctrl+Tab") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << false;
        // Qt reports Ctrl+Shift+Tab as Key_Backtab with Shift, so that is the key sent.
        QTest::newRow("Ctrl+Shift+Tab") << int(Qt::Key_Backtab) << int(Qt::ControlModifier | Qt::ShiftModifier) << false;
        QTest::newRow("Ctrl+Page Down") << int(Qt::Key_PageDown) << int(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+Page Up") << int(Qt::Key_PageUp) << int(Qt::ControlModifier) << false;
        QTest::newRow("Ctrl+Tab in a text field") << int(Qt::Key_Tab) << int(Qt::ControlModifier) << true;
    }

    void tabKeysSwitchScreens()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, fromText);
        makeLibrary();
        Window w;
        // Only the fromText row moves the focus into the title field before the key press.
        if (fromText) w.window.recordingView()->titleField()->setFocus();
        press(&w.window, key, Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(w.appState.tab(), AppTab::transcripts);
        w.showTranscripts();
        // On arrival the focus lands on the transcripts view's main control.
        QCOMPARE(QApplication::focusWidget(), w.transcriptView()->mainControl());
        // And back; two tabs, so either direction goes round to the other.
        press(&w.window, key, Qt::KeyboardModifiers(modifiers));
        QTRY_COMPARE(w.appState.tab(), AppTab::record);
        QCOMPARE(QApplication::focusWidget(), w.window.recordingView()->mainControl());
    }

    void recordingRowMenuOpensWithShiftF10()
    {
        makeLibrary();
        Window w;
        w.showTranscripts();
        TranscriptView* view = w.transcriptView();
        QListView* list = view->sidebar()->list();
        QCOMPARE(QApplication::focusWidget(), list);
        // The list's accessible description has to mention Shift+F10, so a screen reader tells the
        // user the row menu exists.
        QVERIFY2(test::focusStop().description.contains(QStringLiteral("Shift+F10")), qPrintable(test::focusStop().description));

        // The transcribed row offers Delete Transcript; the next one, chosen
        // with the arrow, Transcribe. The menu is for the current row and
        // opens beside it, on its first entry.
        press(&w.window, Qt::Key_F10, Qt::ShiftModifier);
        QMenu* menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(spokenItems(menu), (QStringList{QStringLiteral("Rename…"), QStringLiteral("Delete Transcript"),
                                                 QStringLiteral("Delete Recording…")}));
        press(&w.window, Qt::Key_Escape);
        QTRY_VERIFY(!openMenu());
        // Escape closes the menu and puts the focus back on the list.
        QCOMPARE(QApplication::focusWidget(), list);
        press(&w.window, Qt::Key_Down);
        QTRY_COMPARE(w.transcripts.openTranscript().selectedRecordingID(), std::optional<QString>(secondID));
        view->renderNow();
        press(&w.window, Qt::Key_F10, Qt::ShiftModifier);
        menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(spokenItems(menu), (QStringList{QStringLiteral("Rename…"), QStringLiteral("Transcribe"),
                                                 QStringLiteral("Delete Recording…")}));
        QCOMPARE(activeText(menu), QStringLiteral("Rename…"));
        // The current row's rectangle is given in viewport coordinates; its top-left is mapped to
        // global coordinates to compare it with the menu's geometry.
        const QRect row(list->viewport()->mapToGlobal(list->visualRect(list->currentIndex()).topLeft()),
                        list->visualRect(list->currentIndex()).size());
        // The menu's top-left must fall inside the row or at most 40 px below it.
        QVERIFY2(row.adjusted(0, 0, 0, 40).contains(menu->geometry().topLeft()), "the menu opened away from the row");
        test::saveScreenshot(*menu, QStringLiteral("keyboard-recording-menu"));

        // Rename… with Return: the dialog comes round, takes a new title and
        // Return renames the row the menu was for.
        press(&w.window, Qt::Key_Return);
        // The rename is for secondID, the row the menu opened on.
        QTRY_VERIFY(view->renameCandidate());
        QCOMPARE(*view->renameCandidate(), secondID);
        QWidget* dialog = activeDialog();
        QVERIFY(dialog && dialog != &w.window);
        TALVORO_VERIFY_CYCLE(dialog, QStringLiteral("rename dialog"));
        QVERIFY(qobject_cast<QLineEdit*>(QApplication::focusWidget()));
        // Ctrl+A selects the current title so that the typed text replaces it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Quarterly review"));
        press(dialog, Qt::Key_Return);
        QTRY_VERIFY(!view->renameCandidate());
        // The new title has to reach the saved manifest, not just the list.
        QTRY_COMPARE(TalvoroStore::loadManifest(secondID.toStdString())->title, std::string("Quarterly review"));
        BACK_TO(&w.window, list);

        // Delete Recording… is the last entry, reached with Up; the
        // confirmation comes round and Escape deletes nothing.
        press(&w.window, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(openMenu());
        // Up from the first entry wraps to Delete Recording…, the last one.
        press(&w.window, Qt::Key_Up);
        QCOMPARE(activeText(openMenu()), QStringLiteral("Delete Recording…"));
        press(&w.window, Qt::Key_Return);
        QTRY_VERIFY(view->deleteCandidate());
        QCOMPARE(*view->deleteCandidate(), secondID);
        dialog = activeDialog();
        QVERIFY(qobject_cast<QMessageBox*>(dialog));
        TALVORO_VERIFY_CYCLE(dialog, QStringLiteral("delete confirmation"));
        // Escape on the confirmation cancels: the candidate is cleared and the manifest still
        // loads.
        press(dialog, Qt::Key_Escape);
        QTRY_VERIFY(!view->deleteCandidate());
        QVERIFY(TalvoroStore::loadManifest(secondID.toStdString()));
        BACK_TO(&w.window, list);

        // Transcribe from the menu queues that row.
        QSignalSpy enqueued(&w.transcripts.queue(), &TranscriptionQueue::enqueued);
        press(&w.window, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(openMenu());
        // One Down from Rename… reaches Transcribe, the second entry of an untranscribed row.
        press(&w.window, Qt::Key_Down);
        press(&w.window, Qt::Key_Return);
        QTRY_COMPARE(enqueued.count(), 1);
        // The signal's first argument is the queued recording's identifier.
        QCOMPARE(enqueued.first().first().toString(), secondID);
    }

    void segmentRowsByKeyboard()
    {
        makeLibrary();
        Window w;
        w.showTranscripts();
        TranscriptView* view = w.transcriptView();
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);
        SegmentListView* segments = view->transcriptPane()->segmentList();
        QVERIFY(tabTo(&w.window, segments));
        // Down moves to the second segment, whose name puts the speaker before the text.
        press(&w.window, Qt::Key_Down);
        // The row says which keys act on it.
        const test::FocusStop row = test::focusStop();
        QCOMPARE(row.name, QStringLiteral("Speaker 1: Morning, shall we start?"));
        QVERIFY2(row.description.contains(QStringLiteral("F2 renames the speaker")), qPrintable(row.description));
        test::saveScreenshot(w.window, QStringLiteral("keyboard-segment-current"));

        // Shift+F10: split or cut at this row's start.
        press(&w.window, Qt::Key_F10, Qt::ShiftModifier);
        QMenu* menu = openMenu();
        QVERIFY(menu);
        QCOMPARE(spokenItems(menu), (QStringList{QStringLiteral("Split Into Two Recordings Here…"),
                                                 QStringLiteral("Delete Everything From Here…")}));
        QCOMPARE(activeText(menu), QStringLiteral("Split Into Two Recordings Here…"));
        press(&w.window, Qt::Key_Return);
        view->renderNow();
        QTRY_VERIFY(qobject_cast<QMessageBox*>(view->openDialog()));
        auto* box = qobject_cast<QMessageBox*>(view->openDialog());
        // The second segment starts at 2.0 s, shown as minutes and seconds: 00:02.
        QCOMPARE(box->text(), QStringLiteral("Split at 00:02?"));
        // The box has to be the active dialog before the Tab walk, or the keys would go to the
        // main window.
        QTRY_COMPARE(activeDialog(), static_cast<QWidget*>(box));
        TALVORO_VERIFY_CYCLE(box, QStringLiteral("split confirmation"));
        press(box, Qt::Key_Escape);
        // Escape leaves no split request behind.
        QTRY_VERIFY(!w.transcripts.openTranscript().splitRequest());
        BACK_TO(&w.window, segments);

        // F2 opens the speaker's name field, named and with its hint; Return
        // renames the speaker everywhere.
        press(&w.window, Qt::Key_F2);
        auto* name = qobject_cast<QLineEdit*>(QApplication::focusWidget());
        QVERIFY(name);
        QCOMPARE(test::focusStop().name, QStringLiteral("Speaker name"));
        // The field's description names the speaker being renamed.
        QVERIFY(test::focusStop().description.contains(QStringLiteral("Speaker 1")));
        test::saveScreenshot(w.window, QStringLiteral("keyboard-speaker-name"));
        QTest::keyClick(name, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(name, QStringLiteral("Dana"));
        press(&w.window, Qt::Key_Return);
        // Row 1 shows the new name, and row 0 stays "Me", so only Speaker 1 is renamed.
        QTRY_COMPARE(segments->model()->index(1, 0).data(SegmentListModel::DisplayNameRole).toString(), QStringLiteral("Dana"));
        QCOMPARE(segments->model()->index(0, 0).data(SegmentListModel::DisplayNameRole).toString(), QStringLiteral("Me"));
        // After Return the focus goes back to the segment list.
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(segments));

        // Return opens the text field; Escape leaves the text as it was.
        press(&w.window, Qt::Key_Return);
        QVERIFY(qobject_cast<QPlainTextEdit*>(QApplication::focusWidget()));
        QCOMPARE(test::focusStop().name, QStringLiteral("Segment text"));
        QTest::keyClicks(QApplication::focusWidget(), QStringLiteral(" Indeed."));
        press(&w.window, Qt::Key_Escape);
        QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(segments));
        // Escape discards " Indeed.": the stored text of segment 1 on disk is unchanged.
        QCOMPARE(TranscriptStore::load(firstID.toStdString())->at(1).text, std::string("Morning, shall we start?"));
    }

    void exportMenuByKeyboard()
    {
        makeLibrary();
        Window w;
        w.showTranscripts();
        TranscriptView* view = w.transcriptView();
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);
        // The first push button is only a fallback; the loop replaces it with the one labelled
        // Export. If there is none, the fallback stays and the menu checks below fail.
        QPushButton* exportButton = view->transcriptPane()->findChild<QPushButton*>();
        for (QPushButton* button : view->transcriptPane()->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Export")) exportButton = button;
        QVERIFY(tabTo(&w.window, exportButton));
        // The button's menu runs until it closes: read it, take Markdown.
        QStringList seen;
        QTimer::singleShot(0, this, [&] {
            QTRY_VERIFY(openMenu());
            seen = spokenItems(openMenu());
            // One Down highlights Markdown, the first entry, and Return exports; the .md check
            // below confirms which format was chosen.
            press(&w.window, Qt::Key_Down);
            press(&w.window, Qt::Key_Return);
        });
        press(&w.window, Qt::Key_Space);
        QTRY_VERIFY(!openMenu());
        QCOMPARE(seen, (QStringList{QStringLiteral("Markdown"), QStringLiteral("Plain Text"), QStringLiteral("SRT"),
                                    QStringLiteral("WebVTT"), QStringLiteral("CSV"), QStringLiteral("JSON")}));
        // The exports folder is waited on until it holds something; cleanup emptied the store, so
        // this export is the only file.
        QTRY_VERIFY(!std::filesystem::is_empty(TalvoroStore::exportsDirectory()));
        // Dereferencing a fresh directory_iterator gives the folder's first entry.
        const auto exported = std::filesystem::directory_iterator(TalvoroStore::exportsDirectory())->path();
        QCOMPARE(QString::fromStdString(exported.extension().string()), QStringLiteral(".md"));
        // What the export adds (the reveal button) is reached too.
        view->renderNow();
        TALVORO_VERIFY_CYCLE(&w.window, QStringLiteral("after an export"));
    }

    void transcriptionStatesComeRound()
    {
        makeLibrary();
        Window w;
        w.showTranscripts();
        TranscriptView* view = w.transcriptView();
        press(&w.window, Qt::Key_Down);
        QTRY_COMPARE(w.transcripts.openTranscript().selectedRecordingID(), std::optional<QString>(secondID));
        view->renderNow();
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        QPushButton* transcribe = nullptr;
        for (QPushButton* button : view->noTranscriptState()->findChildren<QPushButton*>())
            if (button->text().startsWith(QStringLiteral("Transcribe"))) transcribe = button;
        QVERIFY(transcribe);
        QVERIFY(tabTo(&w.window, transcribe));
        // Space queues secondID. The download is held, so the run stays on secondID in the model
        // stage.
        press(&w.window, Qt::Key_Space);
        // The model's download holds: its card and the queue panel show.
        QTRY_COMPARE(w.transcripts.queue().transcribingID(), std::optional<QString>(secondID));
        view->renderNow();
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::modelStage);
        TALVORO_VERIFY_CYCLE(&w.window, QStringLiteral("model download"));
        test::saveScreenshot(w.window, QStringLiteral("keyboard-model-stage"));

        // The third recording queued from its menu; the queue panel's Cancel
        // All, reached by Tab, stops both.
        QListView* list = view->sidebar()->list();
        // The focus is put back on the list by hand; Down then selects Standup (thirdID).
        list->setFocus();
        press(&w.window, Qt::Key_Down);
        QTRY_COMPARE(w.transcripts.openTranscript().selectedRecordingID(), std::optional<QString>(thirdID));
        view->renderNow();
        press(&w.window, Qt::Key_F10, Qt::ShiftModifier);
        QTRY_VERIFY(openMenu());
        // One Down from Rename… reaches Transcribe.
        press(&w.window, Qt::Key_Down);
        QCOMPARE(activeText(openMenu()), QStringLiteral("Transcribe"));
        press(&w.window, Qt::Key_Return);
        // thirdID waits in the queue behind the held secondID run.
        QTRY_VERIFY(!w.transcripts.queue().queuedIDs().isEmpty());
        view->renderNow();
        QPushButton* cancelAll = nullptr;
        for (QPushButton* button : view->sidebar()->queuePanel()->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("Cancel All")) cancelAll = button;
        // The queue panel and its Cancel All button only show while something is running or
        // queued.
        QVERIFY(cancelAll && cancelAll->isVisible());
        TALVORO_VERIFY_CYCLE(&w.window, QStringLiteral("queue"));
        QVERIFY(tabTo(&w.window, cancelAll));
        press(&w.window, Qt::Key_Space);
        // Cancel All clears both the running recording and the queued one.
        QTRY_VERIFY(!w.transcripts.queue().transcribingID() && w.transcripts.queue().queuedIDs().isEmpty());
        // The panel went away under the focus; the keyboard stays in the window.
        QTRY_VERIFY(QApplication::focusWidget() && w.window.isAncestorOf(QApplication::focusWidget()));
    }

    void trimAndImportDialogsComeRound()
    {
        makeLibrary();
        Window w;
        w.showTranscripts();
        TranscriptView* view = w.transcriptView();
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);
        QPushButton* trim = view->transcriptPane()->header()->trimButton();
        QVERIFY(tabTo(&w.window, trim));
        press(&w.window, Qt::Key_Space);
        // The trim sheet must exist and be the active dialog before its own Tab walk.
        QTRY_VERIFY(view->trimSheet() && activeDialog() == view->trimSheet());
        TALVORO_VERIFY_CYCLE(view->trimSheet(), QStringLiteral("trim sheet"));
        test::saveScreenshot(*view->trimSheet(), QStringLiteral("keyboard-trim-sheet"));
        press(view->trimSheet(), Qt::Key_Escape);
        // Escape closes the sheet, and the view no longer has one.
        QTRY_VERIFY(!view->trimSheet());
        BACK_TO(&w.window, trim);

        // The drop zone can be reached by Tab, and Space on it opens the importer.
        QVERIFY(tabTo(&w.window, view->sidebar()->dropZone()));
        press(&w.window, Qt::Key_Space);
        QTRY_VERIFY(view->importer() && activeDialog() == view->importer());
        TALVORO_VERIFY_CYCLE(view->importer(), QStringLiteral("import panel"));
        test::saveScreenshot(*view->importer(), QStringLiteral("keyboard-import"));
        press(view->importer(), Qt::Key_Escape);
        QTRY_VERIFY(!view->importer());
        BACK_TO(&w.window, view->sidebar()->dropZone());
        // Closing the importer with Escape imports nothing, so there are still three recordings.
        QCOMPARE(w.transcripts.library().recordings().size(), std::size_t(3));
    }

    void trayPanelComesRound()
    {
        makeLibrary();
        // The whole application is started here instead of a Window, because the tray panel
        // belongs to it.
        TalvoroApplication app;
        app.start();
        QVERIFY(QTest::qWaitForWindowActive(&app.mainWindow()));
        // The desktop opens it from the tray icon; from there on it is keys.
        app.showPanel();
        QTRY_VERIFY(app.panel().isVisible());
        // When the panel opens, the focus has to move inside it.
        QTRY_VERIFY(QApplication::focusWidget() && app.panel().isAncestorOf(QApplication::focusWidget()));
        TALVORO_VERIFY_CYCLE(&app.panel(), QStringLiteral("tray panel"));
        test::saveScreenshot(app.panel(), QStringLiteral("keyboard-tray-panel"));
        // Escape hides the panel.
        press(&app.panel(), Qt::Key_Escape);
        QTRY_VERIFY(!app.panel().isVisible());
    }

    void settingsComeRoundAndEscapeClosesThem()
    {
        TalvoroApplication app;
        app.start();
        MainWindow& window = app.mainWindow();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        // Ctrl+Comma opens Settings.
        press(&window, Qt::Key_Comma, Qt::ControlModifier);
        auto* settings = qobject_cast<SettingsView*>(QApplication::activeWindow());
        // The first lookup may still be null; QTRY_VERIFY repeats the assignment until the active
        // window is the SettingsView.
        QTRY_VERIFY((settings = qobject_cast<SettingsView*>(QApplication::activeWindow())));
        QTabWidget& tabs = settings->tabs();
        // Each tab is chosen with Right on the tab bar; the 50 ms wait lets the switch finish
        // before the Tab walk.
        for (int i = 0; i < tabs.count(); ++i) {
            // The arrows on the tab bar choose the tab.
            tabs.tabBar()->setFocus();
            while (tabs.currentIndex() != i) press(settings, Qt::Key_Right);
            QTest::qWait(50);
            TALVORO_VERIFY_CYCLE(settings, tabs.tabText(i));
            // Each screenshot is named after its tab's label in lower case.
            test::saveScreenshot(*settings, QStringLiteral("keyboard-settings-") + tabs.tabText(i).toLower());
        }

        // A shortcut being recorded takes Escape for itself: the capture
        // ends, the window stays. The next Escape closes the window.
        tabs.tabBar()->setFocus();
        while (tabs.currentIndex() != 0) press(settings, Qt::Key_Left);
        // The capture button is found by its object name.
        QAbstractButton* capture = settings->findChild<QAbstractButton*>(QStringLiteral("captureShortcut"));
        QVERIFY(capture);
        QVERIFY(tabTo(settings, capture));
        // Space starts the recording of a shortcut.
        press(settings, Qt::Key_Space);
        QTRY_VERIFY(settings->generalPane().recorder().isCapturing());
        // This Escape ends the capture and leaves Settings open.
        press(settings, Qt::Key_Escape);
        QTRY_VERIFY(!settings->generalPane().recorder().isCapturing());
        QVERIFY(settings->isVisible());
        // With no capture running, Escape closes Settings.
        press(settings, Qt::Key_Escape);
        QTRY_VERIFY(!settings->isVisible());
    }
};

int main(int argc, char** argv)
{
    // The environment is built before the QApplication, so whatever it sets for the process is
    // already in place when the application starts.
    talvoro::test::AppTestEnvironment environment;
    // QT_MEDIA_BACKEND picks the Qt Multimedia backend, so it is set before the QApplication and
    // any media use.
    qputenv("QT_MEDIA_BACKEND", "ffmpeg");
    QApplication app(argc, argv);
    // As the application does at its start.
    KeyboardMenus::install();
    KeyboardTest test;
    // qExec runs each private slot as a test, and runs cleanup after every one of them.
    return QTest::qExec(&test, argc, argv);
}
#include "keyboard_test.moc"
