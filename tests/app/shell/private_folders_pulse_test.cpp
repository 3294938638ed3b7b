// The program where the session gives it little: no runtime folder (a login
// over ssh or su), no base-directory variables or relative ones, a wide
// umask. Every folder made while it starts and talks to the sound server,
// by its own code or by a library in it, is private to the user, and nothing
// lands in the working folder.
#include "AppTestEnvironment.h"
#include "Files.h"

#include <QProcess>
#include <QtTest>

#include <filesystem>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace {

// Every folder below `top` whose mode is not exactly 0700, with its mode.
QStringList foldersNotPrivate(const fs::path& top)
{
    QStringList found;
    for (const auto& entry : fs::recursive_directory_iterator(top)) {
        struct stat info {};
        if (::lstat(entry.path().c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) continue;
        if ((info.st_mode & 07777) != 0700)
            found << QStringLiteral("%1 (%2)").arg(QString::fromStdString(entry.path().string()),
                                                    QString::number(info.st_mode & 07777, 8));
    }
    return found;
}

bool holdsSocket(const fs::path& folder)
{
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        if (entry.path().extension() == ".socket") return true;
    return false;
}

} // namespace

class PrivateFoldersTest : public QObject {
    Q_OBJECT
private slots:
    void everyFolderMadeIsPrivate_data()
    {
        QTest::addColumn<int>("mask");
        QTest::addColumn<bool>("relativeValues");
        QTest::newRow("umask 022") << 0022 << false;
        QTest::newRow("umask 000") << 0000 << false;
        QTest::newRow("umask 000, relative base directories") << 0000 << true;
    }

    void everyFolderMadeIsPrivate()
    {
        QFETCH(int, mask);
        QFETCH(bool, relativeValues);
        talvoro::test::AppTestEnvironment env;
        const fs::path root = env.folder().root();
        const fs::path home = root / "home", temporary = root / "tmp", working = root / "working";
        for (const auto& folder : {home, temporary, working}) fs::create_directories(folder);

        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"XDG_RUNTIME_DIR", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME",
                                 "XDG_STATE_HOME"}) {
            if (relativeValues) environment.insert(QString::fromLatin1(name), QStringLiteral("here"));
            else environment.remove(QString::fromLatin1(name));
        }
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.string()));
        environment.insert(QStringLiteral("TMPDIR"), QString::fromStdString(temporary.string()));

        QProcess app;
        app.setProcessEnvironment(environment);
        app.setWorkingDirectory(QString::fromStdString(working.string()));
        app.setChildProcessModifier([mask] { ::umask(static_cast<mode_t>(mask)); });
        app.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        // Without a session folder its socket is in the data folder.
        const fs::path dataFolder = home / ".local" / "share" / "Talvoro";
        QTRY_VERIFY_WITH_TIMEOUT(holdsSocket(dataFolder), 15000);
        QTest::qWait(1500); // its start goes on after the socket: the window, the sound server
        QCOMPARE(app.state(), QProcess::Running);
        app.kill();
        app.waitForFinished(10000);

        const QStringList open = foldersNotPrivate(home) + foldersNotPrivate(temporary);
        QVERIFY2(open.isEmpty(), qPrintable(open.join(QStringLiteral(", "))));
        QStringList written;
        for (const auto& name : talvoro::test::folderEntries(working)) written << QString::fromStdString(name);
        QVERIFY2(written.isEmpty(), qPrintable(QStringLiteral("in the working folder: ") + written.join(u' ')));
    }
};

QTEST_GUILESS_MAIN(PrivateFoldersTest)
#include "private_folders_pulse_test.moc"
