// The program starts and keeps running.
#include "AppTestEnvironment.h"

#include <QProcess>
#include <QtTest>

class LaunchTest : public QObject {
    Q_OBJECT
private slots:
    void starts()
    {
        talvoro::test::AppTestEnvironment env;
        QProcess app;
        app.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        QTest::qWait(1500);
        QCOMPARE(app.state(), QProcess::Running);
        app.kill();
        app.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "launch_test.moc"
