// A count with its noun: the singular for exactly one, the plural otherwise.
#include "AppTestEnvironment.h"

#include "app/common/CountText.h"

#include <QCoreApplication>
#include <QtTest>

using namespace talvoro;

class CountTextTest : public QObject {
    Q_OBJECT
private slots:
    // 0 and 21 both take the plural, showing that only exactly one is singular and the last digit
    // does not matter.
    void countText_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<QString>("shown");
        QTest::newRow("none") << qint64(0) << QStringLiteral("0 segments");
        QTest::newRow("one") << qint64(1) << QStringLiteral("1 segment");
        QTest::newRow("two") << qint64(2) << QStringLiteral("2 segments");
        QTest::newRow("twenty-one") << qint64(21) << QStringLiteral("21 segments");
    }
    void countText()
    {
        QFETCH(qint64, count);
        QFETCH(QString, shown);
        // The caller supplies both noun forms, and the count is shown as plain digits in front of
        // them.
        QCOMPARE(talvoro::countText(count, QStringLiteral("segment"), QStringLiteral("segments")), shown);
    }
};

int main(int argc, char** argv)
{
    // The test environment is constructed before the application object and outlives it.
    talvoro::test::AppTestEnvironment environment;
    QCoreApplication app(argc, argv);
    CountTextTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "count_text_test.moc"
