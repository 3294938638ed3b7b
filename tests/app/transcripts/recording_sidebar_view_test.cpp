// The recording sidebar: status indicators and menus follow the rows' state,
// the queue panel, files dropped anywhere (the search field included) are
// handed on for import, and the list is usable from the keyboard.
#include "AppTestEnvironment.h"

#include "app/transcripts/RecordingSidebar.h"
#include "app/transcripts/TranscriptStyle.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QtTest>

using namespace talvoro;

namespace {

// Builds four rows, A to D, dated 1, 30, 80 and 200 hours before now; each of A, B and D sets a
// different one of the three trailing flags and C sets none. The tests below treat A as the row
// being transcribed, B as queued and D as one that has a transcript. C has no duration, and B's
// title carries markup tags.
std::vector<SidebarRecording> rows()
{
    const auto now = std::chrono::system_clock::now();
    const auto hours = [](int n) { return std::chrono::hours(n); };
    std::vector<SidebarRecording> result(4);
    result[0] = {QStringLiteral("A"), QStringLiteral("Weekly sync"), now - hours(1), 1834.0, true, false, false};
    result[1] = {QStringLiteral("B"), QStringLiteral("<i>Design</i> review"), now - hours(30), 3725.0, false, true, false};
    result[2] = {QStringLiteral("C"), QStringLiteral("Interview"), now - hours(80), std::nullopt, false, false, false};
    result[3] = {QStringLiteral("D"), QStringLiteral("Standup"), now - hours(200), 59.5, false, false, true};
    return result;
}

// Reads the action texts and then deletes the menu, so callers pass a menu freshly built by
// contextMenuFor. The null menu of the running row is checked separately and never passed here.
QStringList menuTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    delete menu;
    return texts;
}

} // namespace

// Each test builds its own sidebar, so no state carries from one test to the next.
class RecordingSidebarViewTest : public QObject {
    Q_OBJECT
private slots:
    void rowsShowTheirState()
    {
        RecordingSidebar sidebar;
        sidebar.resize(252, 520);
        // The third argument selects row C; the second, false, marks the list as not an empty
        // library.
        sidebar.setRecordings(rows(), false, QStringLiteral("C"));
        RecordingSidebar::QueueState queue;
        queue.isActive = true;
        queue.runningTitle = QStringLiteral("Weekly sync");
        queue.phaseDescription = QStringLiteral("Transcribing…");
        queue.queuedCount = 3;
        sidebar.setQueue(queue);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        talvoro::test::saveScreenshot(sidebar, QStringLiteral("sidebar-queue"));

        RecordingListModel* model = sidebar.listModel();
        QCOMPARE(model->index(0).data(RecordingListModel::StateTextRole).toString(), QStringLiteral("Transcribing…"));
        QCOMPARE(model->index(1).data(RecordingListModel::StateTextRole).toString(), QStringLiteral("Queued…"));
        QVERIFY(model->index(0).data(RecordingListModel::StateTextRole).isValid());
        // 3725 seconds is 1 hour, 2 minutes and 5 seconds, hence "1:02:05". Row D's 59.5 seconds
        // shows as "01:00", so half seconds round up rather than being cut off.
        QCOMPARE(model->index(1).data(RecordingListModel::DurationTextRole).toString(), QStringLiteral("1:02:05"));
        // Row C has no duration and shows a dash instead of a time.
        QCOMPARE(model->index(2).data(RecordingListModel::DurationTextRole).toString(), QStringLiteral("—"));
        QCOMPARE(model->index(3).data(RecordingListModel::DurationTextRole).toString(), QStringLiteral("01:00"));
        // The row being transcribed cannot be chosen, nor its menu used.
        QVERIFY(!(model->index(0).flags() & Qt::ItemIsEnabled));
        QVERIFY(!sidebar.contextMenuFor(model->index(0)));
        // Row C has no transcript and offers Transcribe; row D, with its transcript flag set,
        // offers Delete Transcript in that place.
        QCOMPARE(menuTexts(sidebar.contextMenuFor(model->index(2))),
                 QStringList({"Rename…", "Transcribe", "Delete Recording…"}));
        QCOMPARE(menuTexts(sidebar.contextMenuFor(model->index(3))),
                 QStringList({"Rename…", "Delete Transcript", "Delete Recording…"}));

        QVERIFY(sidebar.queuePanel()->isVisible());
        QCOMPARE(sidebar.queueTitleLabel()->text(), QStringLiteral("Weekly sync"));
        QCOMPARE(sidebar.queueCountLabel()->text(), QStringLiteral("3 more in queue"));
        // A download shows at least one percent even at zero.
        queue.downloadFraction = 0.0;
        queue.queuedCount = 0;
        sidebar.setQueue(queue);
        // A value of 10 out of a maximum of 1000 is the one percent floor that the zero fraction
        // is raised to.
        QCOMPARE(sidebar.queueProgress()->maximum(), 1000);
        QCOMPARE(sidebar.queueProgress()->value(), 10);
        // With no other recordings queued, the count line is hidden instead of reading "0 more".
        QVERIFY(!sidebar.queueCountLabel()->isVisible());
        // A default QueueState is inactive, and it hides the whole panel.
        sidebar.setQueue({});
        QVERIFY(!sidebar.queuePanel()->isVisible());
    }

