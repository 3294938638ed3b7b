// The program starts and keeps running; a second launch hands over to it.
#include "AppTestEnvironment.h"

#include "app/shell/SingleInstance.h"

#include <QLocalSocket>
#include <QProcess>
#include <QtTest>

#include <filesystem>

class LaunchTest : public QObject {
    Q_OBJECT
private slots:
    void starts_andASecondLaunchHandsOver()
    {
        talvoro::test::AppTestEnvironment env;
        QProcess app;
        app.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        QTest::qWait(1500);
        QCOMPARE(app.state(), QProcess::Running);

        // The first one listens for later launches.
        const QString socket = QString::fromStdString(talvoro::SingleInstance::socketPath().string());
        QTRY_VERIFY_WITH_TIMEOUT(std::filesystem::exists(socket.toStdString()), 5000);

        // A second launch asks it to show itself and ends at once, without a
        // window or tray icon of its own; so does one that names the same
        // data folder otherwise, through a link.
        const auto root = env.folder().root();
        std::filesystem::create_directory_symlink(root, root / "alias");
        QProcessEnvironment throughLink = QProcessEnvironment::systemEnvironment();
        throughLink.insert(QStringLiteral("XDG_DATA_HOME"), QString::fromStdString((root / "alias" / "data").string()));
        for (const auto& environment : {QProcessEnvironment::systemEnvironment(), throughLink}) {
            QProcess second;
            second.setProcessEnvironment(environment);
            second.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
            QVERIFY(second.waitForStarted(10000));
            QVERIFY2(second.waitForFinished(10000), "the second launch kept running");
            QCOMPARE(second.exitStatus(), QProcess::NormalExit);
            QCOMPARE(second.exitCode(), 0);
            QCOMPARE(app.state(), QProcess::Running);
        }

        // Once the first has ended, a launch becomes the application again
        // (the kernel dropped its lock; the stale socket is replaced).
        app.kill();
        app.waitForFinished(10000);
        QProcess third;
        third.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY(third.waitForStarted(10000));
        const auto listens = [&] {
            QLocalSocket probe;
            probe.connectToServer(socket);
            return probe.waitForConnected(500);
        };
        QTRY_VERIFY_WITH_TIMEOUT(listens(), 15000);
        QCOMPARE(third.state(), QProcess::Running);
        third.kill();
        third.waitForFinished(10000);
    }
};

QTEST_GUILESS_MAIN(LaunchTest)
#include "launch_test.moc"
