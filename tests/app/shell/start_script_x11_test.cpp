// The program the README's `bash scripts/start` runs is the whole
// application: started as the script starts it, in a private X session with
// a private home, it registers its agent in Claude Desktop, shows the config
// snippet naming that same agent, and shows its real version on the Updates
// tab, all through real clicks on its settings window. The program is driven
// from outside, through what it publishes for assistive technologies.
#include "AccessibilityBus.h"
#include "AppTestEnvironment.h"
#include "Files.h"

#include <QApplication>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;
using talvoro::test::Accessible;
using talvoro::test::AccessibilityBus;
using Json = nlohmann::json;

namespace {

// The program that scripts/start executes, in this test's build folder: the
// script runs the default build folder, `build/`; this test may have been
// built in another one. Nothing when the script executes no program there.
std::optional<fs::path> programOfStartScript()
{
    const QString script = QString::fromStdString(talvoro::test::readFile(TALVORO_SOURCE_DIR "/scripts/start"));
    const QRegularExpression exec(QStringLiteral("^exec\\s+build/(\\S+)"), QRegularExpression::MultilineOption);
    const auto match = exec.match(script);
    if (!match.hasMatch()) return std::nullopt;
    return fs::path(TALVORO_BUILD_DIR) / match.captured(1).toStdString();
}

bool isExecutableFile(const fs::path& file)
{
    struct stat info{};
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

// The first line the agent answers to an MCP initialize request.
QByteArray initializeAnswer(const fs::path& agent)
{
    QProcess process;
    process.start(QString::fromStdString(agent.string()), {});
    if (!process.waitForStarted(5000)) return "the agent did not start: " + process.errorString().toUtf8();
    const Json request = {{"jsonrpc", "2.0"},
                          {"id", 1},
                          {"method", "initialize"},
                          {"params",
                           {{"protocolVersion", "2025-06-18"},
                            {"capabilities", Json::object()},
                            {"clientInfo", {{"name", "start-script-test"}, {"version", "1"}}}}}};
    process.write(QByteArray::fromStdString(request.dump() + "\n"));
    QByteArray answer;
    const QDeadlineTimer deadline(20000);
    while (!answer.contains('\n') && !deadline.hasExpired() && process.state() == QProcess::Running)
        if (process.waitForReadyRead(200)) answer += process.readAllStandardOutput();
    process.closeWriteChannel();
    if (!process.waitForFinished(10000)) process.kill();
    return answer.left(answer.indexOf('\n'));
}

} // namespace

class StartScriptTest : public QObject {
    Q_OBJECT

    std::optional<AccessibilityBus> bus_;
    std::optional<Accessible> application_;

    void waitFor(const QString& role, const QString& name, Accessible& found)
    {
        const auto object = bus_->waitFor(*application_, role, name);
        QVERIFY2(object, qPrintable(QStringLiteral("no %1 “%2” on screen").arg(role, name)));
        found = *object;
    }

    void press(const QString& role, const QString& name)
    {
        Accessible target;
        waitFor(role, name, target);
        if (QTest::currentTestFailed()) return;
        try {
            talvoro::test::clickAt(bus_->extents(target));
        } catch (const std::runtime_error& error) {
            QFAIL(error.what());
        }
    }

    void screenshotOfSettings(const QString& name)
    {
        // The settings window, a plain widget of its own.
        Accessible window;
        waitFor(QStringLiteral("filler"), QStringLiteral("Settings"), window);
        if (QTest::currentTestFailed()) return;
        QTest::qWait(300); // let the pane finish painting
        try {
            talvoro::test::saveScreenArea(bus_->extents(window), name);
        } catch (const std::runtime_error& error) {
            QFAIL(error.what());
        }
    }

private slots:
    void registersItsAgentAndShowsItsVersion()
    {
        talvoro::test::AppTestEnvironment env;
        const auto program = programOfStartScript();
        QVERIFY2(program, "scripts/start executes no program of the build folder");
        QVERIFY2(fs::exists(*program), qPrintable(QString::fromStdString(program->string()) + " does not exist"));
        QCOMPARE(fs::canonical(*program), fs::canonical(TALVORO_APP_PROGRAM));

        try {
            bus_.emplace(env.folder().root() / "runtime");
        } catch (const std::exception& error) {
            QFAIL(error.what());
        }
        QProcess app;
        app.setProcessChannelMode(QProcess::ForwardedChannels);
        app.setProcessEnvironment(AccessibilityBus::accessibleEnvironment(QProcessEnvironment::systemEnvironment()));
        app.start(QString::fromStdString(program->string()), {});
        QVERIFY2(app.waitForStarted(10000), qPrintable(app.errorString()));
        QTRY_VERIFY_WITH_TIMEOUT((application_ = bus_->applicationOf(app.processId())) || app.state() != QProcess::Running,
                                 20000);
        QVERIFY2(application_, "the program published no widgets");

        // Once its main window is up, the data folder holds a stable copy of
        // the agent.
        Accessible settings;
        waitFor(QStringLiteral("push button"), QStringLiteral("Settings…"), settings);
        if (QTest::currentTestFailed()) return;
        const fs::path stableAgent = env.folder().dataHome() / "Talvoro" / "bin" / "TalvoroAgent";
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(stableAgent), 10000);