    void emptyLibraryAndEmptySearchDiffer()
    {
        RecordingSidebar sidebar;
        sidebar.resize(252, 400);
        sidebar.show();
        // The true second argument marks the library itself as empty, which is the only case that
        // shows the "No recordings" label.
        sidebar.setRecordings({}, true, std::nullopt);
        QVERIFY(sidebar.emptyLabel()->isVisible());
        QCOMPARE(sidebar.emptyLabel()->text(), QStringLiteral("No recordings"));
        talvoro::test::saveScreenshot(sidebar, QStringLiteral("sidebar-empty"));
        sidebar.setRecordings({}, false, std::nullopt); // a search that matches nothing
        QVERIFY(!sidebar.emptyLabel()->isVisible());
    }

    void droppedFilesAreHandedOnEvenOverTheSearchField()
    {
        RecordingSidebar sidebar;
        sidebar.resize(252, 400);
        sidebar.setRecordings(rows(), false, std::nullopt);
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QSignalSpy dropped(&sidebar, &RecordingSidebar::filesDropped);
        const QList<QUrl> urls{QUrl::fromLocalFile(QStringLiteral("/tmp/one.m4a")),
                               QUrl::fromLocalFile(QStringLiteral("/tmp/two.wav"))};
        // The three targets cover the search field, the list's viewport and the drop zone, so a
        // drop is checked over each part of the sidebar.
        for (QWidget* target : {static_cast<QWidget*>(sidebar.searchField()), sidebar.list()->viewport(),
                                static_cast<QWidget*>(sidebar.dropZone())}) {
            QMimeData data;
            data.setUrls(urls);
            const QPoint at = target->mapTo(&sidebar, target->rect().center());
            // Delivered as the window system would: to the widget under the
            // pointer, passed up while it refuses drops.
            QWidget* receiver = sidebar.childAt(at);
            // The walk stops at the first ancestor that accepts drops. The comparison below with
            // the sidebar proves no child accepts them, so every drop reaches the sidebar's own
            // handler.
            while (receiver && !receiver->acceptDrops())
                receiver = receiver->parentWidget();
            QCOMPARE(receiver, &sidebar);
            QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(receiver, &enter);
            QVERIFY(enter.isAccepted());
            QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
            QApplication::sendEvent(receiver, &drop);
            QVERIFY(drop.isAccepted());
        }
        // One emission for each of the three targets, each carrying both URLs in their order.
        QCOMPARE(dropped.count(), 3);
        for (const auto& call : dropped)
            QCOMPARE(call.at(0).value<QList<QUrl>>(), urls);
        // A drop over the search field must not leave the URLs in it as typed text.
        QVERIFY(sidebar.searchField()->text().isEmpty());
    }

