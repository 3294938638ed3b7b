// The thin progress bar: without a range its segment sweeps across while it
// is on screen; with one it fills to its value.
#include "AppTestEnvironment.h"

#include "app/common/ActivityBar.h"

#include <QApplication>
#include <QtTest>

using talvoro::ActivityBar;

class ActivityBarTest : public QObject {
    Q_OBJECT
private slots:
    void indeterminateBarMoves()
    {
        const QColor accent(0x58, 0x56, 0xd6);
        ActivityBar bar(accent);
        bar.setRange(0, 0);
        bar.resize(240, 6);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QImage first = bar.grab().toImage();
        // Work shows from the first frame: a good part of the bar is lit.
        int lit = 0;
        for (int x = 0; x < first.width(); ++x)
            lit += first.pixelColor(x, 3) == accent;
        QVERIFY2(lit >= first.width() / 4, qPrintable(QStringLiteral("%1 px lit").arg(lit)));
        QTest::qWait(350);
        const QImage later = bar.grab().toImage();
        QVERIFY(first != later);
        talvoro::test::saveScreenshot(bar, QStringLiteral("activity-bar-busy"));
    }

    void determinateBarFillsToItsValue()
    {
        const QColor accent(0x58, 0x56, 0xd6);
        ActivityBar bar(accent);
        bar.setRange(0, 100);
        bar.setValue(50);
        bar.resize(240, 6);
        bar.show();
        QVERIFY(QTest::qWaitForWindowExposed(&bar));
        const QImage image = bar.grab().toImage();
        QCOMPARE(image.pixelColor(60, 3), accent);
        QVERIFY(image.pixelColor(180, 3) != accent);
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    ActivityBarTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "activity_bar_test.moc"