        press(QStringLiteral("push button"), QStringLiteral("Settings…"));
        if (QTest::currentTestFailed()) return;

        press(QStringLiteral("page tab"), QStringLiteral("Claude"));
        if (QTest::currentTestFailed()) return;
        press(QStringLiteral("push button"), QStringLiteral("Add to Claude Desktop"));
        if (QTest::currentTestFailed()) return;
        Accessible registered;
        waitFor(QStringLiteral("label"), QStringLiteral("Registered in Claude Desktop"), registered);
        if (QTest::currentTestFailed()) return;

        // Claude Desktop is pointed at the stable copy, a copy of the build's
        // own agent, which answers as an MCP server.
        const fs::path config = env.folder().configHome() / "Claude" / "claude_desktop_config.json";
        const Json root = Json::parse(talvoro::test::readFile(config));
        QCOMPARE(root["mcpServers"]["talvoro"], Json({{"command", stableAgent.string()}}));
        QVERIFY(isExecutableFile(stableAgent));
        QVERIFY(talvoro::test::readFile(stableAgent) == talvoro::test::readFile(program->parent_path() / "TalvoroAgent"));
        const QByteArray answer = initializeAnswer(stableAgent);
        const Json initialized = Json::parse(answer.toStdString(), nullptr, false);
        QVERIFY2(initialized.is_object() && initialized.contains("result"), answer.constData());
        QCOMPARE(initialized["result"]["serverInfo"]["name"], Json("talvoro"));

        // The snippet for manual setup names the same program, on screen and
        // on the clipboard.
        const QString snippet = "{\n  \"mcpServers\": {\n    \"talvoro\": {\n      \"command\": \""
                                + QString::fromStdString(stableAgent.string()) + "\"\n    }\n  }\n}";
        Accessible snippetBox;
        waitFor(QStringLiteral("text"), QStringLiteral("Config snippet"), snippetBox);
        if (QTest::currentTestFailed()) return;
        // The box offers line breaks after each "/" (zero-width spaces,
        // which a copy leaves out).
        QCOMPARE(bus_->text(snippetBox).remove(QChar(0x200B)), snippet);
        press(QStringLiteral("push button"), QStringLiteral("Copy Config"));
        if (QTest::currentTestFailed()) return;
        QTRY_COMPARE_WITH_TIMEOUT(QGuiApplication::clipboard()->text(), snippet, 10000);
        screenshotOfSettings(QStringLiteral("start-script-claude"));
        if (QTest::currentTestFailed()) return;

        // The Updates tab shows the version of this build (the label is
        // named after the text it shows).
        press(QStringLiteral("page tab"), QStringLiteral("Updates"));
        if (QTest::currentTestFailed()) return;
        Accessible version;
        waitFor(QStringLiteral("label"), QStringLiteral("Installed version " TALVORO_PROJECT_VERSION), version);
        if (QTest::currentTestFailed()) return;
        screenshotOfSettings(QStringLiteral("start-script-updates"));
        if (QTest::currentTestFailed()) return;

        app.terminate();
        QVERIFY(app.waitForFinished(15000));
        QCOMPARE(app.exitCode(), 0);
    }

    void cleanupTestCase()
    {
        application_.reset();
        bus_.reset();
    }
};

int main(int argc, char** argv)
{
    talvoro::test::AppTestEnvironment environment;
    QApplication app(argc, argv);
    StartScriptTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "start_script_x11_test.moc"