    // The selected recording keeps its highlight while it is transcribed,
    // and a click on it or a press changes nothing.
    void runningRowStaysSelected()
    {
        RecordingSidebar sidebar;
        sidebar.resize(252, 400);
        sidebar.setRecordings(rows(), false, QStringLiteral("A"));
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        const QModelIndex running = sidebar.listModel()->index(0);
        QVERIFY(running.data(RecordingListModel::SelectedRole).toBool());
        QVERIFY(!sidebar.listModel()->index(1).data(RecordingListModel::SelectedRole).toBool());
        QSignalSpy selected(&sidebar, &RecordingSidebar::selectRequested);
        // The running row is not enabled, so a click on its centre must emit no selection request.
        QTest::mouseClick(sidebar.list()->viewport(), Qt::LeftButton, {}, sidebar.list()->visualRect(running).center());
        QCOMPARE(selected.count(), 0);
        const QImage row = sidebar.list()->viewport()->grab(sidebar.list()->visualRect(running)).toImage();
        // The pixel two rows below the top at the row's middle shows the indigo highlight, so the
        // selection stays drawn on the disabled row.
        QCOMPARE(row.pixelColor(row.width() / 2, 2), TranscriptStyle::indigo());
        talvoro::test::saveScreenshot(sidebar, QStringLiteral("sidebar-running-selected"));
    }

    void titleWithLineBreaksShowsOnOneLine()
    {
        RecordingSidebar sidebar;
        std::vector<SidebarRecording> recordings = rows();
        // Expected result traced: each line break (LF, U+2028, U+0085), the tab and the escape
        // each become one space, and runs are not merged. That is why "of" is followed by two
        // spaces, one from the escape and one from the original space.
        recordings[2].title = QStringLiteral("Interview\nwith Dana\u2028part\u0085two\tof\x1b three");
        sidebar.setRecordings(recordings, false, std::nullopt);
        QCOMPARE(sidebar.listModel()->index(2).data(RecordingListModel::TitleRole).toString(),
                 QStringLiteral("Interview with Dana part two of  three"));
    }

    void keyboardMovesTheSelectionPastTheRunningRow()
    {
        RecordingSidebar sidebar;
        sidebar.resize(252, 400);
        // Starting on B, Down, Down, Up, Up emit C, D, C and B: one request per move and none for
        // the starting row.
        sidebar.setRecordings(rows(), false, QStringLiteral("B"));
        sidebar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&sidebar));
        QSignalSpy selected(&sidebar, &RecordingSidebar::selectRequested);
        sidebar.list()->setFocus();
        QTest::keyClick(sidebar.list(), Qt::Key_Down);
        QTest::keyClick(sidebar.list(), Qt::Key_Down);
        QTest::keyClick(sidebar.list(), Qt::Key_Up);
        QTest::keyClick(sidebar.list(), Qt::Key_Up); // row A is being transcribed
        QStringList ids;
        for (const auto& call : selected)
            ids << call.at(0).toString();
        QCOMPARE(ids, QStringList({"C", "D", "C", "B"}));

        QSignalSpy import(&sidebar, &RecordingSidebar::importRequested);
        // Both a click on a corner of the drop zone and Space while it has focus request an
        // import, giving the count of 2 below.
        QTest::mouseClick(sidebar.dropZone(), Qt::LeftButton, {}, QPoint(3, 3)); // a corner
        sidebar.dropZone()->setFocus();
        QTest::keyClick(sidebar.dropZone(), Qt::Key_Space);
        QCOMPARE(import.count(), 2);
    }
};

int main(int argc, char** argv)
{
    // The environment is constructed before the QApplication and, as locals are destroyed in
    // reverse order, outlives it.
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    RecordingSidebarViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "recording_sidebar_view_test.moc"
