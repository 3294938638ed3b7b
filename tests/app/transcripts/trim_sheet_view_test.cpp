// The trim sheet: clamping when a slider is let go, the one-second minimum,
// the keys, and what it hands on.
#include "AppTestEnvironment.h"

#include "app/transcripts/TrimSheet.h"

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSlider>
#include <QtTest>

#include <optional>

using talvoro::TrimSheet;

namespace {

// A drag of the handle to a position, let go there.
void drag(QSlider* slider, double seconds)
{
    // Holding the slider down around setValue mimics a real drag; the sheet clamps only when the
    // slider is released. Slider values are milliseconds, so 9.5 s becomes 9500.
    slider->setSliderDown(true);
    slider->setValue(int(std::lround(seconds * 1000)));
    slider->setSliderDown(false);
}

} // namespace

class TrimSheetViewTest : public QObject {
    Q_OBJECT
private slots:
    void dragAndLetGo_data()
    {
        QTest::addColumn<double>("duration");
        QTest::addColumn<double>("initialStart");
        QTest::addColumn<QString>("handle");
        QTest::addColumn<double>("to");
        QTest::addColumn<double>("expectedStart");
        QTest::addColumn<double>("expectedEnd");
        QTest::addColumn<bool>("canCreate");
        // Handles that meet or cross are pushed one second apart and kept inside the recording:
        // start dragged to 10 in a 10 s recording ends at 9.
        QTest::newRow("start to the far end keeps the last second") << 10.0 << 0.0 << "start" << 10.0 << 9.0 << 10.0 << true;
        QTest::newRow("end to zero keeps the first second") << 10.0 << 0.0 << "end" << 0.0 << 0.0 << 1.0 << true;
        // In a 0.8 s recording the one-second gap cannot fit, so the end stops at the duration and
        // Create stays disabled.
        QTest::newRow("end to zero in a short recording") << 0.8 << 0.0 << "end" << 0.0 << 0.0 << 0.8 << false;
        // With start at 9.5, start plus one second would be 10.5, so the end is capped at 10 and
        // the 0.5 s range leaves Create off.
        QTest::newRow("end below a late start snaps to the duration") << 10.0 << 9.5 << "end" << 9.0 << 9.5 << 10.0 << false;
        // The one-second minimum is inclusive.
        QTest::newRow("exactly one second enables") << 10.0 << 0.0 << "end" << 1.0 << 0.0 << 1.0 << true;
        // An end that stays above the start is not moved even when the gap is under a second; the
        // short range only disables Create.
        QTest::newRow("just under one second does not") << 10.0 << 0.0 << "end" << 0.99 << 0.0 << 0.99 << false;
    }
    void dragAndLetGo()
    {
        QFETCH(double, duration);
        QFETCH(double, initialStart);
        QFETCH(QString, handle);
        QFETCH(double, to);
        QFETCH(double, expectedStart);
        QFETCH(double, expectedEnd);
        QFETCH(bool, canCreate);
        TrimSheet sheet(QStringLiteral("Weekly sync"), duration);
        // A new sheet covers the whole recording.
        QCOMPARE(sheet.start(), 0.0);
        QCOMPARE(sheet.end(), duration);
        // The start is already 0, so it is dragged only when the row asks for a later start.
        if (initialStart > 0)
            drag(sheet.startSlider(), initialStart);
        drag(handle == QLatin1String("start") ? sheet.startSlider() : sheet.endSlider(), to);
        QCOMPARE(sheet.start(), expectedStart);
        QCOMPARE(sheet.end(), expectedEnd);
        // Create is enabled exactly when the chosen range is at least one second long.
        QCOMPARE(sheet.createButton()->isEnabled(), canCreate);
    }

    void crossedHandlesReadZeroWhileDragging()
    {
        TrimSheet sheet(QStringLiteral("x"), 10.0);
        drag(sheet.startSlider(), 6.0);
        // The end handle is pressed and left down, so its value is read in the middle of a drag.
        sheet.endSlider()->setSliderDown(true);
        sheet.endSlider()->setValue(3000);
        QCOMPARE(sheet.end(), 3.0); // not clamped during the drag
        // While the handles are crossed the length would be negative (3 − 6), and it is shown as
        // 00:00.
        QCOMPARE(sheet.newLengthText(), QStringLiteral("New length: 00:00"));
        QVERIFY(!sheet.createButton()->isEnabled());
        sheet.endSlider()->setSliderDown(false);
        // On release the end is pushed to start plus one second: 6 + 1 = 7.
        QCOMPARE(sheet.end(), 7.0);
    }

