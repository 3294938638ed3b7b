// Without a display the program ends with status 1 and one line naming what is
// missing or which display refused: no abort, no core, nothing made on disk.
#include "TempFolder.h"

#include "app/shell/DisplayCheck.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QtTest>

#include <filesystem>
#include <fstream>
#include <map>

namespace {

using talvoro::DisplayCheck::Session;
using Answers = std::map<std::string, std::string>; // display → why it refused; absent: it accepts

// Builds a connect callback that appends each display it is asked about to `asked` and returns
// nullopt (accepts) when the display is not a key of `answers`, else that key's reason. It holds
// both by reference, so they must outlive every call, as the locals in problem() do across the
// problem() call.
talvoro::DisplayCheck::Connect answering(const Answers& answers, QStringList& asked)
{
    return [&answers, &asked](const std::string& display) -> std::optional<std::string> {
        asked << QString::fromStdString(display);
        const auto found = answers.find(display);
        if (found == answers.end()) return std::nullopt;
        return found->second;
    };
}

// An X server of the test's own that accepts only clients holding its cookie.
class RefusingXServer {
public:
    // Writes a cookie file with xauth, then starts Xvfb with `-auth` on that file. Xvfb then
    // refuses clients that lack the cookie, which is how the program's connection gets refused.
    RefusingXServer()
    {
        const auto cookie = folder_.path() / "cookie";
        QProcess xauth;
        xauth.start(QStringLiteral("xauth"), {QStringLiteral("-f"), QString::fromStdString(cookie.string()),
                                              QStringLiteral("add"), QStringLiteral(":0"), QStringLiteral("."),
                                              QStringLiteral("0123456789abcdef0123456789abcdef")});
        // Any failure here stops the whole test run through qFatal rather than failing one row.
        if (!xauth.waitForFinished(10000) || xauth.exitCode() != 0)
            qFatal("xauth could not write a cookie: %s", xauth.readAllStandardError().constData());
        // Xvfb picks a free display itself and writes its number to the pipe.
        const auto number = folder_.path() / "display";
        server_.setStandardErrorFile(QString::fromStdString((folder_.path() / "xvfb.log").string()));
        // In `sh -c`, the first argument after the script becomes $0 (the cookie path) and the
        // next becomes $1 (the number file). `exec` replaces the shell, so terminate() in the
        // destructor reaches Xvfb itself.
        server_.start(QStringLiteral("sh"),
                      {QStringLiteral("-c"),
                       QStringLiteral("exec Xvfb -displayfd 3 -auth \"$0\" -nolisten tcp 3>\"$1\""),
                       QString::fromStdString(cookie.string()), QString::fromStdString(number.string())});
        if (!server_.waitForStarted(10000)) qFatal("Xvfb did not start");
        // Polls at most 200 times, 50 ms apart (about 10 s). It stops as soon as the file holds a
        // word or Xvfb has exited.
        for (int i = 0; i < 200 && display_.isEmpty(); ++i) {
            QTest::qWait(50);
            std::ifstream in(number);
            std::string text;
            // Reads one whitespace-delimited word, so a written "99\n" becomes ":99".
            if (in >> text) display_ = QStringLiteral(":") + QString::fromStdString(text);
            // If Xvfb died, display_ stays empty and the check below stops the run.
            if (server_.state() != QProcess::Running) break;
        }
        if (display_.isEmpty()) qFatal("Xvfb did not start");
    }
    // Asks Xvfb to end, waits up to 5 s, kills it if still running, and waits again so it has
    // exited before folder_ is destroyed.
    ~RefusingXServer()
    {
        server_.terminate();
        if (!server_.waitForFinished(5000)) server_.kill();
        server_.waitForFinished(5000);
    }
    QString display() const { return display_; }

private:
    // Declared before server_, so the folder exists before the constructor uses its paths and is
    // removed only after the server is gone.
    talvoro::test::TempFolder folder_{"talvoro-refusing-x"};
    QProcess server_;
    QString display_;
};

} // namespace

