// Where things sit while a recording runs, on the private sound server: the
// tab switcher stays in the centre of the toolbar whatever comes and goes
// beside it (the recording chip, the transcription options), and the tray
// panel's running time sits in the middle of the panel, as "Paused" does.
#include "AppTestEnvironment.h"

#include "app/recording/ElapsedTimeLabel.h"
#include "app/recording/RecChip.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/MainWindow.h"
#include "app/shell/MenuRow.h"
#include "app/shell/TalvoroApplication.h"
#include "app/shell/TrayPanel.h"

#include <QApplication>
#include <QLabel>
#include <QStyle>
#include <QTabBar>
#include <QToolButton>
#include <QtTest>

using namespace talvoro;

namespace {

// Each tab's left edge on the screen.
QList<int> tabPositions(QTabBar& tabs)
{
    // Each entry is the tab's left edge in screen coordinates, so moving the whole switcher inside
    // the toolbar changes the list, not only moving a tab within the bar.
    QList<int> xs;
    for (int i = 0; i < tabs.count(); ++i) xs << tabs.mapToGlobal(tabs.tabRect(i).topLeft()).x();
    return xs;
}

// How far the middle of a label's drawn text is from the middle of `frame`.
double offCentre(QLabel& label, QWidget& frame)
{
    const QSize textSize(label.fontMetrics().horizontalAdvance(label.text()), label.fontMetrics().height());
    // alignedRect places a box the size of the text inside contentsRect by the label's alignment
    // and direction; for example, 60 px of right-aligned text in a 200 px contents rect starts at
    // x 140.
    const QRect text = QStyle::alignedRect(label.layoutDirection(), label.alignment(), textSize, label.contentsRect());
    // The text's left edge is mapped into frame coordinates and half its width is added: text
    // starting at 170 in a 400 px frame, 60 px wide, gives 200, so the function returns 0.
    const double middle = label.mapTo(&frame, QPoint(text.left(), 0)).x() + text.width() / 2.0;
    return middle - frame.width() / 2.0;
}

// Returns the first child label with exactly this text that would be visible when parent is shown;
// hidden labels with the same text are skipped, and nullptr means none matched.
QLabel* visibleLabel(QWidget& parent, const QString& text)
{
    for (auto* label : parent.findChildren<QLabel*>())
        if (label->isVisibleTo(&parent) && label->text() == text) return label;
    return nullptr;
}

void settle(RecordingViewModel& model)
{
    // Allows up to 15 s for a start or stop to finish; the 100 ms after it lets pending events run
    // before positions are measured.
    QTRY_VERIFY_WITH_TIMEOUT(!model.toggleInFlight(), 15000);
    QTest::qWait(100);
}

} // namespace

// env is a member, so it is constructed after the QApplication in main and lasts for every test
// function.
class RecordingLayoutX11Test : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;

