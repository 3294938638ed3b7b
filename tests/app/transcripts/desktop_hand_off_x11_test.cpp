// Claude Desktop found through desktop entries and started with gio; files
// revealed through a fake FileManager1 service on the private session bus,
// and the folder opened when no file manager answers.
#include "AppTestEnvironment.h"
#include "app/transcripts/DesktopHandOff.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QFile>
#include <QtTest>

using namespace talvoro;

// Stands in for the file manager: records what it was asked to show.
class FakeFileManager : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")
public:
    QStringList shown;
public slots:
    void ShowItems(const QStringList& uris, const QString& startupId)
    {
        Q_UNUSED(startupId);
        shown += uris;
    }
};

// Receives what would go to the desktop's default handler.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl& url) { opened << url; }
};

namespace {

void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

QByteArray entry(const QString& name, const QString& exec)
{
    return "[Desktop Entry]\nType=Application\nName=" + name.toUtf8() + "\nExec=" + exec.toUtf8() + "\n";
}

} // namespace

class DesktopHandOffTest : public QObject {
    Q_OBJECT
    test::AppTestEnvironment env;
    QString root() const { return QString::fromStdString(env.folder().root().string()); }
    QString home() const { return root() + QStringLiteral("/data/applications"); }
    QString systemDir() const { return root() + QStringLiteral("/system"); }

private slots:
    void initTestCase()
    {
        qputenv("XDG_DATA_DIRS", (root() + QStringLiteral("/vendor:") + systemDir()).toUtf8());
    }

    void findsTheEntryByIdThenByName()
    {
        QCOMPARE(findClaudeDesktopEntry(), std::nullopt);

        // An entry named "Claude" deeper in the system folders counts when no
        // folder holds the id; other names and hidden entries do not.
        writeText(systemDir() + QStringLiteral("/applications/other.desktop"), entry("Claudette", "true"));
        writeText(systemDir() + QStringLiteral("/applications/gone.desktop"), entry("Claude", "true") + "Hidden=true\n");
        QCOMPARE(findClaudeDesktopEntry(), std::nullopt);
        writeText(systemDir() + QStringLiteral("/applications/vendor/assistant.desktop"), entry("Claude", "true"));
        QCOMPARE(findClaudeDesktopEntry(), std::optional(systemDir() + QStringLiteral("/applications/vendor/assistant.desktop")));

        // The id wins wherever it is, the user's folder first.
        writeText(systemDir() + QStringLiteral("/applications/claude-desktop.desktop"), entry("Claude Desktop", "true"));
        QCOMPARE(findClaudeDesktopEntry(), std::optional(systemDir() + QStringLiteral("/applications/claude-desktop.desktop")));
        writeText(home() + QStringLiteral("/claude-desktop.desktop"), entry("Claude", "true"));
        QCOMPARE(findClaudeDesktopEntry(), std::optional(home() + QStringLiteral("/claude-desktop.desktop")));
    }

    // gio starts the entry's command.
    void launchRunsTheEntryCommand()
    {
        const QString marker = root() + QStringLiteral("/launched");
        const QString script = root() + QStringLiteral("/fake-claude.sh");
        writeText(script, "#!/bin/sh\necho started > '" + marker.toUtf8() + "'\n");
        QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        writeText(home() + QStringLiteral("/claude-desktop.desktop"), entry("Claude", script));

        const auto found = findClaudeDesktopEntry();
        QVERIFY(found.has_value());
        QVERIFY(launchDesktopEntry(*found));
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(marker), 10000);
    }

    void revealAsksTheFileManagerOrOpensTheFolder_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("folder"); // the one the kernel finds, below the root
        QTest::newRow("plain") << QStringLiteral("/Exports/Sync.md") << QStringLiteral("/Exports");
        // "link" leads to "dots/inner", so its ".." is "dots": the file
        // there is meant, not the one of the same name at the path's text.
        QTest::newRow("through a link and ..")
            << QStringLiteral("/link/../Exports/Sync.md") << QStringLiteral("/dots/Exports");
    }

    void revealAsksTheFileManagerOrOpensTheFolder()
    {
        QFETCH(QString, given);
        QFETCH(QString, folder);
        writeText(root() + QStringLiteral("/Exports/Sync.md"), "# Sync\n");
        writeText(root() + QStringLiteral("/dots/Exports/Sync.md"), "# Sync, kept in dotfiles\n");
        QDir().mkpath(root() + QStringLiteral("/dots/inner"));
        QFile::remove(root() + QStringLiteral("/link"));
        QVERIFY(QFile::link(root() + QStringLiteral("/dots/inner"), root() + QStringLiteral("/link")));
        const QString real = QFileInfo(root()).canonicalFilePath() + folder;
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");

        QDBusConnection bus = QDBusConnection::sessionBus();
        QVERIFY2(bus.isConnected(), "no private session bus");
        FakeFileManager fileManager;
        QVERIFY(bus.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager,
                                   QDBusConnection::ExportAllSlots));
        QVERIFY(bus.registerService(QStringLiteral("org.freedesktop.FileManager1")));

        revealInFileManager(root() + given, this);
        QTRY_COMPARE_WITH_TIMEOUT(fileManager.shown,
                                  QStringList{QUrl::fromLocalFile(real + QStringLiteral("/Sync.md")).toString()}, 5000);
        QTest::qWait(200);
        QVERIFY(catcher.opened.isEmpty());

        bus.unregisterService(QStringLiteral("org.freedesktop.FileManager1"));
        bus.unregisterObject(QStringLiteral("/org/freedesktop/FileManager1"));
        revealInFileManager(root() + given, this);
        QTRY_COMPARE_WITH_TIMEOUT(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(real)}, 5000);
        QCOMPARE(fileManager.shown.size(), 1);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    }
};

QTEST_MAIN(DesktopHandOffTest)
#include "desktop_hand_off_x11_test.moc"
