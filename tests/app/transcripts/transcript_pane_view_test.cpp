// The loaded transcript pane: messages, the player bar's times and range,
// the export bar's trailing line, and a list that follows playback only
// while it plays.
#include "AppTestEnvironment.h"

#include "app/transcripts/DetailHeader.h"
#include "app/transcripts/ExportBar.h"
#include "app/transcripts/PlayerBar.h"
#include "app/transcripts/SegmentListModel.h"
#include "app/transcripts/SegmentListView.h"
#include "app/transcripts/TranscriptPane.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

using namespace talvoro;

namespace {

// Builds count segments 7.5 seconds apart, with the speaker cycling by i % 3. Index 0 is "Me", and
// 1 and 2 become "Speaker 2" and "Speaker 3", with speaker index 1 shown as "Dana". For i = 4 that
// gives start 30.0, key "Speaker 2", name "Dana" and the second colour. count / 3 fills the last
// field.
std::vector<SegmentListItem> longTranscript(int count)
{
    std::vector<SegmentListItem> items;
    const QColor colours[] = {QColor(48, 176, 199), QColor(255, 149, 0), QColor(175, 82, 222)};
    for (int i = 0; i < count; ++i) {
        const int speaker = i % 3;
        const QString key = speaker == 0 ? QStringLiteral("Me") : QStringLiteral("Speaker %1").arg(speaker + 1);
        items.push_back({i, i * 7.5,
                         QStringLiteral("Segment %1 of the weekly planning call, where we go through the open "
                                        "items one by one.")
                             .arg(i)
                             .toUtf8(),
                         key, speaker == 1 ? QStringLiteral("Dana") : key, colours[speaker], count / 3});
    }
    return items;
}

// A shown and exposed pane of 760 by 560 with a header and 60 long segments, so the list overflows
// and its scroll position and row rectangles can be measured.
struct Fixture {
    TranscriptPane pane;
    Fixture()
    {
        pane.resize(760, 560);
        pane.header()->setRecording(QStringLiteral("Weekly planning"), QStringLiteral("13 December 2026 · 07:30 · 3 speakers"));
        pane.segmentModel()->setItems(longTranscript(60));
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
    }
    // The list's vertical scroll position; 0 means the list still shows its top.
    int scroll() const { return pane.segmentList()->verticalScrollBar()->value(); }
};

} // namespace

class TranscriptPaneViewTest : public QObject {
    Q_OBJECT
private slots:
    // The error text holds markup, and the plain-text format keeps the tags as literal text. Each
    // setMessages call shows only the message it is given and hides the other label. The steps
    // after that set a paused, exported state for the screenshot.
    void messagesAreShownAsPlainText()
    {
        Fixture f;
        f.pane.setMessages(QStringLiteral("Export failed: <b>disk</b> full"), std::nullopt);
        QVERIFY(f.pane.errorLabel()->isVisible());
        QCOMPARE(f.pane.errorLabel()->textFormat(), Qt::PlainText);
        QVERIFY(!f.pane.statusLabel()->isVisible());
        f.pane.setMessages(std::nullopt, QStringLiteral("Copied to clipboard"));
        QVERIFY(!f.pane.errorLabel()->isVisible());
        QVERIFY(f.pane.statusLabel()->isVisible());
        f.pane.exportBar()->setState(true, QStringLiteral("2026-12-13_10-00_Weekly.md"));
        f.pane.playerBar()->setState(false, 65, 450, 450.0);
        // Paused, so segment 8 is only highlighted and the list does not scroll.
        f.pane.setCurrentSegment(8, false);
        QTest::qWait(50); // let the layouts take the new texts
        talvoro::test::saveScreenshot(f.pane, QStringLiteral("transcripts-loaded"));
    }

    // The rows expect the total to follow the player's duration when it is nonzero and the
    // measured duration otherwise. The slider counts milliseconds up to the larger of the two: 95
    // against 90 gives 95000, and 80 against 90 gives 90000. With neither known the maximum is
    // 1000.
    void playerBarTimesAndRange_data()
    {
        QTest::addColumn<double>("time");
        QTest::addColumn<double>("playbackDuration");
        QTest::addColumn<std::optional<double>>("duration");
        QTest::addColumn<QString>("elapsed");
        QTest::addColumn<QString>("total");
        QTest::addColumn<int>("sliderMaximum");
        QTest::newRow("nothing known") << 0.0 << 0.0 << std::optional<double>() << "00:00" << "00:00" << 1000;
        QTest::newRow("measured only") << 12.4 << 0.0 << std::optional<double>(90.0) << "00:12" << "01:30" << 90000;
        QTest::newRow("players longer") << 61.0 << 95.0 << std::optional<double>(90.0) << "01:01" << "01:35" << 95000;
        QTest::newRow("players shorter") << 3.0 << 80.0 << std::optional<double>(90.0) << "00:03" << "01:20" << 90000;
    }
    void playerBarTimesAndRange()
    {
        QFETCH(double, time);
        QFETCH(double, playbackDuration);
        QFETCH(std::optional<double>, duration);
        QFETCH(QString, elapsed);
        QFETCH(QString, total);
        QFETCH(int, sliderMaximum);
        PlayerBar bar;
        bar.setState(false, time, playbackDuration, duration);
        QCOMPARE(bar.elapsedText(), elapsed);
        QCOMPARE(bar.totalText(), total);
        QCOMPARE(bar.slider()->maximum(), sliderMaximum);
    }