private slots:
    void tabsStayPut_whileTheChipAndTheOptionsComeAndGo()
    {
        TalvoroApplication talvoro;
        talvoro.recording().setAccidentalPressWindow(std::chrono::milliseconds(0)); // faster than a person
        talvoro.start();
        MainWindow& window = talvoro.mainWindow();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        RecordingViewModel& model = talvoro.recording();
        // Waits for the sound server's device list before pressing record.
        QTRY_VERIFY_WITH_TIMEOUT(!model.devices().empty(), 10000);
        auto* tabs = window.findChild<QTabBar*>(QStringLiteral("viewSwitcher"));
        QVERIFY(tabs);
        QTest::qWait(100);
        // The baseline for every later QCOMPARE; a shift of a single pixel in any tab fails them.
        const QList<int> idle = tabPositions(*tabs);
        // The switcher is the toolbar's centre piece.
        const int middle = tabs->mapTo(&window, tabs->rect().center()).x();
        // One pixel of slack covers the integer halving: a window 801 px wide gives 400, while the
        // bar's centre may round to 401.
        QVERIFY2(qAbs(middle - window.width() / 2) <= 1, qPrintable(QString::number(middle)));
        test::saveScreenshot(window, QStringLiteral("main-window-before-recording"));

        RecordButton* record = window.recordingView()->recordButton();
        QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
        settle(model);
        QVERIFY(model.isRecording());
        QVERIFY(window.recChip()->isVisibleTo(&window));
        // Compared right after the chip has appeared beside the switcher.
        QCOMPARE(tabPositions(*tabs), idle);
        test::saveScreenshot(window, QStringLiteral("main-window-while-recording"));

        // The Transcripts tab adds its options button beside the chip.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(1).center());
        // Tab 1 is the one that brings the options button; the wait is needed because it appears
        // after the tab change is handled.
        QTRY_VERIFY(window.optionsButton()->isVisibleTo(&window));
        QTest::qWait(100);
        QCOMPARE(tabPositions(*tabs), idle);
        test::saveScreenshot(window, QStringLiteral("main-window-transcripts-while-recording"));
        // Back on tab 0 the options button must hide, leaving only the chip beside the switcher.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(0).center());
        QTRY_VERIFY(!window.optionsButton()->isVisibleTo(&window));

        QTest::mouseClick(record, Qt::LeftButton, {}, record->rect().center());
        settle(model);
        QVERIFY(!model.isRecording());
        // With the chip gone again, the tabs are still at their idle positions.
        QCOMPARE(tabPositions(*tabs), idle);
    }

    void panelTime_sitsInTheMiddle_likePaused()
    {
        TalvoroApplication talvoro;
        talvoro.start();
        RecordingViewModel& model = talvoro.recording();
        QTRY_VERIFY_WITH_TIMEOUT(!model.devices().empty(), 10000);
        TrayPanel& panel = talvoro.panel();
        // Pops the panel up against a 20×20 anchor rectangle at x 400, the same anchor used again
        // below.
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        QTest::mouseClick(panel.startRow(), Qt::LeftButton);
        settle(model);
        QVERIFY(model.isRecording());
        QTRY_VERIFY(panel.showsRecordingContent());
        // If the panel is no longer shown after the start click, it is popped up again so the
        // label can be measured.
        if (!panel.isVisible()) panel.popupAt(QRect(400, 0, 20, 20));
        QTest::qWait(1200); // a tick of the clock

        auto* time = panel.findChild<ElapsedTimeLabel*>();
        QVERIFY(time && time->isVisibleTo(&panel));
        // Measured against the panel's full width, with the same 1 px tolerance used for the
        // switcher.
        QVERIFY2(qAbs(offCentre(*time, panel)) <= 1.0, qPrintable(QString::number(offCentre(*time, panel))));
        test::saveScreenshot(panel, QStringLiteral("panel-while-recording"));

        MenuRow* pause = nullptr;
        for (auto* row : panel.findChildren<MenuRow*>())
            if (row->isVisibleTo(&panel) && row->accessibleName() == QStringLiteral("Pause Recording")) pause = row;
        QVERIFY(pause);
        QTest::mouseClick(pause, Qt::LeftButton);
        QTRY_VERIFY(model.isPaused());
        QTest::qWait(300);
        QLabel* paused = visibleLabel(panel, QStringLiteral("Paused"));
        QVERIFY(paused);
        // Uses the same measure as the running time, so both texts share one centre.
        QVERIFY2(qAbs(offCentre(*paused, panel)) <= 1.0, qPrintable(QString::number(offCentre(*paused, panel))));
        test::saveScreenshot(panel, QStringLiteral("panel-paused"));

        // Stopped through the model and settled so the recording has ended before the application
        // object is destroyed.
        model.stopRecording();
        settle(model);
        QVERIFY(!model.isRecording());
    }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    RecordingLayoutX11Test test;
    return QTest::qExec(&test, argc, argv);
}

#include "recording_layout_x11_test.moc"
