// The main window, its dialogs and the tray panel at the desktop's font size
// (run at 9, 11 and 16 points, on a 1366×768 screen): every text is drawn at
// its size relative to that font, and nothing is cut off, squeezed to
// nothing or overlapped, at the window's smallest size and filling the
// screen. Screenshots of each state per size for review.
#include "AppTestEnvironment.h"
#include "ClippedText.h"
#include "DesktopFont.h"
#include "PopupMenu.h"
#include "RecordingFixtures.h"

#include "app/common/AppState.h"
#include "app/common/NoticeBanner.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/SegmentRowDelegate.h"
#include "app/transcripts/TranscriptModels.h"
#include "app/transcripts/TranscriptPane.h"
#include "app/transcripts/TranscriptView.h"
#include "app/transcripts/NoRecordingsState.h"
#include "app/transcripts/NoTranscriptState.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "app/transcripts/TrimSheet.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTextLayout>
#include <QtTest>

#include <atomic>
#include <thread>

using namespace talvoro;

namespace {

// The one recording ID that `makeTranscribedRecording` and `detailStates` write, its audio named
// ID + "_mic.wav".
const std::string recordingID = "FFFF0001-0000-0000-0000-000000000001";

// The size in points a text drawn at `points` must have at the desktop's
// font: N/13 of it.
qreal expectedPoints(qreal points) { return QApplication::font().pointSizeF() * points / 13; }

// A recording with a transcript whose second segment is long and whose
// speaker has a long name, and an hour-long start time.
void makeTranscribedRecording()
{
    // The store's folders must exist before the audio file and recording are written into them.
    TalvoroStore::ensureDirectoriesExist();
    const std::string mic = recordingID + "_mic.wav";
    test::makeAudio(TalvoroStore::recordingsDirectory() / mic, test::AudioKind::pcm16Wav, 4.0);
    test::saveRecording(recordingID, "Quarterly planning review with the design and research teams",
                        std::chrono::system_clock::now() - std::chrono::hours(30), mic);
    // Twelve copies of the sentence plus an ending make a text long enough to wrap over many lines
    // at any tested width.
    std::string longText;
    for (int i = 0; i < 12; ++i)
        longText += "The second draft moves the onboarding survey ahead of the pricing interviews, so research can ";
    longText += "report back before the spring release.";
    // The third segment starts at 3725 s, that is 1 h 2 min 5 s, so its row shows the widest time,
    // "1:02:05".
    TranscriptStore::save({test::makeSegment(0.0, 2.0, "Shall we start with the numbers?", "Me"),
                           test::makeSegment(2.0, 3.0, longText, "Speaker 1"),
                           test::makeSegment(3725.0, 3726.0, "Agreed.", "Speaker 2")},
                          recordingID);
}

void expectWhole(QWidget& widget, const QString& state)
{
    QTest::qWait(50);
    const QStringList faults = test::layoutFaults(widget, state);
    QVERIFY2(faults.isEmpty(), qPrintable(state + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
}

// Each segment row on show: its name, play button, time and text each in
// their own place, the text as tall as its lines at the row's width.
void expectWholeRows(SegmentListView& list)
{
    // Each row's rectangles come from the delegate's own `layout`, checked against the delegate's
    // own font metrics.
    auto* delegate = qobject_cast<SegmentRowDelegate*>(list.itemDelegate());
    QVERIFY(delegate);
    const SegmentRowDelegate::Metrics& metrics = delegate->metrics();
    int shown = 0;
    for (int row = 0; row < list.model()->rowCount(); ++row) {
        const QModelIndex index = list.model()->index(row, 0);
        const QRect rect = list.visualRect(index);
        // Rows outside the viewport are skipped; `shown` counts the rows checked, and at least one
        // must be.
        if (!rect.intersects(list.viewport()->rect()))
            continue;
        ++shown;
        const SegmentRowDelegate::Layout layout = delegate->layout(rect, index);
        const QString at = QStringLiteral("row %1: ").arg(row);
        const QString name = index.data(SegmentListModel::DisplayNameRole).toString();
        // The name may be shorter than its text only if it already reaches the play button, less
        // the gap; the 0.5 px allows for fractional rounding.
        QVERIFY2(layout.name.width() >= metrics.nameMetrics.horizontalAdvance(name) ||
                     layout.name.right() + metrics.itemGap >= layout.play.left() - 0.5,
                 qPrintable(at + QStringLiteral("the name is cut with room to spare")));
        // Name, play button and time follow left to right, none overlapping the next.
        QVERIFY2(layout.name.right() <= layout.play.left(), qPrintable(at + QStringLiteral("name under play")));
        QVERIFY2(layout.play.right() <= layout.time.left(), qPrintable(at + QStringLiteral("play under time")));
        // The first line's rectangles must be at least as tall as their fonts' lines, with 0.5 px
        // allowed for rounding.
        QVERIFY2(layout.name.height() >= metrics.nameMetrics.height() - 0.5 &&
                     layout.time.height() >= metrics.timeMetrics.height() - 0.5,
                 qPrintable(at + QStringLiteral("the first line is lower than its text")));
        // A sample time sets the width the time must have: "1:02:05" for rows starting at 3600 s
        // or later, "00:00" for the rest.
        const QString time = index.data(SegmentListModel::StartRole).toDouble() >= 3600 ? QStringLiteral("1:02:05")
                                                                                        : QStringLiteral("00:00");
        QVERIFY(layout.time.width() >= metrics.timeMetrics.horizontalAdvance(time));
        // The time may end one pixel past the row's right edge, no more.
        QVERIFY2(layout.time.right() <= rect.right() + 1, qPrintable(at + QStringLiteral("time past the edge")));
        // The text's lines at the width it gets.
        QTextLayout lines(index.data(SegmentListModel::ShownTextRole).toString(), metrics.textFont);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        lines.setTextOption(option);
        lines.beginLayout();
        double height = 0;
        int count = 0;
        // `count` ends equal to the number of lines made; each line's height is added in turn.
        for (QTextLine line = lines.createLine(); line.isValid(); line = lines.createLine(), ++count) {
            line.setLineWidth(layout.text.width());
            height += line.height();
        }
        lines.endLayout();
        // Extra spacing goes between lines only: three lines of 15 px with 2 px spacing need 45 +
        // 2 × 2 = 49 px, and the text rectangle must be at least 48.
        height += (count - 1) * metrics.extraLineSpacing;
        QVERIFY2(layout.text.height() >= height - 1,
                 qPrintable(at + QStringLiteral("text %1 px tall in %2 px").arg(height).arg(layout.text.height())));
        // The text starts no higher than the bottom of the name line, less half a pixel.
        QVERIFY2(layout.text.top() >= layout.name.bottom() - 0.5,
                 qPrintable(at + QStringLiteral("the text runs into the name")));
    }
    QVERIFY(shown > 0);
}

QPoint rowCentre(QAbstractItemView& list, int row)
{
    // The centre of the row's visual rectangle, in the viewport's coordinates.
    return list.visualRect(list.model()->index(row, 0)).center();
}

// A right click on a row of the list, and the item chosen from its menu.
void chooseFromRowMenu(QAbstractItemView& list, int row, const QString& item)
{
    // The choice is queued on a zero timer so it runs from the event loop once the menu that the
    // event below opens is on show.
    QTimer::singleShot(0, [item] { test::chooseFromPopup(item); });
    const QPoint at = rowCentre(list, row);
    // The event carries both the viewport-local and the global position and goes straight to the
    // viewport, as a mouse right click would.
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, list.viewport()->mapToGlobal(at));
    QApplication::sendEvent(list.viewport(), &event);
}

// Members are built in declaration order, so the models exist before the window that takes them,
// and the window is destroyed before them.
struct Window {
    AppState appState;
    RecordingViewModel recording;
    // The standard transcription services, unlike `detailStates`, which replaces parts of them.
    TranscriptModels transcripts{engines::TranscriptionServices::standard()};
    MainWindow window{appState, recording, transcripts};
};

} // namespace

class MainWindowFontsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        // Every test here assumes the desktop font was applied as asked; a mismatch stops the
        // whole run with its explanation.
        QVERIFY2(test::desktopFontMismatch().isEmpty(), qPrintable(test::desktopFontMismatch()));
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        // The 1366×768 screen is checked only when the run sets a font size through
        // `TALVORO_TEST_FONT_POINTS`.
        if (qEnvironmentVariableIsSet("TALVORO_TEST_FONT_POINTS"))
            QCOMPARE(screen, QSize(1366, 768));
    }

    // Runs after each test function, so every test starts from an empty data folder.
    void cleanup() { std::filesystem::remove_all(TalvoroStore::appSupportDirectory()); }

    // What a user reads most is drawn at the desktop's size: the segment
    // rows, the recording list, the Record tab, its notices and the panel.
    void textFollowsTheDesktopFont()
    {
        makeTranscribedRecording();
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        RecordingView& record = *w.window.recordingView();
        // With no sound server reachable, the Record tab shows its notice banner, read below.
        QTRY_VERIFY(!w.recording.soundServerReachable());

        struct Text {
            QString what;
            QFont font;
            qreal points;
        };
        QList<Text> texts;
        // A default font comes back when no label has the text, so its size mismatch names the
        // missing text in the failure.
        auto labelled = [](QWidget& root, const QString& text) -> QFont {
            for (QLabel* label : root.findChildren<QLabel*>())
                if (label->text() == text) return label->font();
            return {};
        };
        // The timer's 30 points at an 11-point desktop must be 11 × 30 / 13 ≈ 25.38 pt.
        texts << Text{QStringLiteral("Record tab: Microphone"), labelled(record, QStringLiteral("Microphone")), 13}
              << Text{QStringLiteral("Record tab: You"), labelled(record, QStringLiteral("You")), 12}
              << Text{QStringLiteral("Record tab: timer"), labelled(record, QStringLiteral("00:00")), 30};
        auto* banner = record.findChild<NoticeBanner*>();
        QVERIFY(banner);
        for (QLabel* label : banner->findChildren<QLabel*>())
            if (label->text().contains(QStringLiteral("No sound server")))
                texts << Text{QStringLiteral("notice"), label->font(), 12};
        // Three labels of the Record tab and one notice line: any missing or doubled text changes
        // the count.
        QCOMPARE(texts.size(), 4);

        w.appState.setTab(AppTab::transcripts);
        auto* view = qobject_cast<TranscriptView*>(w.window.transcriptsView());
        QVERIFY(view);
        // The transcript's rows exist only once the detail has switched to the transcript.
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);
        SegmentListView& list = *view->transcriptPane()->segmentList();
        auto* rows = qobject_cast<SegmentRowDelegate*>(list.itemDelegate());
        QVERIFY(rows);
        texts << Text{QStringLiteral("segment text"), rows->metrics().textFont, 13}
              << Text{QStringLiteral("speaker name"), rows->metrics().nameFont, 13}
              << Text{QStringLiteral("start time"), rows->metrics().timeFont, 11}
              << Text{QStringLiteral("title"), view->transcriptPane()->header()->findChild<QLabel*>()->font(), 19};

        TrayPanel panel(w.appState, w.recording, w.transcripts);
        panel.popupAt(QRect(400, 0, 20, 20));
        texts << Text{QStringLiteral("panel: Start Recording"), labelled(panel, QStringLiteral("Start Recording")), 13}
              << Text{QStringLiteral("panel: Quit key"), labelled(panel, QStringLiteral("Ctrl+Q")), 12};

        for (const Text& text : texts)
            QVERIFY2(qAbs(text.font.pointSizeF() - expectedPoints(text.points)) < 0.05,
                     qPrintable(QStringLiteral("%1 is %2 pt, not %3").arg(text.what).arg(text.font.pointSizeF())
                                    .arg(expectedPoints(text.points))));

        // A one-line segment's text is as tall as a line of the desktop's
        // font, and its row holds the name's line above it.
        const QFontMetricsF desktop(QFont(QStringLiteral("DejaVu Sans"), QApplication::font().pointSizeF()));
        const QModelIndex first = list.model()->index(0, 0);
        const SegmentRowDelegate::Layout layout = rows->layout(list.visualRect(first), first);
        QVERIFY2(qAbs(layout.text.height() - desktop.height()) <= 1.5,
                 qPrintable(QStringLiteral("a line of text is %1 px, the desktop's %2")
                                .arg(layout.text.height())
                                .arg(desktop.height())));
        // The avatar is at least one line of its own font tall.
        QVERIFY(layout.avatar.height() >= QFontMetricsF(rows->metrics().avatarFont).height());

        // The recording list's rows: two lines of text each.
        auto* recordings = view->sidebar()->findChild<QListView*>(QStringLiteral("recordingList"));
        QVERIFY(recordings);
        // A recording row must hold a 13-point title line and an 11-point detail line, both scaled
        // to the desktop font.
        const int rowHeight = recordings->visualRect(recordings->model()->index(0, 0)).height();
        const QFontMetricsF title(QFont(QStringLiteral("DejaVu Sans"), expectedPoints(13)));
        const QFontMetricsF detail(QFont(QStringLiteral("DejaVu Sans"), expectedPoints(11)));
        QVERIFY2(rowHeight >= title.height() + detail.height(),
                 qPrintable(QStringLiteral("a recording row is %1 px tall").arg(rowHeight)));
    }

    void mainWindow_data()
    {
        // Each row of data runs `mainWindow` once, its tag naming the screenshots.
        QTest::addColumn<bool>("fillScreen");
        QTest::newRow("smallest") << false;
        QTest::newRow("screen") << true;
    }

    // Both tabs and their states, at the window's smallest size (which fits
    // the screen) and filling the screen.
    void mainWindow()
    {
        QFETCH(bool, fillScreen);
        const QString size = QLatin1String(QTest::currentDataTag());
        makeTranscribedRecording();
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        const QSize screen = QGuiApplication::primaryScreen()->availableGeometry().size();
        // The smallest size is the larger of the size hint and the set minimum, in each dimension,
        // and must fit the available screen.
        const QSize smallest = w.window.minimumSizeHint().expandedTo(w.window.minimumSize());
        QVERIFY2(smallest.width() <= screen.width() && smallest.height() <= screen.height(),
                 qPrintable(QStringLiteral("the smallest window is %1×%2")
                                .arg(smallest.width())
                                .arg(smallest.height())));
        w.window.resize(fillScreen ? screen : smallest);
        QTest::qWait(50);

        // Record tab: no sound server; a start fails with a notice.
        QTRY_VERIFY(!w.recording.soundServerReachable());
        expectWhole(w.window, QStringLiteral("fonts-record-") + size);
        // With no sound server, a click on record fails and leaves a message, the notice drawn
        // next.
        QTest::mouseClick(w.window.recordingView()->recordButton(), Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!w.recording.messages().empty(), 10000);
        expectWhole(w.window, QStringLiteral("fonts-record-error-") + size);

        // A transcript with a long segment; the rename hint open on a row.
        w.appState.setTab(AppTab::transcripts);
        auto* view = qobject_cast<TranscriptView*>(w.window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);
        SegmentListView& list = *view->transcriptPane()->segmentList();
        // Three rows, one for each saved segment.
        QTRY_COMPARE(list.model()->rowCount(), 3);
        expectWhole(w.window, QStringLiteral("fonts-transcript-") + size);
        expectWholeRows(list);
        auto* rows = qobject_cast<SegmentRowDelegate*>(list.itemDelegate());
        const QModelIndex first = list.model()->index(0, 0);
        // A click on the first row's name opens its rename field.
        QTest::mouseClick(list.viewport(), Qt::LeftButton, {},
                          rows->layout(list.visualRect(first), first).name.center().toPoint());
        QTRY_VERIFY(rows->isEditing(0));
        expectWhole(w.window, QStringLiteral("fonts-transcript-renaming-") + size);
        expectWholeRows(list);
        // The rename field lives inside the list's viewport.
        auto* field = list.viewport()->findChild<QLineEdit*>();
        QVERIFY(field);
        // Escape closes the field, leaving the name as it was.
        QTest::keyClick(field, Qt::Key_Escape);
        QTRY_VERIFY(!rows->isEditing(0));
        // At the bottom the 1:02:05 row is on show, so its time's width is checked too.
        list.scrollToBottom();
        expectWholeRows(list);
    }

    // The Transcripts tab's other states at the window's smallest size: no
    // recordings, a recording not transcribed yet, and its model's download.
    void detailStates()
    {
        // The download waits on this flag; it is atomic and shared because the download may run
        // off the test's thread and outlive this frame's locals.
        auto released = std::make_shared<std::atomic<bool>>(false);
        engines::TranscriptionServices services = engines::TranscriptionServices::standard();
        // No model counts as downloaded, so a transcription has to pass through the download
        // stage.
        services.isModelDownloaded = [](models::WhisperModelTier) { return false; };
        // The download reports 30% and holds there until released, then fails, so the
        // transcription ends without a model.
        services.downloadModel = [released](models::WhisperModelTier, const models::DownloadProgress& progress) {
            progress(0.3);
            while (!*released)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            throw std::runtime_error("The download was stopped.");
        };
        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts(std::move(services));
        MainWindow window(appState, recording, transcripts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        window.resize(window.minimumSizeHint());
        appState.setTab(AppTab::transcripts);
        auto* view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noRecordings);
        expectWhole(window, QStringLiteral("fonts-no-recordings"));
        // The import button opens Qt's file panel, not one of the program's own.
        QTest::mouseClick(view->noRecordingsState()->importButton(), Qt::LeftButton);
        QTRY_VERIFY(view->importer());
        QVERIFY(QTest::qWaitForWindowExposed(view->importer()));
        // Qt's own panel: its texts whole; its icon buttons keep the size
        // the toolkit fixes for them, their icons whole.
        test::settleLayouts();
        test::saveScreenshot(*view->importer(), QStringLiteral("fonts-dialog-import"));
        // The panel is checked only for clipped labels and squeezed widgets, not overlaps, since
        // its layout is the toolkit's own.
        const QStringList cut = test::clippedLabels(*view->importer()) + test::squeezedWidgets(*view->importer());
        QVERIFY2(cut.isEmpty(), qPrintable(cut.join(QStringLiteral("; "))));
        QTest::keyClick(view->importer(), Qt::Key_Escape);
        QTRY_VERIFY(!view->isImporting());

        TalvoroStore::ensureDirectoriesExist();
        const std::string mic = recordingID + "_mic.wav";
        test::makeAudio(TalvoroStore::recordingsDirectory() / mic, test::AudioKind::pcm16Wav, 2.0);
        test::saveRecording(recordingID, "Quarterly planning review with the design and research teams",
                            std::chrono::system_clock::now() - std::chrono::hours(30), mic);
        appState.setTab(AppTab::record);
        appState.setTab(AppTab::transcripts); // the tab is built anew
        // The old view is gone after the tab is rebuilt, so the pointer is fetched again.
        view = qobject_cast<TranscriptView*>(window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::noTranscript);
        expectWhole(window, QStringLiteral("fonts-no-transcript"));

        // Transcribe starts the held download, so the view stays on the model stage while it is
        // drawn.
        QTest::mouseClick(view->noTranscriptState()->transcribeButton(), Qt::LeftButton);
        QTRY_COMPARE_WITH_TIMEOUT(view->detail(), TranscriptView::Detail::modelStage, 10000);
        expectWhole(window, QStringLiteral("fonts-model-stage"));
        *released = true;
        // Once released, the failed download must leave the queue with nothing transcribing before
        // the test ends.
        QTRY_VERIFY_WITH_TIMEOUT(!transcripts.queue().transcribingID(), 20000);
    }

    // The trim sheet and the dialogs, opened with the real buttons and menus.
    void dialogs()
    {
        makeTranscribedRecording();
        Window w;
        w.window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w.window));
        w.window.resize(w.window.minimumSizeHint());
        w.appState.setTab(AppTab::transcripts);
        auto* view = qobject_cast<TranscriptView*>(w.window.transcriptsView());
        QVERIFY(view);
        QTRY_COMPARE(view->detail(), TranscriptView::Detail::transcript);

        // The trim sheet is opened with the header's own trim button.
        QTest::mouseClick(view->transcriptPane()->header()->trimButton(), Qt::LeftButton);
        QTRY_VERIFY(view->trimSheet());
        QVERIFY(QTest::qWaitForWindowExposed(view->trimSheet()));
        expectWhole(*view->trimSheet(), QStringLiteral("fonts-trim-sheet"));
        QTest::keyClick(view->trimSheet(), Qt::Key_Escape);
        QTRY_VERIFY(!view->trimSheet());

        auto* recordings = view->sidebar()->findChild<QListView*>(QStringLiteral("recordingList"));
        QVERIFY(recordings);
        // Each row menu entry and the name its screenshot gets.
        const struct {
            QString item;
            QString name;
        } dialogs[] = {{QStringLiteral("Rename…"), QStringLiteral("rename")},
                       {QStringLiteral("Delete Recording…"), QStringLiteral("delete")}};
        for (const auto& dialog : dialogs) {
            // Each dialog is opened from the menu of the first recording's row.
            chooseFromRowMenu(*recordings, 0, dialog.item);
            QWidget* open = nullptr;
            QTRY_VERIFY((open = view->openDialog()));
            QVERIFY(QTest::qWaitForWindowExposed(open));
            expectWhole(*open, QStringLiteral("fonts-dialog-") + dialog.name);
            QTest::keyClick(open, Qt::Key_Escape);
            QTRY_VERIFY(!view->openDialog());
        }

        SegmentListView& list = *view->transcriptPane()->segmentList();
        // Both entries on the long segment's row open a message box, checked like the other
        // dialogs.
        for (const QString& item : {QStringLiteral("Split Into Two Recordings Here…"),
                                    QStringLiteral("Delete Everything From Here…")}) {
            chooseFromRowMenu(list, 1, item);
            QWidget* open = nullptr;
            QTRY_VERIFY((open = view->openDialog()));
            QVERIFY(qobject_cast<QMessageBox*>(open));
            QVERIFY(QTest::qWaitForWindowExposed(open));
            expectWhole(*open, QStringLiteral("fonts-dialog-") +
                                   (item.startsWith(QStringLiteral("Split")) ? QStringLiteral("split")
                                                                             : QStringLiteral("truncate")));
            QTest::keyClick(open, Qt::Key_Escape);
            QTRY_VERIFY(!view->openDialog());
        }
    }

    // The panel with three recent recordings, one of them with a long title.
    void trayPanel()
    {
        TalvoroStore::ensureDirectoriesExist();
        for (int i = 0; i < 3; ++i) {
            // IDs FFFF0002 to FFFF0004, apart from `recordingID`.
            const std::string id = "FFFF000" + std::to_string(i + 2) + "-0000-0000-0000-000000000001";
            test::makeAudio(TalvoroStore::recordingsDirectory() / (id + "_mic.wav"), test::AudioKind::pcm16Wav, 2.0);
            // The first recording has the long title; their ages are 1, 31 and 61 hours.
            test::saveRecording(id, i == 0 ? "Weekly sync with the whole product and engineering group" : "Call",
                                std::chrono::system_clock::now() - std::chrono::hours(1 + 30 * i), id + "_mic.wav");
        }
        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts;
        TrayPanel panel(appState, recording, transcripts);
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        // The panel is checked only once all three recent recordings are listed with their
        // durations known.
        QTRY_VERIFY(recording.recentRecordings().size() == 3 &&
                    std::all_of(recording.recentRecordings().begin(), recording.recentRecordings().end(),
                                [](const auto& entry) { return entry.duration.has_value(); }));
        QTest::qWait(50);
        const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
        // Popped up at the top of the screen, the whole panel, frame included, stays inside the
        // available screen.
        QVERIFY2(screen.contains(panel.frameGeometry()), "the panel runs off the screen");
        expectWhole(panel, QStringLiteral("fonts-panel"));
    }
};

TALVORO_FONT_TEST_MAIN(MainWindowFontsTest)
#include "main_window_fonts_test.moc"
