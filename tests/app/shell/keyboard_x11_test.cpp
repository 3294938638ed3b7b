// The real program by keyboard alone, as a screen-reader user meets it: real
// key presses (XTEST, through xdotool) into the program on a private X
// server, and what has the focus read off the accessibility bus from the
// program's own focus events. The Record tab starts on its named record
// button, Ctrl+Tab goes to the recordings, Shift+F10 and the Menu key open a
// row's menu with named entries, F10 opens Transcription Options, and the
// speaker-name field that F2 opens is named and says what Return does; the
// Export menu names its formats.
#include "AccessibilityBus.h"
#include "AppTestEnvironment.h"
#include "RecordingFixtures.h"

#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"

#include <QApplication>
#include <QProcess>
#include <QtTest>

#include <optional>

using talvoro::test::Accessible;
using talvoro::test::AccessibilityBus;
using namespace talvoro;

namespace {

void xdotool(const QStringList& arguments)
{
    QProcess tool;
    tool.start(QStringLiteral("xdotool"), arguments);
    QVERIFY2(tool.waitForStarted(5000), "xdotool did not start");
    QVERIFY(tool.waitForFinished(10000));
    QVERIFY2(tool.exitCode() == 0, tool.readAllStandardError().constData());
}

void key(const QString& keys)
{
    xdotool({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys});
}

// A key that closes what has the focus (a menu, an editor), let go only once
// its press has done so. The toolkit holds a copy of each key, addressed to
// its widget, until the accessibility registry answers, and never frees the
// copy when that widget is gone by then: a release that reached the closing
// menu would be lost memory in a sanitizer build.
void closingKey(const QString& keys)
{
    xdotool({QStringLiteral("keydown"), QStringLiteral("--clearmodifiers"), keys});
    QTest::qWait(test::scaledWait(300));
    xdotool({QStringLiteral("keyup"), QStringLiteral("--clearmodifiers"), keys});
}

} // namespace

class KeyboardX11Test : public QObject {
    Q_OBJECT

    std::optional<AccessibilityBus> bus_;

    // What has the focus once it is an object of that role whose name begins
    // with `name`.
    std::optional<Accessible> focusOn(const QString& role, const QString& name, int timeoutMilliseconds = 10000)
    {
        const QDeadlineTimer deadline(timeoutMilliseconds);
        while (!deadline.hasExpired()) {
            if (const auto object = bus_->focused()) {
                try {
                    if (bus_->roleName(*object) == role && bus_->name(*object).startsWith(name)) return object;
                } catch (const std::runtime_error&) {
                }
            }
            QTest::qWait(50);
        }
        return std::nullopt;
    }

    // Tab, then what took the focus once the program has said so (a list
    // says itself first, then its current row).
    std::optional<Accessible> tabOn()
    {
        const auto before = bus_->focused();
        key(QStringLiteral("Tab"));
        const QDeadlineTimer deadline(5000);
        while (!deadline.hasExpired()) {
            const auto now = bus_->focused();
            if (now && (!before || now->path != before->path)) {
                QTest::qWait(300);
                return bus_->focused();
            }
            QTest::qWait(20);
        }
        return std::nullopt;
    }

    QString describeFocus()
    {
        const auto object = bus_->focused();
        if (!object) return QStringLiteral("nothing");
        try {
            return bus_->roleName(*object) + QStringLiteral(" “") + bus_->name(*object) + QStringLiteral("”");
        } catch (const std::runtime_error& error) {
            return QString::fromUtf8(error.what());
        }
    }

