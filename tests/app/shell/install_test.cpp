// `cmake --install` lays out the application folder (both programs and
// talvoro-app.json) and a desktop entry with its icon in the user's data
// folder, here inside a private home.
#include "AppTestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QtTest>

class InstallTest : public QObject {
    Q_OBJECT
private slots:
    void laysOutTheApplicationAndDesktopEntry()
    {
        // The install is pointed at a home inside this temporary folder, so the real user's data
        // folder is never written to.
        const talvoro::test::TempFolder temp("talvoro-install");
        const QDir home(QString::fromStdString(temp.path().string()));
        const QString build = QStringLiteral(TALVORO_BUILD_DIR);
        const QString prefix = home.filePath(QStringLiteral(".local/opt/Talvoro"));
        QProcess install;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME is moved to the private home; XDG_DATA_HOME, TALVORO_DESKTOP_DATA_DIR and DESTDIR
        // are removed so that no value inherited from the caller's environment can move where
        // files land. DESTDIR would put every installed path under another root, and XDG_DATA_HOME
        // would replace the $HOME/.local/share default that the checks below expect.
        env.insert(QStringLiteral("HOME"), home.absolutePath());
        env.remove(QStringLiteral("XDG_DATA_HOME"));
        env.remove(QStringLiteral("TALVORO_DESKTOP_DATA_DIR"));
        env.remove(QStringLiteral("DESTDIR"));
        install.setProcessEnvironment(env);
        // --prefix overrides the prefix set when the build was configured, so the application
        // folder goes to .local/opt/Talvoro inside the private home.
        install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), build, QStringLiteral("--prefix"), prefix});
        // Sixty seconds at most; a hung cmake fails the test instead of blocking it.
        QVERIFY(install.waitForFinished(60000));
        // On a non-zero exit, cmake's standard error becomes the failure message.
        QVERIFY2(install.exitCode() == 0, install.readAllStandardError().constData());

        // Each of the two programs must sit directly in the prefix folder as a regular file that
        // is executable.
        for (const char* program : {"talvoro", "TalvoroAgent"}) {
            QFileInfo file(prefix + QLatin1Char('/') + QLatin1String(program));
            QVERIFY2(file.isFile() && file.isExecutable(), program);
        }
        QVERIFY(QFileInfo(prefix + QStringLiteral("/tamblewick.skill")).isFile());
        QFile json(prefix + QStringLiteral("/talvoro-app.json"));
        QVERIFY(json.open(QIODevice::ReadOnly));
        // If the file is not a JSON object, object() is empty, so the identifier check fails and
        // nothing crashes.
        const QJsonObject app = QJsonDocument::fromJson(json.readAll()).object();
        QVERIFY(!app.value(QStringLiteral("identifier")).toString().isEmpty());
        QCOMPARE(app.value(QStringLiteral("version")).toString(), QStringLiteral("1.0.0"));
        // An installed application is one the updater may replace.
        QVERIFY(!app.contains(QStringLiteral("buildTree")));

        // The desktop entry and icon are looked for under the private home's .local/share, not
        // under the prefix.
        const QString share = home.filePath(QStringLiteral(".local/share"));
        QVERIFY(QFileInfo(share + QStringLiteral("/icons/hicolor/scalable/apps/talvoro.svg")).isFile());
        QFile desktop(share + QStringLiteral("/applications/talvoro.desktop"));
        QVERIFY(desktop.open(QIODevice::ReadOnly | QIODevice::Text));
        const QString entry = QString::fromUtf8(desktop.readAll());
        // The group header has to be the very first line of the file.
        QVERIFY(entry.startsWith(QStringLiteral("[Desktop Entry]\n")));
        // Exec must name the installed program by its absolute path inside double quotes; the
        // whole entry is printed if this fails.
        QVERIFY2(entry.contains(QStringLiteral("\nExec=\"") + prefix + QStringLiteral("/talvoro\"\n")), qPrintable(entry));
        QVERIFY(entry.contains(QStringLiteral("\nIcon=talvoro\n")));
        QVERIFY(entry.contains(QStringLiteral("\nType=Application\n")));

        // The entry passes the validator a Debian desktop has (install-deps
        // brings it, so a missing one is a broken machine, not a skip).
        QProcess validate;
        validate.start(QStringLiteral("desktop-file-validate"), {desktop.fileName()});
        // If the validator cannot even start, the test fails and names the script that installs
        // it.
        QVERIFY2(validate.waitForStarted(5000), "desktop-file-validate could not start: run scripts/install-deps");
        QVERIFY(validate.waitForFinished(10000));
        QVERIFY2(validate.exitStatus() == QProcess::NormalExit && validate.exitCode() == 0,
                 (validate.readAllStandardOutput() + validate.readAllStandardError()).constData());
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QCoreApplication app(argc, argv);
    InstallTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "install_test.moc"
