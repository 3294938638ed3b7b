// The Claude tab's model against real files in a private HOME: the stable
// agent copy, Claude Desktop's configuration (kept servers, refusals,
// byte-order mark, backups, permissions), the snippet, the skill.
#include "AppTestEnvironment.h"
#include "ArchiveBuilder.h"
#include "Files.h"
#include "app/settings/ClaudeDesktopConfig.h"
#include "app/settings/ClaudeIntegration.h"
#include "app/settings/ClaudePane.h"
#include "app/settings/ClaudeSettingsModel.h"
#include "app/settings/SnippetBox.h"
#include "core/TalvoroStore.h"

#include <QClipboard>
#include <QFileDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QGuiApplication>
#include <QtTest>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

#include <atomic>
#include <set>
#include <thread>

namespace fs = std::filesystem;
using talvoro::ClaudeSettingsModel;
using talvoro::test::readFile;
using talvoro::test::writeFile;
using Json = nlohmann::json;

namespace {

mode_t permissions(const fs::path& file)
{
    struct stat info{};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

void setTime(const fs::path& file, fs::file_time_type time) { fs::last_write_time(file, time); }

} // namespace

class ClaudeIntegrationTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;
    fs::path app;    // a fake application folder
    fs::path config; // Claude Desktop's configuration

    std::string agentPath() const { return talvoro::ClaudeIntegration::stableAgentPath().string(); }

    void reset()
    {
        fs::remove_all(app);
        fs::remove_all(config.parent_path());
        fs::remove_all(talvoro::TalvoroStore::appSupportDirectory());
        fs::remove_all(env.folder().root() / "home" / ".claude");
        fs::create_directories(app);
        writeFile(app / "TalvoroAgent", "#!/bin/sh\necho agent v1\n");
        fs::permissions(app / "TalvoroAgent", fs::perms(0755));
        // The skill archive the build made, as the application folder holds it.
        fs::copy_file(fs::path(TALVORO_APP_PROGRAM).parent_path() / "tamblewick.skill", app / "tamblewick.skill");
    }

private slots:
    void initTestCase()
    {
        app = env.folder().root() / "opt" / "Talvoro";
        config = talvoro::ClaudeDesktopConfig::configFile();
        QCOMPARE(config, env.folder().configHome() / "Claude" / "claude_desktop_config.json");
    }
    void init() { reset(); }

    // The stable copy lives under the data home at Talvoro/bin, outside the application folder,
    // and is refreshed only when the application's agent is strictly newer by modification time.
    void stableCopyFollowsTheAgentByModificationTime()
    {
        namespace CI = talvoro::ClaudeIntegration;
        const fs::path stable = env.folder().dataHome() / "Talvoro" / "bin" / "TalvoroAgent";
        QCOMPARE(CI::stableAgentPath(), stable);

        // First refresh: no copy exists yet, so the agent is copied with its 0755 mode and its
        // modification time, and the staging file used for the copy is gone afterwards.
        const auto copy = CI::refreshStableAgentCopy(app);
        QVERIFY(copy.has_value());
        QCOMPARE(*copy, stable);
        QCOMPARE(readFile(stable), std::string("#!/bin/sh\necho agent v1\n"));
        QCOMPARE(permissions(stable), 0755u);
        // Carrying the modification time over is what lets each later refresh decide by time
        // alone, without reading either file.
        QCOMPARE(fs::last_write_time(stable), fs::last_write_time(app / "TalvoroAgent"));
        QVERIFY(!fs::exists(stable.parent_path() / "TalvoroAgent.staging"));

        // Same time: left alone, even when the content differs.
        writeFile(app / "TalvoroAgent", "#!/bin/sh\necho agent v2\n");
        // Giving the v2 script exactly the stable copy's time shows that the comparison is by time
        // and not by content: the v1 text remains.
        setTime(app / "TalvoroAgent", fs::last_write_time(stable));
        CI::refreshStableAgentCopy(app);
        QCOMPARE(readFile(stable), std::string("#!/bin/sh\necho agent v1\n"));

        // Newer agent: replaced.
        setTime(app / "TalvoroAgent", fs::last_write_time(stable) + std::chrono::seconds(10));
        // Ten seconds newer than the copy, so the copy is replaced and now holds the v2 text.
        CI::refreshStableAgentCopy(app);
        QCOMPARE(readFile(stable), std::string("#!/bin/sh\necho agent v2\n"));

        // No agent in the application: nothing, although a copy exists.
        fs::remove(app / "TalvoroAgent");
        // With no agent to copy from, refresh returns an empty optional and leaves the existing
        // stable copy in place.
        QVERIFY(!CI::refreshStableAgentCopy(app).has_value());
        QVERIFY(fs::exists(stable));
    }