    // The names of a menu's entries, read from the menu that holds the
    // entry with the focus; plain separators left out.
    QStringList menuEntries(const Accessible& entry)
    {
        QStringList names;
        const auto menu = bus_->parent(entry);
        if (!menu) return names;
        for (const Accessible& child : bus_->children(*menu)) {
            const QString name = bus_->name(child);
            if (!name.isEmpty() || bus_->roleName(child) != QStringLiteral("separator")) names << name;
        }
        return names;
    }

private slots:
    void everyActionReachedByKeys()
    {
        talvoro::test::AppTestEnvironment env;
        TalvoroStore::ensureDirectoriesExist();
        const std::string id = "DDDD0001-0000-0000-0000-000000000001";
        test::makeAudio(TalvoroStore::recordingsDirectory() / (id + "_mic.wav"), test::AudioKind::pcm16Wav, 4.0);
        test::saveRecording(id, "Planning", std::chrono::system_clock::now() - std::chrono::hours(1), id + "_mic.wav");
        TranscriptStore::save({test::makeSegment(0.0, 2.0, "Good morning.", "Me"),
                               test::makeSegment(2.0, 4.0, "Morning.", "Speaker 1")},
                              id);

        try {
            bus_.emplace(env.folder().root() / "runtime");
            bus_->watchFocus();
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.setProcessEnvironment(AccessibilityBus::accessibleEnvironment(QProcessEnvironment::systemEnvironment()));
        app.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        std::optional<Accessible> root;
        QTRY_VERIFY_WITH_TIMEOUT((root = bus_->applicationOf(app.processId())) || app.state() != QProcess::Running, 20000);
        QVERIFY2(root, "the program published no widgets");
        QVERIFY(bus_->waitFor(*root, QStringLiteral("push button"), QStringLiteral("Start recording")));

        // The window opened with the keyboard on the record button: Tab
        // leaves it and Shift+Tab comes back to it, by its name.
        key(QStringLiteral("Tab"));
        if (QTest::currentTestFailed()) return;
        QTRY_VERIFY_WITH_TIMEOUT(bus_->focused(), 10000);
        key(QStringLiteral("shift+Tab"));
        QVERIFY2(focusOn(QStringLiteral("push button"), QStringLiteral("Start recording")), qPrintable(describeFocus()));

        // Ctrl+Tab: the recordings, on the first one, which says what
        // Shift+F10 offers.
        key(QStringLiteral("ctrl+Tab"));
        auto row = focusOn(QStringLiteral("list item"), QStringLiteral("Planning"));
        QVERIFY2(row, qPrintable(describeFocus()));
        QVERIFY2(bus_->description(*row).contains(QStringLiteral("Shift+F10")), qPrintable(bus_->description(*row)));

        // Shift+F10 and the Menu key open the row's menu on its first entry.
        const QStringList rowMenu{QStringLiteral("Rename…"), QStringLiteral("Delete Transcript"),
                                  QStringLiteral("Delete Recording…")};
        for (const QString& menuKey : {QStringLiteral("shift+F10"), QStringLiteral("Menu")}) {
            key(menuKey);
            const auto entry = focusOn(QStringLiteral("menu item"), QStringLiteral("Rename…"));
            QVERIFY2(entry, qPrintable(menuKey + QStringLiteral(": ") + describeFocus()));
            QCOMPARE(menuEntries(*entry), rowMenu);
            talvoro::test::saveScreenArea(bus_->extents(*bus_->parent(*entry)).adjusted(-260, -80, 20, 20),
                                          QStringLiteral("keyboard-x11-row-menu"));
            closingKey(QStringLiteral("Escape"));
            QVERIFY2(focusOn(QStringLiteral("list item"), QStringLiteral("Planning")), qPrintable(describeFocus()));
        }

        // F10: Transcription Options, on its first model.
        key(QStringLiteral("F10"));
        const auto fast = focusOn(QStringLiteral("menu item"), QStringLiteral("Fast"));
        QVERIFY2(fast, qPrintable(describeFocus()));
        QCOMPARE(menuEntries(*fast),
                 (QStringList{QStringLiteral("Model"), QStringLiteral("Fast"), QStringLiteral("Balanced"),
                              QStringLiteral("Best"), QStringLiteral("Language"), QStringLiteral("Auto"),
                              QStringLiteral("Deutsch"), QStringLiteral("English"),
                              QStringLiteral("Transcribe All Untranscribed (0)")}));
        closingKey(QStringLiteral("Escape"));

        // Tab on to the segments; F2 opens the speaker's name field, named,
        // saying what Return will do. Escape closes it, unchanged.
        std::optional<Accessible> segment;
        for (int i = 0; i < 20 && !segment; ++i) {
            const auto object = tabOn();
            if (object && bus_->name(*object) == QStringLiteral("Me: Good morning.")) segment = object;
        }
        QVERIFY2(segment, qPrintable(describeFocus()));
        QVERIFY(bus_->description(*segment).contains(QStringLiteral("F2 renames the speaker")));
        key(QStringLiteral("F2"));
        const auto field = focusOn(QStringLiteral("text"), QStringLiteral("Speaker name"));
        QVERIFY2(field, qPrintable(describeFocus()));
        QCOMPARE(bus_->description(*field), QStringLiteral("↵ renames “Me” in all 1 segment"));
        closingKey(QStringLiteral("Escape"));
        QVERIFY2(focusOn(QStringLiteral("list item"), QStringLiteral("Me: Good morning.")), qPrintable(describeFocus()));

        // On along the chain to Export: its menu names every format.
        std::optional<Accessible> exportButton;
        for (int i = 0; i < 20 && !exportButton; ++i) {
            const auto object = tabOn();
            if (object && bus_->name(*object) == QStringLiteral("Export")) exportButton = object;
        }
        QVERIFY2(exportButton, qPrintable(describeFocus()));
        key(QStringLiteral("space"));
        QTest::qWait(300);
        key(QStringLiteral("Down"));
        const auto markdown = focusOn(QStringLiteral("menu item"), QStringLiteral("Markdown"));
        QVERIFY2(markdown, qPrintable(describeFocus()));
        QCOMPARE(menuEntries(*markdown), (QStringList{QStringLiteral("Markdown"), QStringLiteral("Plain Text"),
                                                      QStringLiteral("SRT"), QStringLiteral("WebVTT"),
                                                      QStringLiteral("CSV"), QStringLiteral("JSON")}));
        closingKey(QStringLiteral("Escape"));
        QVERIFY2(focusOn(bus_->roleName(*exportButton), QStringLiteral("Export")), qPrintable(describeFocus()));

        // The toolkit holds each key it passes to the accessibility registry
        // until the registry answers: those answers (the last key's release
        // among them, which shows nowhere) come before the end, or the leak
        // checker of a sanitizer build counts them as lost.
        QTest::qWait(test::scaledWait(1000));
        app.terminate();
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitStatus(), QProcess::NormalExit);
        QCOMPARE(app.exitCode(), 0);
    }

    void cleanupTestCase() { bus_.reset(); }
};

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    KeyboardX11Test test;
    return QTest::qExec(&test, argc, argv);
}
#include "keyboard_x11_test.moc"
