// In a private X session with a real tray host (trayer): the tray icon opens
// the panel; closing the main window keeps the application in the tray,
// without a tray it quits; and quitting during a recording (SIGTERM, Ctrl+Q)
// first stops it, leaving both tracks complete and the shared state idle.
#include "AppTestEnvironment.h"
#include "TrackSamples.h"

#include "app/shell/MainWindow.h"
#include "app/recording/RecordingViewModel.h"
#include "app/shell/TalvoroApplication.h"
#include "app/shell/TrayPanel.h"
#include "core/TalvoroStore.h"

#include <QApplication>
#include <QProcess>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <filesystem>

using namespace talvoro;
namespace fs = std::filesystem;

namespace {

// Run as a child: the real application, which starts a recording at once and
// says so on stdout.
int runChild(int argc, char** argv)
{
    QApplication app(argc, argv);
    TalvoroApplication talvoro;
    talvoro.installTerminationHandler();
    talvoro.start();
    QObject::connect(&talvoro.recording(), &RecordingViewModel::isRecordingChanged, [](bool on) {
        if (!on) return;
        std::puts("recording");
        std::fflush(stdout);
    });
    QTimer::singleShot(0, &talvoro, [&] { talvoro.recording().startRecording(); });
    return app.exec();
}

} // namespace

class TrayQuitTest : public QObject {
    Q_OBJECT
private:
    QProcess trayer_;

    void startTrayHost()
    {
        trayer_.start(QStringLiteral("trayer"), {QStringLiteral("--edge"), QStringLiteral("top"), QStringLiteral("--align"),
                                                  QStringLiteral("right"), QStringLiteral("--widthtype"),
                                                  QStringLiteral("pixel"), QStringLiteral("--width"),
                                                  QStringLiteral("120"), QStringLiteral("--height"),
                                                  QStringLiteral("24")});
        QVERIFY2(trayer_.waitForStarted(5000), "trayer did not start");
        QTRY_VERIFY2_WITH_TIMEOUT(QSystemTrayIcon::isSystemTrayAvailable() || trayer_.state() != QProcess::Running,
                                  "no tray appeared", 10000);
        QVERIFY2(trayer_.state() == QProcess::Running, trayer_.readAllStandardError().constData());
    }

    void quitDuringRecording(const std::function<void(QProcess&)>& quit)
    {
        std::error_code ignored;
        fs::remove_all(TalvoroStore::appSupportDirectory(), ignored);
        QProcess child;
        child.setProcessChannelMode(QProcess::SeparateChannels);
        child.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--child")});
        QVERIFY(child.waitForStarted(5000));
        QByteArray said;
        QTRY_VERIFY_WITH_TIMEOUT((said += child.readAllStandardOutput()).contains("recording") ||
                                     child.state() != QProcess::Running,
                                 15000);
        QVERIFY2(child.state() == QProcess::Running && said.contains("recording"),
                 (said + child.readAllStandardError()).constData());
        QVERIFY(TalvoroStore::readState().isRecording);
        QTest::qWait(1500);
        quit(child);
        QVERIFY2(child.state() == QProcess::NotRunning || child.waitForFinished(15000), "the application did not end");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);

        // The recording was stopped, not cut off: the state is idle and
        // both tracks decode to their stated ends.
        QVERIFY(!TalvoroStore::readState().isRecording);
        const auto recordings = TalvoroStore::listRecordings(10);
        QCOMPARE(recordings.size(), size_t(1));
        const auto& manifest = recordings.front();
        QVERIFY(manifest.micFileName && manifest.systemFileName);
        const auto dir = TalvoroStore::recordingsDirectory();
        QVERIFY(test::readableFrames(dir / *manifest.micFileName) > 48000 / 2);
        QVERIFY(test::readableFrames(dir / *manifest.systemFileName) > 48000 / 2);
    }

private slots:
    void sigterm_stopsTheRecordingFirst()
    {
        startTrayHost();
        quitDuringRecording([](QProcess& child) { ::kill(pid_t(child.processId()), SIGTERM); });
    }

    void ctrlQ_stopsTheRecordingFirst()
    {
        quitDuringRecording([](QProcess& child) {
            // Focus the main window, then press Ctrl+Q as a user would
            // (through XTEST, to whatever has the focus).
            auto xdotool = [](const QStringList& args) {
                QProcess tool;
                tool.start(QStringLiteral("xdotool"), args);
                tool.waitForFinished(10000);
            };
            // The tray icon's window may carry the same name: try each.
            QProcess search;
            search.start(QStringLiteral("xdotool"),
                         {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                          QString::number(child.processId()), QStringLiteral("--name"), QStringLiteral("^Talvoro$")});
            QVERIFY(search.waitForFinished(10000));
            const auto windows = QString::fromUtf8(search.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
            QVERIFY(!windows.isEmpty());
            for (const QString& window : windows) {
                if (child.state() != QProcess::Running) break;
                xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window});
                xdotool({QStringLiteral("key"), QStringLiteral("ctrl+q")});
                child.waitForFinished(3000);
            }
        });
    }

    void trayIconOpensThePanel()
    {
        TalvoroApplication app;
        app.start();
        QTRY_VERIFY_WITH_TIMEOUT(app.trayIcon()->geometry().isValid(), 10000);
        QVERIFY(app.trayIcon()->isVisible());
        QTest::qWait(500); // let the tray embed and map the icon

        // A real click on the icon in the tray opens the panel.
        const QPoint centre = app.trayIcon()->geometry().center();
        QProcess xdotool;
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("mousemove"), QString::number(centre.x()),
                                                  QString::number(centre.y())});
        QVERIFY(xdotool.waitForFinished(5000));
        QTest::qWait(200);
        xdotool.start(QStringLiteral("xdotool"), {QStringLiteral("click"), QStringLiteral("1")});
        QVERIFY(xdotool.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(app.panel().isVisible(), 5000);
        QVERIFY(!app.panel().showsRecordingContent());
        QTest::qWait(200);
        test::saveScreenshot(app.panel(), QStringLiteral("panel-from-tray"));

        // With a tray, closing the main window leaves the application running.
        app.panel().hide();
        app.mainWindow().close();
        QVERIFY(!app.mainWindow().isVisible());
        QVERIFY(!app.isQuitting());
    }

    void withoutTray_closingTheWindowQuits()
    {
        // Last, because the quit it asks for ends this test program's
        // event handling too. The tray host goes first.
        trayer_.terminate();
        QVERIFY(trayer_.waitForFinished(5000));
        QTRY_VERIFY_WITH_TIMEOUT(!QSystemTrayIcon::isSystemTrayAvailable(), 5000);
        TalvoroApplication app;
        app.start();
        QTRY_VERIFY(app.mainWindow().isVisible());
        app.mainWindow().close();
        QVERIFY(app.isQuitting());
    }

    void cleanupTestCase()
    {
        if (trayer_.state() == QProcess::Running) {
            trayer_.terminate();
            if (!trayer_.waitForFinished(3000)) trayer_.kill();
        }
    }
};

int main(int argc, char** argv)
{
    if (argc > 1 && std::string(argv[1]) == "--child") return runChild(argc, argv);
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    TrayQuitTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "tray_quit_x11_test.moc"