    // A refresh whose copy step fails still hands back the previous stable copy, so a registration
    // can go on using it; with no previous copy the result is empty.
    void stableCopyThatCannotBeReplacedIsStillReturned()
    {
        namespace CI = talvoro::ClaudeIntegration;
        CI::refreshStableAgentCopy(app);
        // A folder where the staging file goes: the copy step fails.
        fs::create_directories(CI::stableAgentPath().parent_path() / "TalvoroAgent.staging" / "x");
        // Making the agent newer forces a replacement attempt, which then meets the folder in the
        // staging file's place.
        setTime(app / "TalvoroAgent", fs::last_write_time(CI::stableAgentPath()) + std::chrono::seconds(10));
        QCOMPARE(CI::refreshStableAgentCopy(app), std::optional<fs::path>(CI::stableAgentPath()));
        // Once the old copy is removed, the failed replacement leaves nothing to return.
        fs::remove(CI::stableAgentPath());
        QVERIFY(!CI::refreshStableAgentCopy(app).has_value());
    }

    // The existing config holds another server, an outdated talvoro entry with extra args, and two
    // unrelated keys, with zeta written before alpha; registration must keep everything but the
    // talvoro entry.
    void registrationKeepsEverythingElse()
    {
        fs::create_directories(config.parent_path());
        writeFile(config, R"({"zeta": 1, "mcpServers": {"other": {"command": "/usr/bin/other", "args": ["-x"]},)"
                          R"( "talvoro": {"command": "/old/TalvoroAgent", "args": ["--old"]}}, "alpha": {"k": [1, 2.5]}})");
        fs::permissions(config, fs::perms(0600));
        ClaudeSettingsModel model(app);
        model.refresh();
        // The talvoro entry points at another path, so the model reports it as outdated and not as
        // configured.
        QVERIFY(model.mcpEntryOutdated());
        QVERIFY(!model.mcpConfigured());

        model.addToClaudeDesktop();
        QCOMPARE(model.errorMessage(), std::optional<QString>());
        QCOMPARE(model.statusMessage(),
                 std::optional<QString>("Added to Claude Desktop config — fully quit and restart Claude Desktop to activate."));
        QVERIFY(model.mcpConfigured());
        QVERIFY(!model.mcpEntryOutdated());

        const std::string written = readFile(config);
        const Json root = Json::parse(written);
        QCOMPARE(root["zeta"], Json(1));
        QCOMPARE(root["alpha"], Json::parse(R"({"k": [1, 2.5]})"));
        QCOMPARE(root["mcpServers"]["other"], Json::parse(R"({"command": "/usr/bin/other", "args": ["-x"]})"));
        // The whole talvoro entry is replaced, so its old "args" is not carried over.
        QCOMPARE(root["mcpServers"]["talvoro"], Json({{"command", agentPath()}})); // "args" dropped
        // Keys are written in sorted order, alpha, then mcpServers, then zeta, although the input
        // listed zeta first.
        QVERIFY(written.find("\"alpha\"") < written.find("\"mcpServers\""));
        QVERIFY(written.find("\"mcpServers\"") < written.find("\"zeta\""));
        // The written file escapes forward slashes as \/, so the raw text is searched for that
        // form; Json::parse reads both forms alike.
        QVERIFY(written.find("\\/usr\\/bin\\/other") != std::string::npos);
        // Nested keys are indented by two spaces in the written file.
        QVERIFY(written.find("\n  \"alpha\"") != std::string::npos); // indented
        // The rewritten file keeps mode 0600, and the first backup gets the same mode, so the
        // backup is no more readable than the file it keeps.
        QCOMPARE(permissions(config), 0600u);
        QCOMPARE(permissions(talvoro::ClaudeDesktopConfig::backupFile(1)), 0600u);
    }

