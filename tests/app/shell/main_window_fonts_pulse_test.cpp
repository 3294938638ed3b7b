// While a recording runs, at the desktop's font size (run at 9, 11 and 16
// points, on a 1366×768 screen): the Record tab's timer and the tool bar's
// recording chip, and the tray panel's recording page, running and paused,
// drawn at their sizes relative to that font and nothing cut off, squeezed
// or overlapped. Screenshots of each state per size for review.
#include "AppTestEnvironment.h"
#include "ClippedText.h"
#include "DesktopFont.h"

#include "app/common/AppState.h"
#include "app/recording/RecChip.h"
#include "app/recording/RecordButton.h"
#include "app/recording/RecordingView.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/MainWindow.h"
#include "app/shell/TrayPanel.h"
#include "app/transcripts/TranscriptModels.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using namespace talvoro;

namespace {

// The size in points a text designed at `points` must have at the desktop's font, N/13 of it: at a
// 9-point desktop an 11-point text must be 9 × 11 / 13 ≈ 7.62 pt, and a 13-point text matches the
// desktop exactly.
qreal expectedPoints(qreal points) { return QApplication::font().pointSizeF() * points / 13; }

void expectWhole(QWidget& widget, const QString& state)
{
    // The short wait runs pending layout and paint events, so the faults are read from the
    // finished layout.
    QTest::qWait(50);
    const QStringList faults = test::layoutFaults(widget, state);
    QVERIFY2(faults.isEmpty(), qPrintable(state + QStringLiteral(": ") + faults.join(QStringLiteral("; "))));
}

// The label showing exactly this text under the root.
QLabel* labelWith(QWidget& root, const QString& text)
{
    // Only labels visible relative to the root count, and the first match found is returned; null
    // when none shows that text.
    for (QLabel* label : root.findChildren<QLabel*>())
        if (label->isVisibleTo(&root) && label->text() == text) return label;
    return nullptr;
}

// The button is matched by its accessible name, not its shown text, and only if visible relative
// to the root; null when none matches.
QPushButton* buttonNamed(QWidget& root, const QString& name)
{
    for (QPushButton* button : root.findChildren<QPushButton*>())
        if (button->isVisibleTo(&root) && button->accessibleName() == name) return button;
    return nullptr;
}

void expectSize(QLabel* label, qreal points, const QString& what)
{
    QVERIFY2(label, qPrintable(what + QStringLiteral(" is not on show")));
    // A 0.05-point tolerance absorbs rounding in the scaled size; the message gives both the
    // actual and the expected size.
    QVERIFY2(qAbs(label->font().pointSizeF() - expectedPoints(points)) < 0.05,
             qPrintable(QStringLiteral("%1 is %2 pt, not %3")
                            .arg(what)
                            .arg(label->font().pointSizeF())
                            .arg(expectedPoints(points))));
}

} // namespace

class MainWindowFontsPulseTest : public QObject {
    Q_OBJECT
private slots:
    void recordingAndPaused()
    {
        AppState appState;
        RecordingViewModel recording;
        TranscriptModels transcripts;
        MainWindow window(appState, recording, transcripts);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The window is shrunk to its minimum size hint, the tightest layout the timer and chip
        // must fit.
        window.resize(window.minimumSizeHint());
        // The record button is clicked only once the model lists input devices.
        QTRY_VERIFY_WITH_TIMEOUT(!recording.devices().empty(), 5000);

        RecordingView& view = *window.recordingView();
        QTest::mouseClick(view.recordButton(), Qt::LeftButton, {}, view.recordButton()->rect().center());
        QTRY_VERIFY_WITH_TIMEOUT(recording.isRecording() && !recording.toggleInFlight(), 15000);
        // The button's shape change must have ended, or the layout checked would be a frame of its
        // animation.
        QTRY_VERIFY(!view.recordButton()->isChangingShape());
        expectSize(labelWith(*window.recChip(), QStringLiteral("REC")), 11, QStringLiteral("the chip's REC"));
        expectSize(labelWith(view, QStringLiteral("Participants")), 12, QStringLiteral("the meter's name"));
        expectWhole(window, QStringLiteral("fonts-recording"));

        // The panel shares the window's models, so it opens on the recording page of the recording
        // already running.
        TrayPanel panel(appState, recording, transcripts);
        panel.popupAt(QRect(400, 0, 20, 20));
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        expectSize(labelWith(panel, QStringLiteral("Recording")), 13, QStringLiteral("the panel's heading"));
        expectSize(labelWith(panel, QStringLiteral("Stop Recording")), 13, QStringLiteral("the panel's Stop"));
        expectWhole(panel, QStringLiteral("fonts-panel-recording"));

        QPushButton* pause = buttonNamed(view, QStringLiteral("Pause"));
        QVERIFY(pause);
        QTest::mouseClick(pause, Qt::LeftButton);
        // The paused state is checked only once no toggle is still in flight, so both window and
        // panel show it settled.
        QTRY_VERIFY_WITH_TIMEOUT(recording.isPaused() && !recording.toggleInFlight(), 15000);
        expectWhole(window, QStringLiteral("fonts-paused"));
        expectWhole(panel, QStringLiteral("fonts-panel-paused"));

        // Stop comes from the panel, not the Record tab, and the test waits until the recording
        // has ended with no toggle in flight.
        QPushButton* stop = buttonNamed(panel, QStringLiteral("Stop Recording"));
        QVERIFY(stop);
        QTest::mouseClick(stop, Qt::LeftButton);
        QTRY_VERIFY_WITH_TIMEOUT(!recording.isRecording() && !recording.toggleInFlight(), 15000);
    }
};

TALVORO_FONT_TEST_MAIN(MainWindowFontsPulseTest)
#include "main_window_fonts_pulse_test.moc"