    void lengthsAndTimesAreWholeSeconds()
    {
        // A 7200 s recording must show its end time as 2:00:00 in one of the sheet's labels.
        TrimSheet sheet(QStringLiteral("x"), 7200.0);
        const QList<QLabel*> labels = sheet.findChildren<QLabel*>();
        const bool showsEnd = std::any_of(labels.begin(), labels.end(),
                                          [](QLabel* l) { return l->text() == QLatin1String("2:00:00"); });
        QVERIFY(showsEnd);
        sheet.setStart(100.0);
        sheet.setEnd(159.6);
        // 159.6 − 100 = 59.6 s, which rounds to 60 s and is shown as 01:00.
        QCOMPARE(sheet.newLengthText(), QStringLiteral("New length: 01:00"));
    }

    void unknownDurationOffersOnlyCancel_data()
    {
        QTest::addColumn<std::optional<double>>("duration");
        // Absent, zero and NaN durations are all treated as unknown.
        QTest::newRow("absent") << std::optional<double>();
        QTest::newRow("zero") << std::optional<double>(0.0);
        QTest::newRow("not a number") << std::optional<double>(std::nan(""));
    }
    void unknownDurationOffersOnlyCancel()
    {
        QFETCH(std::optional<double>, duration);
        TrimSheet sheet(QStringLiteral("x"), duration);
        // With an unknown duration no sliders are built; the Create button still exists but stays
        // disabled.
        QVERIFY(!sheet.startSlider());
        QVERIFY(!sheet.createButton()->isEnabled());
        const QList<QLabel*> labels = sheet.findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            return l->text() == QLatin1String("The recording's duration could not be determined.");
        }));
    }

    void returnCreatesOnlyWhileEnabledAndEscapeCloses()
    {
        QWidget host;
        // A shown host lets the sheet open as a real child window, so key presses reach it.
        host.resize(600, 400);
        host.show();
        auto* sheet = new TrimSheet(QStringLiteral("<b>Sync</b>"), 10.0, &host);
        QSignalSpy trims(sheet, &TrimSheet::trimRequested);
        sheet->open();
        // Waits until the sheet is on screen before the screenshot and key clicks.
        QVERIFY(QTest::qWaitForWindowExposed(sheet));
        talvoro::test::saveScreenshot(*sheet, QStringLiteral("trim-sheet"));
        const QList<QLabel*> labels = sheet->findChildren<QLabel*>();
        QVERIFY(std::any_of(labels.begin(), labels.end(), [](QLabel* l) {
            // The title is set as plain text, so the markup in the recording name appears
            // literally inside the quotes.
            return l->text() == QStringLiteral("Trim “<b>Sync</b>”") && l->textFormat() == Qt::PlainText;
        }));

        drag(sheet->startSlider(), 9.5); // 0.5 s left: Create disabled
        // Return does nothing while Create is disabled, and the sheet stays open.
        QTest::keyClick(sheet, Qt::Key_Return);
        QCOMPARE(trims.count(), 0);
        QVERIFY(sheet->isVisible());

        // Moving the start back to 2.0 restores a range of 8 s, which enables Create.
        drag(sheet->startSlider(), 2.0);
        QTest::keyClick(sheet, Qt::Key_Return);
        QCOMPARE(trims.count(), 1);
        // trimRequested carries the start and end in seconds as its first two arguments, and the
        // sheet closes after sending it.
        QCOMPARE(trims.at(0).at(0).toDouble(), 2.0);
        QCOMPARE(trims.at(0).at(1).toDouble(), 10.0);
        QVERIFY(!sheet->isVisible());

        auto* second = new TrimSheet(QStringLiteral("x"), 10.0, &host);
        QSignalSpy secondTrims(second, &TrimSheet::trimRequested);
        second->open();
        // Escape closes the sheet without sending a trim.
        QTest::keyClick(second, Qt::Key_Escape);
        QVERIFY(!second->isVisible());
        QCOMPARE(secondTrims.count(), 0);
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    TrimSheetViewTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "trim_sheet_view_test.moc"