    // Each row gives raw file bytes and the expected configured and outdated flags after a
    // refresh.
    void configStates_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<bool>("outdated");
        // The stable path is encoded as a JSON string literal, quotes included, so it can be
        // spliced into raw bytes.
        const QByteArray path = QByteArray::fromStdString(
            Json(talvoro::ClaudeIntegration::stableAgentPath().string()).dump());
        QTest::newRow("registered") << R"({"mcpServers": {"talvoro": {"command": )" + path + "}}}" << true << false;
        // A leading UTF-8 byte-order mark is tolerated when reading the config.
        QTest::newRow("byte-order mark") << "\xEF\xBB\xBF{\"mcpServers\": {\"talvoro\": {\"command\": " + path + "}}}"
                                         << true << false;
        // chopped(1) drops the closing quote so a slash can be added before closing again: a path
        // that differs only by a trailing slash counts as outdated, so the comparison is on the
        // exact string.
        QTest::newRow("trailing slash") << QByteArray(R"({"mcpServers": {"talvoro": {"command": )")
                                               + path.chopped(1) + "/\"}}}"
                                        << false << true;
        // A non-string command, a non-object entry, an array of servers and unparsable text all
        // count as neither configured nor outdated.
        QTest::newRow("number command") << QByteArray(R"({"mcpServers": {"talvoro": {"command": 5}}})") << false << false;
        QTest::newRow("entry not an object") << QByteArray(R"({"mcpServers": {"talvoro": "x"}})") << false << false;
        QTest::newRow("servers an array") << QByteArray(R"({"mcpServers": [1]})") << false << false;
        QTest::newRow("not JSON") << QByteArray("{not json") << false << false;
    }

    // Writes the row's bytes as the config, then reads the flags after a refresh.
    void configStates()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, configured);
        QFETCH(bool, outdated);
        fs::create_directories(config.parent_path());
        writeFile(config, bytes.toStdString());
        ClaudeSettingsModel model(app);
        model.refresh();
        QCOMPARE(model.mcpConfigured(), configured);
        QCOMPARE(model.mcpEntryOutdated(), outdated);
    }

    // Rows of content that cannot be edited as a JSON object, each with the reason the error
    // message must end with.
    void fileThatIsNotAJsonObjectIsNeverRewritten_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("reason");
        // The invalid row ends in a trailing comma; the empty row shows that an empty file is
        // reported as invalid JSON and not treated as a new object.
        QTest::newRow("invalid JSON") << QByteArray("{\"mcpServers\": {\"mine\": {\"command\": \"/x\"}},")
                                      << QString("the file is not valid JSON");
        QTest::newRow("array") << QByteArray("[{\"mcpServers\": {}}]")
                               << QString("the file holds a JSON array where Claude Desktop expects a JSON object");
        QTest::newRow("string") << QByteArray("\"mcpServers\"")
                                << QString("the file holds a JSON string where Claude Desktop expects a JSON object");
        QTest::newRow("empty") << QByteArray("") << QString("the file is not valid JSON");
    }

    void fileThatIsNotAJsonObjectIsNeverRewritten()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, reason);
        // Registered once; the file then changes behind the model's back.
        ClaudeSettingsModel model(app);
        // After reset() there is no config, so this first registration creates one and the model
        // reports it configured.
        model.addToClaudeDesktop();
        QVERIFY(model.mcpConfigured());
        writeFile(config, bytes.toStdString());
        // Removing any first backup leaves only the config in the folder, so the listing below can
        // show that the refused attempt added nothing.
        fs::remove(talvoro::ClaudeDesktopConfig::backupFile(1));
        model.addToClaudeDesktop();
        // The refusal clears any status message and names the reason after a fixed prefix.
        QCOMPARE(model.errorMessage(), std::optional<QString>("Could not update Claude Desktop config: " + reason));
        QCOMPARE(model.statusMessage(), std::optional<QString>());
        // The file keeps its exact bytes, and no backup or temporary file is left beside it.
        QCOMPARE(readFile(config), bytes.toStdString());
        QCOMPARE(talvoro::test::folderEntries(config.parent_path()),
                 std::vector<std::string>{"claude_desktop_config.json"});
        // The status row shows the file as it is now.
        QVERIFY(!model.mcpConfigured());
        QVERIFY(!model.mcpEntryOutdated());
    }

    void deeplyNestedFileIsNeverRewritten_data()
    {
        QTest::addColumn<int>("depth");
        // 10,000 levels are 20 KB that an indented rewrite would make some
        // 200 MB of; 200,000 levels exhaust memory or the stack.
        QTest::newRow("10,000 levels") << 10000;
        QTest::newRow("200,000 levels") << 200000;
    }

    // A config that is otherwise valid but nests too deeply is refused before any rewrite.
    void deeplyNestedFileIsNeverRewritten()
    {
        QFETCH(int, depth);
        fs::create_directories(config.parent_path());
        // Builds {"mcpServers": {}, "x": [[...]]} with depth opening and closing brackets; depth
        // 3, for example, gives "x": [[[]]].
        const std::string bytes = "{\"mcpServers\": {}, \"x\": " + std::string(size_t(depth), '[')
                                  + std::string(size_t(depth), ']') + "}";
        writeFile(config, bytes);
        ClaudeSettingsModel model(app);
        model.refresh();
        // The model reads the file without failing and reports no registration, although the file
        // is refused for rewriting.
        QVERIFY(!model.mcpConfigured());
        model.addToClaudeDesktop();
        // value_or turns a missing error into the readable text "no error" in a failed comparison.
        QCOMPARE(model.errorMessage().value_or("no error"),
                 QString("Could not update Claude Desktop config: the file nests arrays or objects "
                         "more than 128 levels deep, so it was left as it is"));
        // Neither file content nor folder changes: no backup is written for a refused file.
        QCOMPARE(readFile(config), bytes);
        QCOMPARE(talvoro::test::folderEntries(config.parent_path()),
                 std::vector<std::string>{"claude_desktop_config.json"});
    }

    void concurrentRegistrationsEachKeepABackup()
    {
        // Several registrations at once, each with another path so each
        // finds a new state to keep: none may fail for a backup name that
        // another took a moment before.
        namespace CDC = talvoro::ClaudeDesktopConfig;
        fs::create_directories(config.parent_path());
        writeFile(config, R"({"mcpServers": {}})");
        // Atomic because all six writer threads increment it.
        std::atomic<int> failures{0};
        std::vector<std::thread> writers;
        for (int writer = 0; writer < 6; ++writer)
            writers.emplace_back([writer, &failures] {
                for (int round = 0; round < 15; ++round) {
                    try {
                        // Calls registerAgent directly, without the model, with a path unique to
                        // each writer and round, such as "/agents/2/7" for writer 2, round 7, so
                        // every call finds a state that no backup holds yet.
                        CDC::registerAgent("/agents/" + std::to_string(writer) + "/" + std::to_string(round));
                    } catch (const CDC::ConfigError& error) {
                        qWarning("%s", error.what());
                        ++failures;
                    }
                }
            });
        for (auto& writer : writers) writer.join();
        QCOMPARE(failures.load(), 0);
        const Json root = Json::parse(readFile(config));
        // Whichever write lands last, the entry holds one of the writers' paths.
        QVERIFY(root["mcpServers"]["talvoro"]["command"].get<std::string>().starts_with("/agents/"));
        std::set<std::string> kept;
        for (const auto& name : talvoro::test::folderEntries(config.parent_path()))
            if (name.find(".backup") != std::string::npos) kept.insert(readFile(config.parent_path() / name));
        // A set's count is 0 or 1, so this checks that the original content survives in some
        // backup.
        QVERIFY(kept.count(R"({"mcpServers": {}})") == 1);
    }

    void configBehindALinkIsWrittenThrough()
    {
        // Kept elsewhere, as dotfiles under version control are.
        const fs::path elsewhere = env.folder().root() / "dotfiles" / "claude.json";
        fs::create_directories(elsewhere.parent_path());
        writeFile(elsewhere, R"({"mcpServers": {"other": {"command": "/o"}}})");
        // The target's 0640 mode is checked after the write to show it is kept.
        fs::permissions(elsewhere, fs::perms(0640));
        fs::create_directories(config.parent_path());
        fs::create_symlink(elsewhere, config);
        ClaudeSettingsModel model(app);
        model.addToClaudeDesktop();
        QCOMPARE(model.errorMessage(), std::optional<QString>());
        QVERIFY(fs::is_symlink(config));
        // The config is still a link to the same target: the new content went into the target
        // rather than replacing the link with a regular file.
        QCOMPARE(fs::read_symlink(config), elsewhere);
        const Json root = Json::parse(readFile(elsewhere));
        QCOMPARE(root["mcpServers"]["other"], Json::parse(R"({"command": "/o"})"));
        QCOMPARE(root["mcpServers"]["talvoro"], Json({{"command", agentPath()}}));
        QCOMPARE(permissions(elsewhere), 0640u);
        // The dotfiles folder gains neither backup nor temporary file; it still holds only
        // claude.json.
        QCOMPARE(talvoro::test::folderEntries(elsewhere.parent_path()), std::vector<std::string>{"claude.json"});
        QVERIFY(model.mcpConfigured());
    }

    void byteOrderMarkIsAcceptedOnRegistration()
    {
        fs::create_directories(config.parent_path());
        // A byte-order mark followed by an object that has no mcpServers key yet.
        writeFile(config, "\xEF\xBB\xBF{\"globalShortcut\": \"Ctrl+Space\"}");
        ClaudeSettingsModel model(app);
        model.addToClaudeDesktop();
        QCOMPARE(model.errorMessage(), std::optional<QString>());
        const Json root = Json::parse(readFile(config));
        // The unrelated key survives and the talvoro entry is added, so the mark did not make the
        // file count as invalid.
        QCOMPARE(root["globalShortcut"], Json("Ctrl+Space"));
        QVERIFY(model.mcpConfigured());
    }

    // Backups are numbered; a new state takes the next number, and content already kept in a
    // backup is not kept again.
    void backupsNeverOverwriteAnEarlierDifferentOne()
    {
        namespace CDC = talvoro::ClaudeDesktopConfig;
        fs::create_directories(config.parent_path());
        writeFile(config, R"({"mcpServers": {"a": {"command": "/a"}}})");
        ClaudeSettingsModel model(app);
        model.addToClaudeDesktop();
        // The first registration keeps the original bytes unchanged in backup 1.
        QCOMPARE(readFile(CDC::backupFile(1)), std::string(R"({"mcpServers": {"a": {"command": "/a"}}})"));

        // Registering again over the file we wrote: that state is new, the
        // first backup stays and the next numbered one takes it.
        const std::string ours = readFile(config);
        model.addToClaudeDesktop();
        QCOMPARE(readFile(CDC::backupFile(1)), std::string(R"({"mcpServers": {"a": {"command": "/a"}}})"));
        QCOMPARE(readFile(CDC::backupFile(2)), ours);

        // Same content again: already kept, no third backup.
        model.addToClaudeDesktop();
        // The third registration finds content already kept in backup 2, so no backup 3 appears
        // and no error is reported.
        QVERIFY(!fs::exists(CDC::backupFile(3)));
        QCOMPARE(model.errorMessage(), std::optional<QString>());
    }

    // Without a config or its folder, registration creates both, writes only the talvoro entry and
    // keeps no backup, since nothing existed to keep.
    void registrationWithoutConfigCreatesFolderAndNoBackup()
    {
        ClaudeSettingsModel model(app);
        model.addToClaudeDesktop();
        QCOMPARE(model.errorMessage(), std::optional<QString>());
        QCOMPARE(Json::parse(readFile(config)),
                 Json::parse(R"({"mcpServers": {"talvoro": {"command": )" + Json(agentPath()).dump() + "}}}"));
        QCOMPARE(talvoro::test::folderEntries(config.parent_path()),
                 std::vector<std::string>{"claude_desktop_config.json"});
    }

    void registrationFailuresLeaveTheConfigAlone()
    {
        // No agent in the application folder.
        fs::remove(app / "TalvoroAgent");
        ClaudeSettingsModel model(app);
        model.addToClaudeDesktop();
        // A missing agent stops registration before the config is touched; here it is not even
        // created.
        QCOMPARE(model.errorMessage(), std::optional<QString>("The bundled TalvoroAgent is missing from the app."));
        QVERIFY(!fs::exists(config));

        // A file where the Claude folder must be: the folder cannot be made.
        reset();
        fs::create_directories(config.parent_path().parent_path());
        // A regular file at the Claude folder's path makes creating that folder fail.
        writeFile(config.parent_path(), "not a folder");
        ClaudeSettingsModel second(app);
        second.addToClaudeDesktop();
        QVERIFY(second.errorMessage().has_value());
        QVERIFY(second.errorMessage()->startsWith("Could not update Claude Desktop config: "));
        QCOMPARE(readFile(config.parent_path()), std::string("not a folder"));

        // Copying the snippet afterwards shows both lines.
        second.copySnippet();
        QVERIFY(second.errorMessage().has_value());
        QCOMPARE(second.statusMessage(), std::optional<QString>("Config snippet copied to clipboard."));
        // The clipboard receives exactly the text of mcpSnippet.
        QCOMPARE(QGuiApplication::clipboard()->text(), second.mcpSnippet());
    }

    // The snippet is seven lines with two-space indentation and the path inserted as it is, so
    // slashes appear unescaped, unlike in the written config.
    void snippetIsSevenLinesWithThePathUnescaped()
    {
        ClaudeSettingsModel model(app);
        const QString path = QString::fromStdString(agentPath());
        QCOMPARE(model.mcpSnippet(), "{\n  \"mcpServers\": {\n    \"talvoro\": {\n      \"command\": \"" + path
                                         + "\"\n    }\n  }\n}");
    }

    void skillInstallsForClaudeCode()
    {
        ClaudeSettingsModel model(app);
        model.refresh();
        QVERIFY(!model.skillInstalledForClaudeCode());
        model.installSkillForClaudeCode();
        QCOMPARE(model.errorMessage(), std::optional<QString>());
        QCOMPARE(model.statusMessage(),
                 std::optional<QString>("Skill installed to ~/.claude/skills/tamblewick — available in Claude Code right away."));
        QVERIFY(model.skillInstalledForClaudeCode());
        // The skill is extracted under home/.claude/skills/tamblewick.
        const std::string skill = readFile(env.folder().root() / "home" / ".claude" / "skills" / "tamblewick" / "SKILL.md");
        // rfind with position 0 matches only at the start, so this checks that SKILL.md begins
        // with front matter naming the skill.
        QVERIFY(skill.rfind("---\nname: tamblewick\n", 0) == 0);
    }

    void hostileSkillArchiveWritesNothing()
    {
        const fs::path outside = env.folder().root() / "outside";
        fs::create_directories(outside);
        writeFile(outside / "keep.txt", "original");
        // Replaces the built archive with one holding a valid SKILL.md and an entry whose name
        // climbs out of the skills folder to outside/keep.txt.
        talvoro::test::writeArchive(app / "tamblewick.skill",
                                    {{"tamblewick/SKILL.md", talvoro::test::ArchiveEntry::Kind::file, "ok"},
                                     {"../../outside/keep.txt", talvoro::test::ArchiveEntry::Kind::file, "evil"}});
        ClaudeSettingsModel model(app);
        model.installSkillForClaudeCode();
        // The whole install is refused: the error begins with the fixed text shown, the outside
        // file keeps its content, and not even the valid entry is extracted.
        QVERIFY(model.errorMessage().has_value());
        QVERIFY2(model.errorMessage()->startsWith("Could not extract the skill (the archive holds a name with"),
                 qPrintable(*model.errorMessage()));
        QCOMPARE(readFile(outside / "keep.txt"), std::string("original"));
        QVERIFY(!fs::exists(model.skillsFolder() / "tamblewick"));
    }

    void missingSkillAndSaving()
    {
        ClaudeSettingsModel model(app);
        const fs::path saved = env.folder().root() / "saved.skill";
        writeFile(saved, "old content");
        // Export begins only while the bundled archive exists; saving then overwrites an existing
        // file with the archive's bytes.
        QVERIFY(model.beginSkillExport());
        model.saveSkillFile(QString::fromStdString(saved.string()));
        QCOMPARE(readFile(saved), readFile(app / "tamblewick.skill"));
        QVERIFY(model.statusMessage().has_value());

        // A file where the folder must be.
        model.saveSkillFile(QString::fromStdString((saved / "x.skill").string()));
        QVERIFY(model.errorMessage().has_value());
        QVERIFY(model.errorMessage()->startsWith("Could not save skill file: "));

        fs::remove(app / "tamblewick.skill");
        // Without the archive, both export and install report the same missing-file error.
        QVERIFY(!model.beginSkillExport());
        QCOMPARE(model.errorMessage(), std::optional<QString>("Bundled skill file is missing from the app."));
        model.installSkillForClaudeCode();
        QCOMPARE(model.errorMessage(), std::optional<QString>("Bundled skill file is missing from the app."));
    }

    void paneShowsStateAndOpensTheSaveDialog()
    {
        fs::create_directories(config.parent_path());
        // An entry with an old path, so the pane first offers to update it.
        writeFile(config, R"({"mcpServers": {"talvoro": {"command": "/old/TalvoroAgent"}}})");
        auto* model = new ClaudeSettingsModel(app);
        talvoro::ClaudePane pane(model);
        pane.resize(560, 620);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        // Finds a button by its visible text and returns nullptr when none matches, which the
        // QVERIFY calls check.
        auto buttonNamed = [&](const QString& text) -> QPushButton* {
            for (auto* button : pane.findChildren<QPushButton*>())
                if (button->text() == text) return button;
            return nullptr;
        };
        QVERIFY(buttonNamed("Update Claude Desktop Entry"));
        talvoro::test::saveScreenshot(pane, "settings-claude-outdated");
        // After the update the entry is current and the same action is labelled "Add to Claude
        // Desktop".
        buttonNamed("Update Claude Desktop Entry")->click();
        QVERIFY(model->mcpConfigured());
        QVERIFY(buttonNamed("Add to Claude Desktop"));
        buttonNamed("Install for Claude Code")->click();
        talvoro::test::saveScreenshot(pane, "settings-claude");
        // The snippet shows whole, however long the path, and copies as is.
        auto* snippet = pane.findChild<talvoro::SnippetBox*>();
        QVERIFY(snippet);
        // A scroll bar maximum of 0 means no part of the snippet is hidden; QTRY waits for layout
        // to settle.
        QTRY_COMPARE(snippet->verticalScrollBar()->maximum(), 0);
        snippet->selectAll();
        snippet->copy();
        QCOMPARE(QGuiApplication::clipboard()->text(), model->mcpSnippet());

        buttonNamed("Save .skill File…")->click();
        // The dialog is found by its object name as a child of the pane.
        auto* dialog = pane.findChild<QFileDialog*>("saveSkillDialog");
        QVERIFY(dialog);
        QVERIFY(dialog->isVisible());
        QCOMPARE(dialog->windowTitle(), QString("Save Tamblewick Skill"));
        dialog->reject();
        // Cancelling the dialog reports nothing, neither status nor error.
        QCOMPARE(model->statusMessage(), std::optional<QString>());
        QCOMPARE(model->errorMessage(), std::optional<QString>());

        // Saved through the panel as a person does: a name typed, Save pressed.
        const fs::path target = env.folder().root() / "home" / "summary.skill";
        QTest::mouseClick(buttonNamed("Save .skill File…"), Qt::LeftButton);
        // The dialog is looked up again after the second click, and QTRY waits until it is
        // visible.
        QTRY_VERIFY((dialog = pane.findChild<QFileDialog*>("saveSkillDialog")) && dialog->isVisible());
        auto* name = dialog->findChild<QLineEdit*>("fileNameEdit");
        QVERIFY(name);
        name->clear();
        // Typing the full path replaces whatever name the dialog suggested.
        QTest::keyClicks(name, QString::fromStdString(target.string()));
        QPushButton* save = dialog->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Save);
        // Waits until Save is enabled, which follows from the typed name.
        QTRY_VERIFY(save && save->isEnabled());
        QTest::mouseClick(save, Qt::LeftButton);
        // The file may be written after the click returns, so the check retries until it appears.
        QTRY_VERIFY(fs::exists(target));
        QCOMPARE(readFile(target), readFile(app / "tamblewick.skill"));
        QVERIFY(model->statusMessage());
    }
};

// QTEST_MAIN runs every private slot in turn; the moc include is needed because the Q_OBJECT class
// is defined in this source file.
QTEST_MAIN(ClaudeIntegrationTest)
#include "claude_integration_test.moc"