class NoDisplayTest : public QObject {
    Q_OBJECT
private slots:
    // Each row gives the session fields, the displays that refuse, the expected line (empty when
    // problem() returns nothing), and the displays the callbacks must be asked, in order.
    void problem_data()
    {
        QTest::addColumn<QString>("platform");
        QTest::addColumn<QString>("x11");
        QTest::addColumn<QString>("wayland");
        QTest::addColumn<bool>("waylandPlugin");
        QTest::addColumn<QStringList>("refusing");   // displays that refuse
        QTest::addColumn<QString>("expected");       // empty: the program may start
        QTest::addColumn<QStringList>("tried");

        const QStringList none;
        QTest::newRow("nothing set") << "" << "" << "" << false << none
            << "talvoro: cannot start without a display: neither DISPLAY nor WAYLAND_DISPLAY is set" << none;
        QTest::newRow("nothing set, with the Wayland plugin") << "" << "" << "" << true << none
            << "talvoro: cannot start without a display: neither DISPLAY nor WAYLAND_DISPLAY is set" << none;
        QTest::newRow("X11 answers") << "" << ":1" << "" << false << none << "" << QStringList{":1"};
        QTest::newRow("X11 refuses") << "" << ":1" << "" << false << QStringList{":1"}
            << "talvoro: cannot start: the display \u201c:1\u201d (DISPLAY) refused" << QStringList{":1"};
        // A refused X11 display falls through to Wayland, and Wayland answering clears the
        // problem.
        QTest::newRow("X11 refuses, Wayland answers") << "" << ":1" << "wayland-1" << true << QStringList{":1"}
            << "" << QStringList{":1", "wayland-1"};
        QTest::newRow("both refuse") << "" << ":1" << "wayland-1" << true << QStringList{":1", "wayland-1"}
            << "talvoro: cannot start: the display \u201c:1\u201d (DISPLAY) refused; and the Wayland display "
               "\u201cwayland-1\u201d (WAYLAND_DISPLAY) refused"
            << QStringList{":1", "wayland-1"};
        QTest::newRow("Wayland only, no plugin") << "" << "" << "wayland-1" << false << none
            << "talvoro: cannot start without a display: DISPLAY is not set, and the Wayland display "
               "\u201cwayland-1\u201d (WAYLAND_DISPLAY) needs Qt's Wayland platform plugin, which is not installed"
            << none;
        // Asking for xcb means WAYLAND_DISPLAY is never tried even though it is set.
        QTest::newRow("X11 asked for, only Wayland set") << "xcb" << "" << "wayland-1" << true << none
            << "talvoro: cannot start without a display: DISPLAY is not set (QT_QPA_PLATFORM asks for X11)" << none;
        // With WAYLAND_DISPLAY empty, the name "wayland-0" is asked, and DISPLAY ":1" is not.
        QTest::newRow("Wayland asked for, its usual name") << "wayland" << ":1" << "" << true << none << ""
            << QStringList{"wayland-0"};
        QTest::newRow("offscreen needs none") << "offscreen" << "" << "" << false << none << "" << none;
        // A platform list ending in offscreen asks no display, so the refusing ":1" does not
        // matter.
        QTest::newRow("a list that may fall back to offscreen") << "xcb:foo=1;offscreen" << ":1" << "" << false
            << QStringList{":1"} << "" << none;
    }
    void problem()
    {
        QFETCH(QString, platform);
        QFETCH(QString, x11);
        QFETCH(QString, wayland);
        QFETCH(bool, waylandPlugin);
        QFETCH(QStringList, refusing);
        QFETCH(QString, expected);
        QFETCH(QStringList, tried);

        Answers answers;
        // The reason text "refused" never appears in the expected lines; they name the display and
        // variable instead.
        for (const QString& display : refusing) answers[display.toStdString()] = "refused";
        QStringList asked;
        const Session session{platform.toStdString(), x11.toStdString(), wayland.toStdString(), "/run/user/1000",
                              waylandPlugin};
        // The same logging callback serves for both X11 and Wayland, so `asked` records every
        // connection attempt in call order.
        const auto line = talvoro::DisplayCheck::problem(session, answering(answers, asked), answering(answers, asked));
        // value_or("") maps nullopt to the empty expected string of rows where the program may
        // start.
        QCOMPARE(QString::fromStdString(line.value_or("")), expected);
        QCOMPARE(asked, tried);
    }

    void program_data()
    {
        QTest::addColumn<QString>("display");       // DISPLAY, or a word for the refusing server's
        QTest::addColumn<QStringList>("named");     // what the line must say

        QTest::newRow("no display at all") << "" << QStringList{"neither DISPLAY nor WAYLAND_DISPLAY is set"};
        QTest::newRow("a display no server answers") << ":93" << QStringList{"\u201c:93\u201d", "DISPLAY", "does not answer"};
        QTest::newRow("a display that refuses") << "refusing"
            << QStringList{"DISPLAY", "refused the connection", "Authorization required"};
    }
    void program()
    {
        QFETCH(QString, display);
        QFETCH(QStringList, named);

        // An optional, so Xvfb runs only for the row that needs it and stops when this function
        // returns.
        std::optional<RefusingXServer> server;
        if (display == u"refusing") {
            server.emplace();
            display = server->display();
            // The display's name is known only once Xvfb has picked it, so the expected words get
            // it here.
            named << QStringLiteral("\u201c%1\u201d").arg(display);
        }
        talvoro::test::TempFolder home("talvoro-no-display");
        // Starts from an empty environment rather than the runner's, so no WAYLAND_DISPLAY or
        // other display setting leaks into the program.
        QProcessEnvironment environment;
        environment.insert(QStringLiteral("PATH"), qEnvironmentVariable("PATH"));
        environment.insert(QStringLiteral("HOME"), QString::fromStdString(home.path().string()));
        // Points at a file that is never made, so the program holds no cookie and the test's Xvfb
        // refuses it.
        environment.insert(QStringLiteral("XAUTHORITY"), QString::fromStdString((home.path() / "none").string()));
        if (!display.isEmpty()) environment.insert(QStringLiteral("DISPLAY"), display);

        QProcess app;
        app.setProcessEnvironment(environment);
        // Running in home means anything written to the working folder also fails the is_empty
        // check below.
        app.setWorkingDirectory(QString::fromStdString(home.path().string()));
        app.start(QStringLiteral(TALVORO_APP_PROGRAM), {});
        QVERIFY2(app.waitForFinished(20000), "the program kept running without a display");
        const QString error = QString::fromUtf8(app.readAllStandardError());
        QCOMPARE(app.exitStatus(), QProcess::NormalExit); // no abort, so no core either
        QCOMPARE(app.exitCode(), 1);
        // Exactly one newline, and it is the last character: one line.
        QVERIFY2(error.endsWith(u'\n') && error.count(u'\n') == 1, qPrintable(error));
        QVERIFY2(error.startsWith(u"talvoro: "), qPrintable(error));
        for (const QString& word : named) QVERIFY2(error.contains(word), qPrintable(error + " lacks " + word));
        QCOMPARE(app.readAllStandardOutput(), QByteArray());
        // It ended before making anything.
        QVERIFY(std::filesystem::is_empty(home.path()));
    }
};

// Starts no GUI application, so the test itself runs without a display.
QTEST_GUILESS_MAIN(NoDisplayTest)
#include "no_display_test.moc"