    // Updates through setState move the slider without emitting seekRequested. Only a value change
    // while the slider is held down emits it, and 42000 on the millisecond scale arrives as 42.0
    // seconds.
    void sliderSeeksButModelUpdatesDoNot()
    {
        PlayerBar bar;
        QSignalSpy seeks(&bar, &PlayerBar::seekRequested);
        bar.setState(true, 10, 100, 100.0);
        bar.setState(true, 10.25, 100, 100.0);
        QCOMPARE(seeks.count(), 0);
        bar.slider()->setSliderDown(true);
        bar.slider()->setValue(42000);
        QCOMPARE(seeks.count(), 1);
        QCOMPARE(seeks.at(0).at(0).toDouble(), 42.0);
    }

    // The trailing line depends first on the exported name and then on the flag. The reveal button
    // is enabled only with both a name and the flag set. The menu lists six formats in a fixed
    // order, so index 3 is WebVTT.
    void exportBarTrailingLine()
    {
        ExportBar bar;
        QSignalSpy exports(&bar, &ExportBar::exportRequested);
        bar.setState(true, std::nullopt);
        QCOMPARE(bar.trailingText(), QStringLiteral("Everything stays on this computer"));
        bar.setState(false, std::nullopt);
        QCOMPARE(bar.trailingText(), QStringLiteral("Available when transcription finishes"));
        bar.setState(false, QStringLiteral("a.md"));
        QCOMPARE(bar.trailingText(), QStringLiteral("Exported “a.md”"));
        QVERIFY(!bar.revealButton()->isEnabled());
        bar.setState(true, QStringLiteral("a.md"));
        QVERIFY(bar.revealButton()->isEnabled());
        QStringList formats;
        for (QAction* action : bar.exportButton()->menu()->actions())
            formats << action->text();
        QCOMPARE(formats, QStringList({"Markdown", "Plain Text", "SRT", "WebVTT", "CSV", "JSON"}));
        bar.exportButton()->menu()->actions().at(3)->trigger();
        QCOMPARE(exports.count(), 1);
        QCOMPARE(exports.at(0).at(0).value<ExportFormat>(), ExportFormat::vtt);
    }

    // The first playing segment after showing does not scroll, and a paused change only
    // highlights. A later playing change brings its row to the middle of the viewport.
    void listFollowsPlaybackOnlyWhilePlaying()
    {
        Fixture f;
        QCOMPARE(f.scroll(), 0);
        f.pane.setCurrentSegment(40, true); // the first value after showing
        QTest::qWait(300);
        QCOMPARE(f.scroll(), 0);
        f.pane.setCurrentSegment(41, false); // paused: highlight only
        QTest::qWait(300);
        QCOMPARE(f.scroll(), 0);
        QVERIFY(f.pane.segmentModel()->index(41).data(SegmentListModel::IsCurrentRole).toBool());
        f.pane.setCurrentSegment(45, true);
        // Polled until the list has moved, then given time to settle before the row is measured.
        QTRY_VERIFY(f.scroll() > 0);
        QTest::qWait(300);
        const QRect row = f.pane.segmentList()->visualRect(f.pane.segmentModel()->index(45));
        const int middle = f.pane.segmentList()->viewport()->height() / 2;
        // A row centre within one row height of the viewport middle counts as centred.
        QVERIFY2(std::abs(row.center().y() - middle) < row.height(),
                 qPrintable(QStringLiteral("row centre %1, viewport middle %2").arg(row.center().y()).arg(middle)));
        // No current segment while playing leaves the scroll where it was.
        f.pane.setCurrentSegment(std::nullopt, true);
        const int before = f.scroll();
        QTest::qWait(300);
        QCOMPARE(f.scroll(), before);
    }
};

// The environment is created before the QApplication and, since locals are destroyed in reverse
// order, outlives it.
int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    TranscriptPaneViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "transcript_pane_view_test.moc"
