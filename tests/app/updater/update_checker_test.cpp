// The self-updater against a loopback HTTPS release feed: strict feed
// decoding, version comparison, the signed install on a fake application
// folder with its relaunch, and every refusal leaving that folder
// byte-identical with nothing left beside it.
#include "AppTestEnvironment.h"
#include "ArchiveBuilder.h"
#include "Files.h"
#include "app/settings/ClaudeIntegration.h"
#include "app/updater/AppManifest.h"
#include "app/updater/FolderSwap.h"
#include "app/updater/Minisign.h"
#include "app/updater/UpdateChecker.h"
#include "app/settings/UpdatesPane.h"
#include "app/updater/VersionText.h"
#include "core/FileError.h"
#include "core/TalvoroStore.h"

#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QtTest>

#include <nlohmann/json.hpp>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace fs = std::filesystem;
namespace ms = talvoro::minisign;
using talvoro::UpdateChecker;
using talvoro::test::ArchiveEntry;
using Kind = ArchiveEntry::Kind;
using Json = nlohmann::json;

// Needed so refusals_data can put a std::vector<ArchiveEntry> into a QTest data column and
// refusals can QFETCH it back.
Q_DECLARE_METATYPE(std::vector<ArchiveEntry>)

namespace {

// The exact failure text for a release whose signature does not verify against the configured key.
// Both the wrong-key refusal row and paneShowsEachState compare against it.
const QString notSigned =
    "Update failed: The downloaded update is not validly signed by the expected developer — installation refused.";

// Serialises the two-key manifest object the tests put in talvoro-app.json. Passing another
// identifier builds the manifest of a different application for the "another application" refusal.
std::string manifestText(const std::string& version, const std::string& identifier = talvoro::appIdentifier)
{
    return Json{{"identifier", identifier}, {"version", version}}.dump();
}

// The application folder of a release, as the release target lays it out.
std::vector<ArchiveEntry> releaseEntries(const std::string& version, const std::string& top = "Talvoro")
{
    // The top folder comes first and the manifest last, so callers can replace the manifest
    // through back() and remove the program at index 1. Both programs are 0755 scripts printing
    // their version, which lets runProgram tell the copies apart. With top = "dist/Talvoro" every
    // entry nests one level deeper and nothing named Talvoro sits at the archive's top.
    return {{top + "/", Kind::folder, "", 0755},
            {top + "/talvoro", Kind::file, "#!/bin/sh\necho talvoro " + version + "\n", 0755},
            {top + "/TalvoroAgent", Kind::file, "#!/bin/sh\necho agent " + version + "\n", 0755},
            {top + "/tamblewick.skill", Kind::file, "skill " + version, 0644},
            {top + "/talvoro-app.json", Kind::file, manifestText(version), 0644}};
}

mode_t permissions(const fs::path& file)
{
    // If stat fails, info stays zero-initialised and the result is 0, a mode none of the
    // expectations in these tests uses.
    struct stat info{};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

// An installed application folder of that version; its programs are scripts.
void writeApplicationFolder(const fs::path& folder, const std::string& version)
{
    // Builds what an installation of that version looks like to the updater: both programs as
    // scripts made 0755 so they can be started, and a manifest with the app's identifier. Unlike
    // releaseEntries, it holds no tamblewick.skill.
    fs::create_directories(folder);
    talvoro::test::writeFile(folder / "talvoro", "#!/bin/sh\necho talvoro " + version + "\n");
    talvoro::test::writeFile(folder / "TalvoroAgent", "#!/bin/sh\necho agent " + version + "\n");
    fs::permissions(folder / "talvoro", fs::perms(0755));
    fs::permissions(folder / "TalvoroAgent", fs::perms(0755));
    talvoro::test::writeFile(folder / "talvoro-app.json", manifestText(version));
}

// What the folder's talvoro program prints, as the desktop entry would start
// it; "" when it cannot be started.
std::string runProgram(const fs::path& folder)
{
    // waitForFinished also returns false when the program could not be started at all, for
    // instance when the folder does not exist. A missing installation therefore yields "" rather
    // than an error.
    QProcess run;
    run.start(QString::fromStdString((folder / "talvoro").string()), {});
    if (!run.waitForFinished(10000)) return "";
    return run.readAllStandardOutput().toStdString();
}

// A file system that cannot exchange two folders in one step.
int refuseExchange(const char*, const char*)
{
    // Installed as SwapSteps::exchange. It fails with errno set to EINVAL, which drives
    // swapFolders onto its fallback: the current folder is renamed aside, then the replacement is
    // renamed into place. fallbackSwap sees the aside path returned.
    errno = EINVAL;
    return -1;
}

// The fallback swap, run in a child process that is killed between its two
// renames while it holds the work folder as an installation does. False
// when the child did not get there.
bool killSwapBetweenRenames(const fs::path& current, const fs::path& replacement, const fs::path& aside,
                            const fs::path& work)
{
    // The pipe tells the parent that the child reached betweenRenames. The child writes one byte
    // there and then sleeps in pause() until it is killed.
    int ready[2];
    if (::pipe(ready) != 0) return false;
    const pid_t child = ::fork();
    if (child < 0) return false;
    if (child == 0) {
        ::close(ready[0]);
        // The child holds the UpdateWorkLock on the work folder until it dies, as a running
        // installation would.
        talvoro::UpdateWorkLock lock(work);
        talvoro::SwapSteps steps;
        steps.exchange = refuseExchange;
        // The hook runs between the two renames. Blocking here leaves the current folder moved
        // aside and the replacement not yet in place, the state a crash at that moment would
        // leave.
        steps.betweenRenames = [&] {
            if (::write(ready[1], "x", 1) == 1)
                for (;;) ::pause();
        };
        // If swapFolders throws or returns without reaching the hook, the child leaves through
        // _exit(1) without writing the byte. _exit also skips the static destructors and Qt
        // cleanup inherited through the fork.
        try {
            talvoro::swapFolders(current, replacement, aside, steps);
        } catch (...) {
        }
        ::_exit(1);
    }
    ::close(ready[1]);
    // The parent closed its write end first. If the child exits without writing, read sees end of
    // file and returns 0 instead of blocking.
    char byte = 0;
    const bool stopped = ::read(ready[0], &byte, 1) == 1; // nothing when the child ended before
    ::close(ready[0]);
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    // True only when the byte arrived and the child died from the SIGKILL sent here. A child that
    // had already exited with status 1 fails the WIFSIGNALED test.
    return stopped && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// The names in the folder, sorted.
QStringList entryNames(const fs::path& folder)
{
    // Converted so that expectations written as QStringList in the data columns compare directly
    // with a folder's contents.
    QStringList names;
    for (const auto& name : talvoro::test::folderEntries(folder)) names << QString::fromStdString(name);
    return names;
}

} // namespace

// Runs a real loopback HTTPS release server for the whole class, started in initTestCase and
// stopped in cleanupTestCase, and points each UpdateChecker at it. init resets the fake
// installation and the server's per-test files before every test function and data row.
class UpdateCheckerTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;
    fs::path server;      // the release server's state folder
    fs::path www;         // what it serves
    fs::path apps;        // the folder holding the fake application folder
    fs::path app;         // the fake application folder
    fs::path sentinel;    // must never change
    QString base;         // https://127.0.0.1:PORT
    // key is the pair whose public half every checker from makeChecker trusts. wrongKey signs
    // releases that must fail verification.
    ms::KeyPair key;
    ms::KeyPair wrongKey;
    // Programs handed to the relaunch callback are collected here instead of being started, so a
    // test can tell whether, and what, the updater relaunched.
    std::vector<fs::path> relaunched;

    UpdateChecker* makeChecker(QObject* parent = nullptr,
                               const std::function<void(UpdateChecker::Settings&)>& adjust = {})
    {
        // The settings point at the served feed and trust the server's certificate through
        // extraCertificates. publicKey keeps only what follows the first newline of publicKeyText,
        // trimmed: the encoded key line without the comment line before it. adjust runs last, so
        // it can override any of these. With no parent, the caller must delete the checker; most
        // tests wrap it in unique_ptr.
        UpdateChecker::Settings settings;
        settings.feedURL = QUrl(base + "/api/v1/repos/talvoro/talvoro/releases/latest");
        const std::string publicKey = ms::publicKeyText(key.publicKey);
        settings.publicKey = QByteArray::fromStdString(publicKey.substr(publicKey.find('\n') + 1)).trimmed();
        settings.applicationFolder = app;
        settings.extraCertificates = QSslCertificate::fromPath(QString::fromStdString((server / "cert.pem").string()));
        settings.relaunch = [this](const fs::path& program) { relaunched.push_back(program); };
        if (adjust) adjust(settings);
        return new UpdateChecker(settings, parent);
    }

    void publishFeed(const std::string& body, int status = 200)
    {
        const fs::path feed = www / "api/v1/repos/talvoro/talvoro/releases/latest";
        fs::create_directories(feed.parent_path());
        talvoro::test::writeFile(feed, body);
        // A .status file beside the feed makes the test server answer that status instead of 200.
        // Removing it first keeps a status from an earlier test from carrying into this one.
        fs::remove(feed.string() + ".status");
        if (status != 200) talvoro::test::writeFile(feed.string() + ".status", std::to_string(status));
    }

    // Publishes a release: the feed, the archive under dl/ (reached through
    // a redirect, as release hosts do) and its signature.
    void publishRelease(const std::string& tag, const std::vector<ArchiveEntry>& entries,
                        const ms::SecretKey* signer, bool withSignatureAsset = true,
                        std::optional<std::int64_t> advertisedSize = std::nullopt)
    {
        fs::create_directories(www / "dl");
        const fs::path zip = www / "dl" / "Talvoro.zip";
        // Any earlier signature is removed before the archive is rewritten. A release published
        // with no signer then has no .minisig on the server, and its download answers 404 even
        // though the feed still lists the asset.
        fs::remove(zip.string() + ".minisig");
        talvoro::test::writeArchive(zip, entries);
        // The trusted comment "file:Talvoro.zip" names the archive. signatureForms shows that
        // editing a trusted comment breaks verification.
        if (signer) talvoro::test::writeFile(zip.string() + ".minisig", ms::signFile(zip, *signer, "file:Talvoro.zip"));
        Json assets = Json::array();
        // notes.txt comes first, so the archive has to be picked by its .zip name, not by
        // position. The archive's URL starts with /redirect/, which the server answers with a
        // redirect to /dl/Talvoro.zip; the install test expects one request of each.
        assets.push_back({{"name", "notes.txt"}, {"browser_download_url", (base + "/dl/notes.txt").toStdString()}});
        assets.push_back({{"name", "Talvoro.zip"}, {"browser_download_url", (base + "/redirect/dl/Talvoro.zip").toStdString()}});
        // Only the archive asset gets a size, and only when asked. advertisedSizeCapsTheArchive
        // uses it both over and within the limit.
        if (advertisedSize) assets.back()["size"] = *advertisedSize;
        // Without this asset the checker must refuse at check time, even though the signature file
        // may still exist on the server.
        if (withSignatureAsset)
            assets.push_back({{"name", "Talvoro.zip.minisig"},
                              {"browser_download_url", (base + "/dl/Talvoro.zip.minisig").toStdString()}});
        publishFeed(Json{{"tag_name", tag}, {"assets", assets}}.dump());
    }

    // Makes the server answer `file` (below www) as `how` says; see
    // scripts/release-test-server.
    void makeHostile(const fs::path& file, const Json& how) { talvoro::test::writeFile(www / (file.string() + ".hostile"), how.dump()); }

    std::string requestLog() const
    {
        // Returns every request the server logged, as lines such as "GET /dl/Talvoro.zip". It
        // returns "" when no request arrived since init removed the log, so counts are per test.
        return fs::exists(server / "requests.log") ? talvoro::test::readFile(server / "requests.log") : "";
    }

    static void waitWhileBusy(UpdateChecker& checker)
    {
        // Polls the event loop until the checker leaves checking and installing, and fails the
        // test after 20 s. It returns on any other phase, so callers still compare which one.
        QTRY_VERIFY_WITH_TIMEOUT(checker.state().phase != UpdateChecker::Phase::checking
                                     && checker.state().phase != UpdateChecker::Phase::installing,
                                 20000);
    }

    void resetApplicationFolder()
    {
        // All of apps is removed, not only app. This clears everything earlier tests left beside
        // the installation: work folders, moved-aside copies and planted links.
        fs::remove_all(apps);
        writeApplicationFolder(app, "1.0.0");
    }

private slots:
    void initTestCase()
    {
        server = env.folder().root() / "release-server";
        www = server / "www";
        apps = env.folder().root() / "opt";
        app = apps / "Talvoro";
        sentinel = env.folder().root() / "sentinel";
        // The server's state folder is passed to the script, which must exit 0 within 30 s;
        // otherwise its stderr becomes the failure text. The key pairs are generated once here and
        // shared by every test.
        QProcess start;
        start.start(QStringLiteral(TALVORO_SOURCE_DIR "/scripts/release-test-server"),
                    {"start", QString::fromStdString(server.string())});
        QVERIFY(start.waitForFinished(30000));
        QVERIFY2(start.exitCode() == 0, start.readAllStandardError().constData());
        // The port is read from the file the script leaves in the state folder once the server is
        // up, and trimmed of its trailing newline.
        base = "https://127.0.0.1:" + QString::fromStdString(talvoro::test::readFile(server / "port")).trimmed();
        key = ms::generateKeyPair();
        wrongKey = ms::generateKeyPair();
        fs::create_directories(sentinel);
        talvoro::test::writeFile(sentinel / "keep.txt", "original");
    }

    void cleanupTestCase()
    {
        QProcess stop;
        stop.start(QStringLiteral(TALVORO_SOURCE_DIR "/scripts/release-test-server"),
                   {"stop", QString::fromStdString(server.string())});
        // The stop result is not checked.
        stop.waitForFinished(30000);
    }

    // Runs before every test function and before each data row. The .hostile files are removed
    // recursively because hostileServer and redirects plant them under several paths, and one left
    // behind would change later answers. clearState drops any recording state, so an earlier
    // test's recording cannot block installs.
    void init()
    {
        resetApplicationFolder();
        relaunched.clear();
        fs::remove(server / "requests.log");
        for (const auto& entry : fs::recursive_directory_iterator(www))
            if (entry.path().extension() == ".hostile") fs::remove(entry.path());
        talvoro::TalvoroStore::clearState();
    }

    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
        // Versions compare piece by piece as numbers. "1.10" beats "1.9" because 10 > 9. "1.2" and
        // "1.2.0" are equal either way round, because a missing piece counts as 0. "1.rc1" reads
        // as 1.0, so it is not newer than 1.0. "1..5" drops its empty piece and becomes 1.5, newer
        // than 1.4.
        QTest::newRow("minor as number") << "1.10" << "1.9" << true;
        QTest::newRow("major beats longer") << "2" << "1.9.9" << true;
        QTest::newRow("missing counts zero") << "1.2" << "1.2.0" << false;
        QTest::newRow("missing counts zero reverse") << "1.2.0" << "1.2" << false;
        QTest::newRow("against 0") << "0.0.1" << "0" << true;
        QTest::newRow("older") << "1.4" << "1.10" << false;
        QTest::newRow("non-numbers are 0") << "1.rc1" << "1.0" << false;
        QTest::newRow("empty pieces dropped") << "1..5" << "1.4" << true;
        QTest::newRow("sign allowed") << "+2" << "1" << true;
    }

    void versionComparison()
    {
        QFETCH(QString, a);
        QFETCH(QString, b);
        QFETCH(bool, newer);
        QCOMPARE(talvoro::isVersionNewer(a.toStdString(), b.toStdString()), newer);
        // versionFromTag strips exactly one leading lowercase v: "vv1.4" keeps one v and "V1.4" is
        // left whole. These checks do not depend on the row.
        QCOMPARE(talvoro::versionFromTag("v1.4"), std::string("1.4"));
        QCOMPARE(talvoro::versionFromTag("vv1.4"), std::string("v1.4"));
        QCOMPARE(talvoro::versionFromTag("V1.4"), std::string("V1.4"));
    }

    void checkOutcomes_data()
    {
        QTest::addColumn<QByteArray>("feed");
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("phase");
        QTest::addColumn<QString>("text");
        auto asset = [](const char* name, const char* url) {
            return Json{{"name", name}, {"browser_download_url", url}};
        };
        auto release = [&](const char* tag, Json assets) {
            return QByteArray::fromStdString(Json{{"tag_name", tag}, {"assets", assets}, {"extra", 1}}.dump());
        };
        // Each row publishes a feed body and status, then names the phase and text the single
        // check must end in. release() adds an unknown "extra" key, so every passing row shows
        // that unknown keys are ignored.
        const auto failed = int(UpdateChecker::Phase::failed);
        QTest::newRow("same version with v") << release("v1.0", Json::array()) << 200
                                             << int(UpdateChecker::Phase::upToDate) << "";
        // The first .zip asset is the archive even when another .zip follows it. Its signature
        // must be the asset named after it plus ".minisig". Tag v1.10.0 is newer than the
        // installed 1.0.0, and the state text is the version without its v.
        QTest::newRow("newer: first zip") << release("v1.10.0", {asset("notes.txt", "https://h/notes.txt"),
                                                                 asset("app.zip", "https://h/app.zip"),
                                                                 asset("other.zip", "https://h/other.zip"),
                                                                 asset("app.zip.minisig", "https://h/app.zip.minisig")})
                                          << 200 << int(UpdateChecker::Phase::available) << "1.10.0";
        // Refused before anything is downloaded.
        QTest::newRow("no signature asset") << release("2", {asset("app.zip", "https://h/app.zip"),
                                                             asset("other.zip.minisig", "https://h/o.minisig")})
                                            << 200 << failed
                                            << "Update check failed: Release v2 has no signature (app.zip.minisig) for its app archive, so it cannot be installed.";
        // Both URLs are checked for HTTPS at check time, before any download: the archive here,
        // the signature in the next row, each with its own message.
        QTest::newRow("archive over plain http") << release("2", {asset("app.zip", "http://h/app.zip"),
                                                                  asset("app.zip.minisig", "https://h/app.zip.minisig")})
                                                 << 200 << failed
                                                 << "Update check failed: Release v2 offers its app archive over plain HTTP, which is refused.";
        QTest::newRow("signature over plain http") << release("2", {asset("app.zip", "https://h/app.zip"),
                                                                    asset("app.zip.minisig", "http://h/app.zip.minisig")})
                                                   << 200 << failed
                                                   << "Update check failed: Release v2 offers the signature (app.zip.minisig) of its app archive over plain HTTP, which is refused.";
        // Asset fields are type-checked strictly. A size given as text fails decoding, and the
        // message names the asset by its index.
        QTest::newRow("size not a number") << release("2", {Json{{"name", "a.zip"}, {"browser_download_url", "https://h/a"}, {"size", "big"}}})
                                           << 200 << failed
                                           << "Update check failed: The release feed's answer is not valid: asset 0: \"size\" is not a whole number of bytes.";
        // Only the first .zip asset is considered. An empty URL there fails the check instead of
        // moving on to b.zip.
        QTest::newRow("first zip has no URL") << release("1.1", {asset("a.zip", ""), asset("b.zip", "https://h/b.zip")})
                                              << 200 << failed
                                              << "Update check failed: Release v1.1 has no downloadable app archive.";
        QTest::newRow("no zip") << release("2", {asset("notes.txt", "https://h/n")}) << 200 << failed
                                << "Update check failed: Release v2 has no downloadable app archive.";
        // A 404 status fails as unreachable, even with a valid JSON body.
        QTest::newRow("404") << QByteArray("{}") << 404 << failed
                             << "Update check failed: The release feed is not reachable.";
        QTest::newRow("array") << QByteArray("[]") << 200 << failed
                               << "Update check failed: The release feed's answer is not valid: it is not a JSON object.";
        QTest::newRow("tag a number") << QByteArray(R"({"tag_name": 2, "assets": []})") << 200 << failed
                                      << "Update check failed: The release feed's answer is not valid: \"tag_name\" is not a text.";
        QTest::newRow("asset without URL") << QByteArray(R"({"tag_name": "2", "assets": [{"name": "a.zip"}]})") << 200
                                           << failed
                                           << "Update check failed: The release feed's answer is not valid: asset 0 has no key \"browser_download_url\".";
        QTest::newRow("not JSON") << QByteArray("<html>") << 200 << failed
                                  << "Update check failed: The release feed's answer is not valid: it is not JSON.";
    }

    void checkOutcomes()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, status);
        QFETCH(int, phase);
        QFETCH(QString, text);
        publishFeed(feed.toStdString(), status);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        QCOMPARE(checker->currentVersion(), QString("1.0.0"));
        // check() moves to checking at once. The second call below must be ignored, and the
        // request log proves that only one feed request reached the server.
        checker->check();
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::checking);
        checker->check(); // refused while checking: one request only
        waitWhileBusy(*checker);
        QCOMPARE(int(checker->state().phase), phase);
        QCOMPARE(checker->state().text, text);
        QCOMPARE(QString::fromStdString(requestLog()).count("releases/latest"), 1);
        // For an available release, the pending URL is the archive's URL exactly as the feed lists
        // it.
        if (phase == int(UpdateChecker::Phase::available))
            QCOMPARE(checker->pendingDownloadURL()->toString(), QString("https://h/app.zip"));
    }

    void unreachableFeedFailsWithThePlatformText()
    {
        UpdateChecker::Settings settings;
        // Nothing is expected to answer on port 1 of the loopback address, so the request fails.
        // The error text comes from the platform, so only the prefix, and that something follows
        // it, are checked.
        settings.feedURL = QUrl("https://127.0.0.1:1/api/v1/repos/o/r/releases/latest");
        settings.publicKey = "unused";
        settings.applicationFolder = app;
        UpdateChecker checker(settings);
        checker.check();
        waitWhileBusy(checker);
        QCOMPARE(checker.state().phase, UpdateChecker::Phase::failed);
        QVERIFY(checker.state().text.startsWith("Update check failed: "));
        QVERIFY(checker.state().text.size() > QString("Update check failed: ").size());
    }

    void buildWithoutFeedAsksNobody()
    {
        UpdateChecker::Settings settings;
        settings.applicationFolder = app;
        UpdateChecker checker(settings);
        // Without a feedURL the check fails inside check() itself. The state is compared at once,
        // with no waiting, and no request is made.
        checker.check();
        QCOMPARE(checker.state(), (UpdateChecker::State{UpdateChecker::Phase::failed,
                                                         "Update check failed: This build of Talvoro has no release feed."}));
    }

    void signedReleaseIsInstalledAndRelaunched()
    {
        // The tag carries a v, while the expected state text is plain "1.1.0".
        publishRelease("v1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state(), (UpdateChecker::State{UpdateChecker::Phase::available, "1.1.0"}));

        checker->installAndRelaunch();
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::installing);
        // While installing, both a second installAndRelaunch and a check() must leave the phase as
        // installing.
        checker->installAndRelaunch(); // ignored while installing
        checker->check();              // ignored while installing
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::installing);
        QTRY_COMPARE_WITH_TIMEOUT(relaunched.size(), size_t(1), 20000);
        // The relaunch callback receives the talvoro program inside the application folder, which
        // by then holds the new files.
        QCOMPARE(relaunched.front(), app / "talvoro");

        QCOMPARE(talvoro::test::readFile(app / "talvoro"), std::string("#!/bin/sh\necho talvoro 1.1.0\n"));
        QCOMPARE(talvoro::test::readFile(app / "TalvoroAgent"), std::string("#!/bin/sh\necho agent 1.1.0\n"));
        // Modes come from the archive entries: 0755 for both programs, 0644 for the skill file.
        QCOMPARE(permissions(app / "talvoro"), 0755u);
        QCOMPARE(permissions(app / "TalvoroAgent"), 0755u);
        QCOMPARE(permissions(app / "tamblewick.skill"), 0644u);
        QCOMPARE(talvoro::readAppManifest(app)->version, std::optional<std::string>("1.1.0"));
        QCOMPARE(talvoro::test::folderEntries(apps), std::vector<std::string>{"Talvoro"}); // nothing left beside it
        const QString log = QString::fromStdString(requestLog());
        // The archive is requested once at its /redirect/ URL and once at /dl/, one redirect hop,
        // and the signature once, so nothing is downloaded twice.
        QCOMPARE(log.count("GET /redirect/dl/Talvoro.zip\n"), 1);
        QCOMPARE(log.count("GET /dl/Talvoro.zip\n"), 1);
        QCOMPARE(log.count("GET /dl/Talvoro.zip.minisig\n"), 1);
        // currentVersion reads the manifest now in place, so it reports 1.1.0.
        QCOMPARE(checker->currentVersion(), QString("1.1.0"));
    }

    void refusals_data()
    {
        // Every row must pass the check, since the feed is valid, and then fail during
        // installation with a text that begins with message. A non-empty archiveStatus is the HTTP
        // status the server gives the archive download.
        QTest::addColumn<QString>("tag");
        QTest::addColumn<std::vector<ArchiveEntry>>("entries");
        QTest::addColumn<int>("signer"); // 0 none, 1 right key, 2 wrong key
        QTest::addColumn<bool>("signatureAsset");
        QTest::addColumn<QString>("archiveStatus");
        QTest::addColumn<QString>("message");
        const auto good = releaseEntries("1.1.0");
        QTest::newRow("wrong key") << "1.1.0" << good << 2 << true << "" << notSigned;
        QTest::newRow("signature missing on the server") << "1.1.0" << good << 0 << true << ""
                                                         << "Update failed: The download of Talvoro.zip.minisig answered HTTP 404 instead of 200.";
        QTest::newRow("archive answers 404") << "1.1.0" << good << 1 << true << "404"
                                             << "Update failed: The download of Talvoro.zip answered HTTP 404 instead of 200.";
        // The tag gives 1.1 and the manifest 1.1.0. isVersionNewer treats those as equal, yet
        // installation refuses because the advertised and unpacked version texts differ.
        QTest::newRow("version differs") << "v1.1" << good << 1 << true << ""
                                         << "Update failed: The downloaded app reports version 1.1.0 but the release advertised 1.1 — installation refused.";
        auto other = good;
        // back() is the manifest entry, since releaseEntries lists it last.
        other.back().content = manifestText("1.1.0", "org.example.Other");
        QTest::newRow("another application") << "1.1.0" << other << 1 << true << ""
                                             << "Update failed: The downloaded archive holds another application (“org.example.Other”) — installation refused.";
        // With every entry under dist/, the archive's only top-level folder is dist, and the
        // expected text reports that as no app.
        QTest::newRow("app in a sub-folder") << "1.1.0" << releaseEntries("1.1.0", "dist/Talvoro") << 1 << true << ""
                                             << "Update failed: The downloaded archive contains no app.";
        auto two = good;
        // A second top-level folder beside Talvoro is enough for the archive to be reported as
        // holding no app.
        two.push_back({"Extra/", Kind::folder, "", 0755});
        QTest::newRow("two top-level folders") << "1.1.0" << two << 1 << true << ""
                                               << "Update failed: The downloaded archive contains no app.";
        auto noProgram = good;
        // Index 1 is Talvoro/talvoro. Removing it leaves an app folder without its program.
        noProgram.erase(noProgram.begin() + 1);
        QTest::newRow("no program") << "1.1.0" << noProgram << 1 << true << ""
                                    << "Update failed: The downloaded app has no talvoro program — installation refused.";
        auto hostile = good;
        // A valid signature does not let an escaping name through. The climbing name would reach
        // the sentinel, so the unpacking step must refuse it.
        hostile.push_back({"Talvoro/../../../../sentinel/keep.txt", Kind::file, "evil", 0644});
        QTest::newRow("escaping name, validly signed") << "1.1.0" << hostile << 1 << true << ""
                                                       << "Update failed: The downloaded archive cannot be unpacked: the archive holds a name with";
        auto textless = good;
        // A numeric version is reported as unknown rather than converted, so it never matches the
        // tag.
        textless.back().content = Json{{"identifier", talvoro::appIdentifier}, {"version", 110}}.dump();
        QTest::newRow("version not a text") << "1.1.0" << textless << 1 << true << ""
                                            << "Update failed: The downloaded app reports version unknown but the release advertised 1.1.0 — installation refused.";
        // 20 MB of zeros pack into some 20 KB: far over the ratio, refused
        // before a byte is written.
        auto bomb = good;
        // 20 << 20 is 20,971,520 zero bytes.
        bomb.push_back({"Talvoro/zeros.bin", Kind::file, std::string(20 << 20, '\0'), 0644});
        QTest::newRow("unpacks far beyond its size") << "1.1.0" << bomb << 1 << true << ""
                                                     << "Update failed: The downloaded archive cannot be unpacked: it unpacks to more than";
        auto linked = good;
        // A link from inside the app to the sentinel, also validly signed. The link entry carries
        // mode 0777.
        linked.push_back({"Talvoro/out", Kind::symlink, "../../../../sentinel", 0777});
        QTest::newRow("link, validly signed") << "1.1.0" << linked << 1 << true << ""
                                              << "Update failed: The downloaded archive cannot be unpacked: the archive holds a link";
    }

    void refusals()
    {
        QFETCH(QString, tag);
        QFETCH(std::vector<ArchiveEntry>, entries);
        QFETCH(int, signer);
        QFETCH(bool, signatureAsset);
        QFETCH(QString, archiveStatus);
        QFETCH(QString, message);
        const ms::SecretKey* secret = signer == 1 ? &key.secretKey : signer == 2 ? &wrongKey.secretKey : nullptr;
        publishRelease(tag.toStdString(), entries, secret, signatureAsset);
        // The archive's .status is cleared here because publishRelease does not touch it. A 404
        // left by an earlier row would otherwise change this one.
        fs::remove(www / "dl" / "Talvoro.zip.status");
        if (!archiveStatus.isEmpty())
            talvoro::test::writeFile(www / "dl" / "Talvoro.zip.status", archiveStatus.toStdString());
        // Fingerprints are taken before the install. Equal fingerprints afterwards show that
        // nothing appeared under apps and the sentinel was not touched.
        const std::string before = talvoro::test::folderFingerprint(apps);
        const std::string sentinelBefore = talvoro::test::folderFingerprint(sentinel);

        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
        // Every row must reach available before the install is tried, so each refusal belongs to
        // the install step, not to the check.
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::available);
        checker->installAndRelaunch();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::failed);
        QVERIFY2(checker->state().text.startsWith(message), qPrintable(checker->state().text));
        QVERIFY(relaunched.empty());
        QCOMPARE(talvoro::test::folderFingerprint(apps), before); // also: no work folder left beside it
        QCOMPARE(talvoro::test::folderFingerprint(sentinel), sentinelBefore);
        // The pending release is kept for another try.
        QVERIFY(checker->pendingDownloadURL().has_value());
    }

    void foldersThatAreNotInstalledAreNeverTouched_data()
    {
        QTest::addColumn<QByteArray>("manifest"); // empty: none
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("message");
        // folder opens both messages: the application folder's path in curly quotes.
        const QString folder = "Update failed: The folder “" + QString::fromStdString(app.string()) + "”";
        // Without a manifest the current version reads as "0", so any release counts as newer and
        // the check still offers it.
        QTest::newRow("no talvoro-app.json") << QByteArray() << "0" << folder + " holds no talvoro-app.json";
        // A build's own folder shows its version; the next build would write
        // into whatever an update put there.
        QTest::newRow("a build's folder")
            << QByteArray::fromStdString(Json{{"identifier", talvoro::appIdentifier}, {"version", "1.0.0"}, {"buildTree", true}}.dump())
            << "1.0.0"
            << folder + " is where Talvoro was built, not an installed Talvoro, so an update does not replace it — "
                        "installation refused.";
    }

    void foldersThatAreNotInstalledAreNeverTouched()
    {
        QFETCH(QByteArray, manifest);
        QFETCH(QString, version);
        QFETCH(QString, message);
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        fs::remove(app / "talvoro-app.json");
        if (!manifest.isEmpty()) talvoro::test::writeFile(app / "talvoro-app.json", manifest.toStdString());
        const std::string before = talvoro::test::folderFingerprint(apps);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        QCOMPARE(checker->currentVersion(), version);
        checker->check();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state(), (UpdateChecker::State{UpdateChecker::Phase::available, "1.1.0"}));
        checker->installAndRelaunch();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::failed);
        QVERIFY2(checker->state().text.startsWith(message), qPrintable(checker->state().text));
        QCOMPARE(talvoro::test::folderFingerprint(apps), before);
        QVERIFY(requestLog().find("Talvoro.zip") == std::string::npos); // nothing downloaded
        QVERIFY(relaunched.empty());
    }

    void refusedWhileARecordingRuns()
    {
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
        // A recording state that says a recording is running makes installAndRelaunch fail at
        // once. The state is compared right after the call, with no waiting, and no archive
        // request appears in the log; the pending release survives for a later try.
        talvoro::TalvoroStore::RecordingState recording;
        recording.isRecording = true;
        recording.startedBy = "claude-desktop";
        recording.processID = 999999;
        talvoro::TalvoroStore::writeState(recording);
        checker->installAndRelaunch();
        QCOMPARE(checker->state(), (UpdateChecker::State{UpdateChecker::Phase::failed,
                                                         "A recording is running — stop it before installing the update."}));
        QVERIFY(checker->pendingDownloadURL().has_value());
        QVERIFY(requestLog().find("Talvoro.zip") == std::string::npos);
        // Cleared here as well as in init, so nothing after this test sees a recording.
        talvoro::TalvoroStore::clearState();
    }

    void failedSwapLeavesTheOldFolderInPlace()
    {
        const std::string before = talvoro::test::folderFingerprint(apps);
        const fs::path aside = apps / ".Talvoro-previous-test";
        // A replacement that does not exist makes swapFolders throw FileError. The current folder
        // must stay where it is, and the aside path must never be created.
        QVERIFY_THROWS_EXCEPTION(talvoro::FileError, talvoro::swapFolders(app, apps / "missing-new-folder", aside));
        QCOMPARE(talvoro::test::folderFingerprint(apps), before);
        QVERIFY(!fs::exists(aside));
        // And it still runs.
        QProcess run;
        run.start(QString::fromStdString((app / "talvoro").string()), {});
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.readAllStandardOutput(), QByteArray("talvoro 1.0.0\n"));
    }

    void relaunchWaitsForTheOldProcess()
    {
        const fs::path marker = env.folder().root() / "relaunched";
        const fs::path program = env.folder().root() / "new program";
        // The path of the program contains a space, so the arguments from relaunchArguments must
        // keep it as one word for /bin/sh to start it.
        talvoro::test::writeFile(program, "#!/bin/sh\necho started > \"" + marker.string() + "\"\n");
        fs::permissions(program, fs::perms(0755));
        QProcess old;
        old.start("/bin/sleep", {"30"});
        QVERIFY(old.waitForStarted());
        QVERIFY(QProcess::startDetached("/bin/sh", UpdateChecker::relaunchArguments(program, old.processId())));
        // Half a second with sleep still running: in that window the program must not have
        // started.
        QTest::qWait(500);
        QVERIFY(!fs::exists(marker)); // not while the old process runs
        old.kill();
        old.waitForFinished();
        // Once the old process is gone, the program must start within 5 s, and the marker holds
        // its echo.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(marker), 5000);
        QCOMPARE(talvoro::test::readFile(marker), std::string("started\n"));
    }

    void hostileServer_data()
    {
        QTest::addColumn<QString>("target");  // what the server answers badly
        QTest::addColumn<QByteArray>("how");  // its .hostile file
        QTest::addColumn<int>("limits");      // 0 as built, 1 one-second windows, 2 a two-second deadline
        QTest::addColumn<QString>("message"); // how the failure begins
        // Each row names a file the server misbehaves on, the .hostile instructions for the server
        // script, a limits preset, and the exact failure text. The built-in caps shown by the
        // messages are 1 MB for the feed, 8 KB for the signature and 500 MB for the archive. The
        // content_length rows are refused on the announced size.
        const QString feed = "api/v1/repos/talvoro/talvoro/releases/latest";
        const QString archive = "dl/Talvoro.zip";
        const QString signature = "dl/Talvoro.zip.minisig";
        const QString check = "Update check failed: ";
        const QString install = "Update failed: ";
        QTest::newRow("feed never ends") << feed << QByteArray(R"({"endless": true})") << 0
                                         << check + "The download of the release feed is larger than the 1 MB allowed — refused.";
        QTest::newRow("feed drips") << feed << QByteArray(R"({"endless": true, "drip": [100, 0.3]})") << 1
                                    << check + "The download of the release feed stalled: less than 1 KB arrived in 1 second — it was stopped.";
        QTest::newRow("signature never ends") << signature << QByteArray(R"({"endless": true})") << 0
                                              << install + "The download of Talvoro.zip.minisig is larger than the 8 KB allowed — refused.";
        QTest::newRow("signature announces 300 MB") << signature << QByteArray(R"({"content_length": 300000000})") << 0
                                                    << install + "The download of Talvoro.zip.minisig announces 300 MB, more than the 8 KB allowed — refused.";
        // 5,000,000,000 bytes is shown as 5 GB, ten times the 500 MB archive cap.
        QTest::newRow("archive announces 5 GB") << archive << QByteArray(R"({"content_length": 5000000000})") << 0
                                                << install + "The download of Talvoro.zip announces 5 GB, more than the 500 MB allowed — refused.";
        QTest::newRow("archive drips") << archive << QByteArray(R"({"endless": true, "drip": [100, 0.3]})") << 1
                                       << install + "The download of Talvoro.zip stalled: less than 1 KB arrived in 1 second — it was stopped.";
        QTest::newRow("archive never finishes") << archive << QByteArray(R"({"endless": true, "drip": [4096, 0.05]})") << 2
                                                << install + "The download of Talvoro.zip did not finish within 2 seconds — it was stopped.";
        QTest::newRow("archive redirected to http") << archive << QByteArray::fromStdString(Json{{"location", "http://127.0.0.1:9/Talvoro.zip"}}.dump()) << 0
                                                    << install + "The download of Talvoro.zip was redirected to http://127.0.0.1:9/Talvoro.zip, which is not HTTPS — the redirect was refused.";
    }

    void hostileServer()
    {
        QFETCH(QString, target);
        QFETCH(QByteArray, how);
        QFETCH(int, limits);
        QFETCH(QString, message);
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        makeHostile(target.toStdString(), Json::parse(how.toStdString()));
        const std::string before = talvoro::test::folderFingerprint(apps);
        const std::string sentinelBefore = talvoro::test::folderFingerprint(sentinel);
        std::unique_ptr<UpdateChecker> checker(makeChecker(nullptr, [&](UpdateChecker::Settings& settings) {
            using namespace std::chrono_literals;
            // Preset 1 gives every download a stall rule of at least 1000 bytes per 1-second
            // window. Preset 2 replaces the archive's limits, keeping its byte cap, with a
            // 2-second limit on the whole download, which an endless archive cannot meet.
            auto& all = settings.limits;
            if (limits == 1)
                for (auto* download : {&all.feed, &all.signature, &all.archive}) {
                    download->lowSpeedWindow = 1s;
                    download->lowSpeedBytes = 1000;
                }
            if (limits == 2) all.archive = {all.archive.maxBytes, 1000, 1s, 2s};
        }));
        checker->check();
        waitWhileBusy(*checker);
        // Rows whose message starts with "Update failed: " fail during installation, so the check
        // must succeed first and the install is then started. Feed rows fail in the check itself.
        if (message.startsWith("Update failed: ")) {
            QCOMPARE(checker->state().phase, UpdateChecker::Phase::available);
            checker->installAndRelaunch();
            waitWhileBusy(*checker);
        }
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::failed);
        QCOMPARE(checker->state().text, message);
        QVERIFY(relaunched.empty());
        QCOMPARE(talvoro::test::folderFingerprint(apps), before); // nothing written is left
        QCOMPARE(talvoro::test::folderFingerprint(sentinel), sentinelBefore);
        if (target.endsWith(".minisig")) // the signature comes first: no archive fetched for nothing
            QCOMPARE(QString::fromStdString(requestLog()).count("GET /dl/Talvoro.zip\n"), 0);
#ifndef __SANITIZE_ADDRESS__ // its shadow memory and freed-block quarantine would be counted too
        rusage usage{};
        ::getrusage(RUSAGE_SELF, &usage);
        // On Linux ru_maxrss is in kilobytes, so this allows 200 MB of peak resident memory, less
        // than the 500 MB archive cap. The peak covers the whole test process so far, so any
        // earlier row that had held a download in memory whole would fail here too.
        QVERIFY2(usage.ru_maxrss < 200 * 1024, qPrintable(QString::number(usage.ru_maxrss) + " KB"));
#endif
    }

    void redirects_data()
    {
        QTest::addColumn<QString>("target");  // the file at the end of the route, below www
        QTest::addColumn<QString>("route");   // how the updater is sent there
        QTest::addColumn<QString>("message"); // the failure; empty when the file arrives
        const QString tooMany = " was redirected too many times (more than 10) — refused.";
        // The three targets are the ends of the routes. Four routes must arrive. A loop between
        // the two host names must be refused as too many redirects, and a hop to plain http must
        // be refused with the target's http URL in the message.
        const std::pair<QString, QString> targets[] = {
            {"api/v1/repos/talvoro/talvoro/releases/latest", "Update check failed: The download of the release feed"},
            {"dl/Talvoro.zip.minisig", "Update failed: The download of Talvoro.zip.minisig"},
            {"dl/Talvoro.zip", "Update failed: The download of Talvoro.zip"}};
        for (const auto& [target, failure] : targets) {
            // Row names use only the last path piece, as in "Talvoro.zip: across hosts" or
            // "latest: to plain http".
            const QByteArray name = target.section('/', -1).toUtf8();
            for (const char* route : {"two hops on one host", "ten hops on one host", "across hosts", "relative, one folder up"})
                QTest::addRow("%s: %s", name.constData(), route) << target << route << "";
            QTest::addRow("%s: loop across hosts", name.constData()) << target << "loop across hosts" << failure + tooMany;
            QTest::addRow("%s: to plain http", name.constData())
                << target << "to plain http"
                << failure + " was redirected to http://127.0.0.1:9/" + target + ", which is not HTTPS — the redirect was refused.";
        }
    }

    void redirects()
    {
        QFETCH(QString, target);
        QFETCH(QString, route);
        QFETCH(QString, message);
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        const std::string before = talvoro::test::folderFingerprint(apps);
        const fs::path file = target.toStdString();
        QString otherHost = base; // the same server under its other name
        otherHost.replace("127.0.0.1", "localhost");
        QString first;
        if (route == "two hops on one host") first = base + "/redirect/redirect/" + target;
        // Each /redirect prefix costs one hop, as in publishRelease's archive URL, so ten prefixes
        // make ten redirects before the file. The loop rows expect refusal only beyond 10.
        if (route == "ten hops on one host") first = base + QString("/redirect").repeated(10) + "/" + target;
        if (route == "across hosts") {
            // The first request, /hop/<target>, is answered with a redirect to the other host
            // name, whose /redirect/ then adds one more hop back to the target.
            makeHostile("hop" / file, Json{{"location", (otherHost + "/redirect/" + target).toStdString()}});
            first = base + "/hop/" + target;
        }
        if (route == "relative, one folder up") {
            // For dl/Talvoro.zip the route starts at dl/old/Talvoro.zip, whose Location
            // "../Talvoro.zip" resolves against that URL to dl/Talvoro.zip. The feed works the
            // same way, one level under releases/.
            const fs::path moved = file.parent_path() / "old" / file.filename();
            makeHostile(moved, Json{{"location", "../" + file.filename().string()}});
            first = base + "/" + QString::fromStdString(moved.string());
        }
        if (route == "loop across hosts") {
            makeHostile("loop/1" / file, Json{{"location", (otherHost + "/loop/2/" + target).toStdString()}});
            makeHostile("loop/2" / file, Json{{"location", (base + "/loop/1/" + target).toStdString()}});
            first = base + "/loop/1/" + target;
        }
        if (route == "to plain http") {
            // The Location is an http URL on the loopback address, and the expected message quotes
            // it whole.
            makeHostile("plain" / file, Json{{"location", ("http://127.0.0.1:9/" + target).toStdString()}});
            first = base + "/plain/" + target;
        }
        QVERIFY(!first.isEmpty());
        const bool isFeed = target.startsWith("api/");
        if (!isFeed) { // the feed names the route's start as the asset's URL
            const fs::path feed = www / "api/v1/repos/talvoro/talvoro/releases/latest";
            // The served feed is read back. Only the asset whose name matches the target's file
            // name gets the route's start as its URL, so only that one download takes the detour.
            Json release = Json::parse(talvoro::test::readFile(feed));
            for (auto& asset : release["assets"])
                if (asset["name"] == file.filename().string()) asset["browser_download_url"] = first.toStdString();
            publishFeed(release.dump());
        }
        std::unique_ptr<UpdateChecker> checker(makeChecker(nullptr, [&](UpdateChecker::Settings& settings) {
            // For the feed target, the route's start becomes the feed URL itself. Other targets
            // keep the served feed.
            if (isFeed) settings.feedURL = QUrl(first);
        }));
        checker->check();
        waitWhileBusy(*checker);
        if (!isFeed && checker->state().phase == UpdateChecker::Phase::available) {
            checker->installAndRelaunch();
            // Waits up to 20 s for either outcome: a recorded relaunch or the failed phase.
            QTRY_VERIFY_WITH_TIMEOUT(!relaunched.empty() || checker->state().phase == UpdateChecker::Phase::failed, 20000);
        }
        // Counts requests for the target's own path only, not the hops before it. A refused route
        // must never have requested it, and a followed one must have requested it exactly once.
        const int fetched = QString::fromStdString(requestLog()).count("GET /" + target + "\n");
        if (!message.isEmpty()) {
            QCOMPARE(checker->state().text, message);
            QCOMPARE(checker->state().phase, UpdateChecker::Phase::failed);
            QCOMPARE(fetched, 0);
            QCOMPARE(talvoro::test::folderFingerprint(apps), before);
            return;
        }
        QCOMPARE(fetched, 1); // followed hop by hop, the file itself asked for once
        if (isFeed) {
            QCOMPARE(checker->state(), (UpdateChecker::State{UpdateChecker::Phase::available, "1.1.0"}));
        } else {
            QCOMPARE(relaunched.size(), size_t(1));
            QCOMPARE(talvoro::readAppManifest(app)->version, std::optional<std::string>("1.1.0"));
        }
    }

    void advertisedSizeCapsTheArchive()
    {
        const auto entries = releaseEntries("1.1.0");
        // Over the ceiling: refused before anything is downloaded.
        publishRelease("1.1.0", entries, &key.secretKey, true, std::int64_t(5000000000));
        const std::string before = talvoro::test::folderFingerprint(apps);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
        // The feed advertises 5,000,000,000 bytes, over the 500 MB archive cap, so this install
        // fails before anything under /dl/ is requested, neither signature nor archive.
        checker->installAndRelaunch();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().text,
                 QString("Update failed: The release's archive is 5 GB, more than the 500 MB allowed — installation refused."));
        QVERIFY(requestLog().find("/dl/") == std::string::npos);

        // Within the ceiling, but the server sends on past the size the
        // feed gave: stopped at that size.
        publishRelease("1.1.0", entries, &key.secretKey, true, std::int64_t(fs::file_size(www / "dl/Talvoro.zip")));
        // The second release advertises the archive's true size, but the server then sends without
        // end. The download must stop at the advertised size and be reported as larger than it.
        // The same checker checks again to pick up the new feed.
        makeHostile("dl/Talvoro.zip", Json{{"endless", true}});
        checker->check();
        waitWhileBusy(*checker);
        checker->installAndRelaunch();
        waitWhileBusy(*checker);
        QVERIFY2(checker->state().text.startsWith("Update failed: The download of Talvoro.zip is larger than the "),
                 qPrintable(checker->state().text));
        QCOMPARE(talvoro::test::folderFingerprint(apps), before);
    }

    void installCanBeCancelled()
    {
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        // A slow, endless archive keeps the install in its download long enough to press Cancel.
        makeHostile("dl/Talvoro.zip", Json{{"endless", true}, {"drip", {2048, 0.1}}});
        const std::string before = talvoro::test::folderFingerprint(apps);
        auto* checker = makeChecker();
        // Showing the pane starts the check, so check() is never called here.
        talvoro::UpdatesPane pane(checker);
        pane.resize(560, 260);
        pane.show();
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::available);
        checker->installAndRelaunch();
        // The archive request in the log shows that the download has begun. The Cancel button is
        // then found by its accessible name among the visible buttons.
        QTRY_VERIFY_WITH_TIMEOUT(requestLog().find("GET /dl/Talvoro.zip\n") != std::string::npos, 10000);
        QPushButton* cancel = nullptr;
        for (auto* candidate : pane.findChildren<QPushButton*>())
            if (candidate->isVisible() && candidate->accessibleName() == "Cancel the update") cancel = candidate;
        QVERIFY(cancel);
        QTest::qWait(300); // some of the archive is on disk by now
        talvoro::test::saveScreenshot(pane, "settings-updates-installing");
        cancel->click();
        // Cancelling returns the checker to available with the same version at once, and hides the
        // button.
        QCOMPARE(checker->state(), (UpdateChecker::State{UpdateChecker::Phase::available, "1.1.0"}));
        QVERIFY(!cancel->isVisible());
        QCOMPARE(talvoro::test::folderFingerprint(apps), before); // the work folder went with it
        QVERIFY(relaunched.empty());
    }

    void unpackingSetsModesWhateverTheUmask()
    {
        // Other threads of the process (the sound server's client library,
        // for one) narrow the umask for a moment; what is unpacked must not
        // depend on the moment.
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
        // umask 077 is in force for the whole install and is restored only after the relaunch.
        const mode_t previous = ::umask(077);
        checker->installAndRelaunch();
        QTRY_COMPARE_WITH_TIMEOUT(relaunched.size(), size_t(1), 20000);
        ::umask(previous);
        QCOMPARE(permissions(app), 0700u); // private, like every folder the programs make
        // Files keep their modes from the archive, 0755 and 0644, where umask 077 applied to those
        // modes would give 0700 and 0600.
        QCOMPARE(permissions(app / "talvoro"), 0755u);
        QCOMPARE(permissions(app / "talvoro-app.json"), 0644u);
    }

    void swapLeavesAProgramInPlace()
    {
        // The replacement sits in a work folder beside the installation, on the same file system.
        const fs::path replacement = apps / ".TalvoroUpdate-test" / "Talvoro";
        fs::create_directories(replacement);
        talvoro::test::writeFile(replacement / "talvoro", "new");
        const fs::path aside = apps / ".Talvoro-previous-test";
        const fs::path old = talvoro::swapFolders(app, replacement, aside);
        // Exchanged in one step where the file system can, else moved aside.
        QVERIFY(old == replacement || old == aside);
        QCOMPARE(talvoro::test::readFile(app / "talvoro"), std::string("new"));
        // Whichever path was returned holds the previous 1.0.0 program: the replacement path after
        // an exchange, aside after the fallback.
        QCOMPARE(talvoro::test::readFile(old / "talvoro"), std::string("#!/bin/sh\necho talvoro 1.0.0\n"));
    }

    void fallbackSwap_data()
    {
        QTest::addColumn<bool>("secondRenameFails");
        QTest::newRow("completes") << false;
        QTest::newRow("second rename fails") << true;
    }

    void fallbackSwap()
    {
        QFETCH(bool, secondRenameFails);
        const fs::path staged = env.folder().root() / "staged" / "Talvoro"; // on the same file system
        fs::remove_all(staged.parent_path());
        writeApplicationFolder(staged, "1.1.0");
        const fs::path aside = apps / ".Talvoro-previous-test";
        const std::string before = talvoro::test::folderFingerprint(apps);
        talvoro::SwapSteps steps;
        // Refusing the exchange forces the two-rename fallback.
        steps.exchange = refuseExchange;
        if (secondRenameFails) {
            // Renaming the staged folder away between the two renames makes the second rename fail
            // after the first has moved the current folder aside. swapFolders must throw FileError
            // and move it back.
            steps.betweenRenames = [&] { fs::rename(staged, staged.parent_path() / "gone"); };
            QVERIFY_THROWS_EXCEPTION(talvoro::FileError, talvoro::swapFolders(app, staged, aside, steps));
            // Put back as it was, with nothing of the swap left in it.
            QCOMPARE(talvoro::test::folderFingerprint(apps), before);
            return;
        }
        // On success the fallback returns the aside path, and both copies still run: the new one
        // at the install path, the previous one aside.
        QCOMPARE(talvoro::swapFolders(app, staged, aside, steps), aside);
        QCOMPARE(runProgram(app), std::string("talvoro 1.1.0\n"));
        QCOMPARE(runProgram(aside), std::string("talvoro 1.0.0\n"));
        // The marker named by installFolderMarker must not remain in the installed folder once the
        // swap is complete.
        QVERIFY(!fs::exists(app / talvoro::installFolderMarker));
    }

    void swapKilledBetweenItsRenames_data()
    {
        QTest::addColumn<QString>("startedFrom");         // the copy the user starts next: "previous" or "new"
        QTest::addColumn<bool>("marked");                 // false: as a version that wrote no marker leaves it
        QTest::addColumn<QString>("installedMeanwhile");  // put at the install path before that start, or ""
        QTest::addColumn<QString>("version");             // what the install path runs afterwards; "" untouched
        QTest::addColumn<QStringList>("entries");         // beside the install path afterwards
        // The rows cover which copy the user starts next, whether the copies carry the marker, and
        // a reinstall in between. When a newer install already occupies the path, the started
        // copy's leftover stays beside it: the moved-aside copy or the work folder. Unmarked
        // copies are left exactly as found.
        const QString previous = ".Talvoro-previous-P";
        const QString work = ".TalvoroUpdate-W";
        QTest::newRow("previous copy started") << "previous" << true << "" << "1.0.0" << QStringList{"Talvoro"};
        QTest::newRow("new copy started") << "new" << true << "" << "1.1.0" << QStringList{"Talvoro"};
        QTest::newRow("reinstalled, then the previous copy started")
            << "previous" << true << "1.2.0" << "1.2.0" << QStringList{previous, "Talvoro"};
        QTest::newRow("reinstalled, then the new copy started")
            << "new" << true << "1.2.0" << "1.2.0" << QStringList{work, "Talvoro"};
        QTest::newRow("unmarked, previous copy started") << "previous" << false << "" << "" << QStringList{previous, work};
        QTest::newRow("unmarked, new copy started") << "new" << false << "" << "" << QStringList{previous, work};
    }

    void swapKilledBetweenItsRenames()
    {
        QFETCH(QString, startedFrom);
        QFETCH(bool, marked);
        QFETCH(QString, installedMeanwhile);
        QFETCH(QString, version);
        QFETCH(QStringList, entries);
        const fs::path work = apps / ".TalvoroUpdate-W";
        const fs::path replacement = work / "unpacked" / "Talvoro";
        writeApplicationFolder(replacement, "1.1.0");
        const fs::path aside = apps / ".Talvoro-previous-P";
        // After the kill nothing sits at the install path. The previous copy is at aside, and the
        // new one is inside the work folder's unpacked/ folder.
        QVERIFY(killSwapBetweenRenames(app, replacement, aside, work));
        // Nothing for the desktop entry to start; both copies still run.
        QVERIFY(!fs::exists(app));
        QCOMPARE(runProgram(aside), std::string("talvoro 1.0.0\n"));
        QCOMPARE(runProgram(replacement), std::string("talvoro 1.1.0\n"));
        if (!marked) {
            // fs::remove returns false without error when the marker is absent, so these calls
            // work whichever copies carry one.
            fs::remove(aside / talvoro::installFolderMarker);
            fs::remove(replacement / talvoro::installFolderMarker);
        }
        if (!installedMeanwhile.isEmpty()) writeApplicationFolder(app, installedMeanwhile.toStdString());
        const std::string before = talvoro::test::folderFingerprint(apps);

        // Recovery receives the folder of the copy the user starts.
        talvoro::recoverInterruptedUpdate(startedFrom == "previous" ? aside : replacement);
        // Sorted because entryNames lists names in sorted order.
        entries.sort();
        QCOMPARE(entryNames(apps), entries);
        if (version.isEmpty()) {
            // Where nothing should change, all of apps must match its fingerprint from before
            // recovery.
            QCOMPARE(talvoro::test::folderFingerprint(apps), before);
            return;
        }
        QCOMPARE(runProgram(app), "talvoro " + version.toStdString() + "\n");
        QVERIFY(!fs::exists(app / talvoro::installFolderMarker));
    }

    // The built program from TALVORO_APP_PROGRAM replaces the script, so the copy started from the
    // aside name runs real startup code.
    void programStartedFromThePreviousCopyPutsItselfBack()
    {
        // The real program, in an application folder whose update was killed
        // between the fallback's renames; the user starts the copy left under
        // the moved-aside name.
        fs::copy_file(TALVORO_APP_PROGRAM, app / "talvoro", fs::copy_options::overwrite_existing);
        const fs::path work = apps / ".TalvoroUpdate-W";
        writeApplicationFolder(work / "unpacked" / "Talvoro", "1.1.0");
        const fs::path aside = apps / ".Talvoro-previous-P";
        QVERIFY(killSwapBetweenRenames(app, work / "unpacked" / "Talvoro", aside, work));
        QProcess program;
        program.start(QString::fromStdString((aside / "talvoro").string()), {});
        QVERIFY2(program.waitForStarted(10000), qPrintable(program.errorString()));
        // Once back in place it finds its own agent there, and copies it to
        // where the assistant starts it from.
        const fs::path agentCopy = talvoro::ClaudeIntegration::stableAgentPath();
        // Waits until the agent copy appears or the program exits, whichever comes first. The
        // checks after the kill tell which happened.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(agentCopy) || program.state() != QProcess::Running, 30000);
        program.kill();
        program.waitForFinished(10000);
        // Only the installation is left, 1.0.0 back in place; the aside name and the work folder
        // holding the new copy are both gone.
        QCOMPARE(entryNames(apps), QStringList{"Talvoro"});
        QCOMPARE(talvoro::readAppManifest(app)->version, std::optional<std::string>("1.0.0"));
        QVERIFY(fs::exists(agentCopy));
        QCOMPARE(talvoro::test::readFile(agentCopy), talvoro::test::readFile(app / "TalvoroAgent"));
    }

    void recoveryKeepsToItsOwnFolders_data()
    {
        QTest::addColumn<bool>("installed"); // the application at the install path
        QTest::newRow("nothing installed") << false;
        QTest::newRow("installed") << true;
    }

    void recoveryKeepsToItsOwnFolders()
    {
        // Links under the updater's names that lead out of the folder.
        QFETCH(bool, installed);
        const fs::path outside = env.folder().root() / "outside";
        fs::remove_all(outside);
        writeApplicationFolder(outside / "Talvoro", "9.0.0");
        talvoro::test::writeFile(outside / "work" / "keep.txt", "keep");
        // Both links carry the updater's leftover names but lead to folders outside apps. Recovery
        // must change nothing through them and must not move the outside 9.0.0 copy into place,
        // which would make the install path a link.
        fs::create_directory_symlink(outside / "Talvoro", apps / ".Talvoro-previous-L");
        fs::create_directory_symlink(outside / "work", apps / ".TalvoroUpdate-L");
        if (!installed) fs::remove_all(app);
        const std::string outsideBefore = talvoro::test::folderFingerprint(outside);
        talvoro::recoverInterruptedUpdate(app);
        QCOMPARE(talvoro::test::folderFingerprint(outside), outsideBefore);
        QVERIFY(!fs::is_symlink(app));
        // With nothing installed there is nothing to run, and runProgram returns "". With the
        // install present, it still runs 1.0.0.
        QCOMPARE(runProgram(app), std::string(installed ? "talvoro 1.0.0\n" : ""));
    }

    void recoveryAtStart_data()
    {
        QTest::addColumn<int>("installed");  // at the install path: 0 nothing, 1 an empty folder, 2 the application
        QTest::addColumn<bool>("previousIsApp");
        QTest::addColumn<bool>("workLocked"); // an installation runs right now
        QTest::addColumn<QString>("version"); // afterwards, "" when nothing is there
        QTest::addColumn<bool>("leftoversGone");
        // With nothing or an empty folder at the install path, a previous copy that is the
        // application is moved back. With a new version in place, that version is kept. In each of
        // these cases the work and previous folders are removed. A previous folder without a
        // manifest, or a locked work folder, leaves everything as it is.
        QTest::newRow("cut between the renames") << 0 << true << false << "1.0.0" << true;
        QTest::newRow("empty folder in place") << 1 << true << false << "1.0.0" << true;
        QTest::newRow("new version in place") << 2 << true << false << "1.1.0" << true;
        QTest::newRow("previous is not ours") << 0 << false << false << "" << false;
        QTest::newRow("installation running") << 0 << true << true << "" << false;
    }

    void recoveryAtStart()
    {
        QFETCH(int, installed);
        QFETCH(bool, previousIsApp);
        QFETCH(bool, workLocked);
        QFETCH(QString, version);
        QFETCH(bool, leftoversGone);
        const fs::path previous = apps / ".Talvoro-previous-ABC";
        // The previous copy is made by renaming the installation itself. Without its manifest it
        // no longer counts as the application.
        fs::rename(app, previous);
        if (!previousIsApp) fs::remove(previous / "talvoro-app.json");
        if (installed == 1) fs::create_directories(app);
        if (installed == 2) {
            fs::create_directories(app);
            talvoro::test::writeFile(app / "talvoro", "#!/bin/sh\n");
            fs::permissions(app / "talvoro", fs::perms(0755));
            talvoro::test::writeFile(app / "talvoro-app.json", manifestText("1.1.0"));
        }
        const fs::path work = apps / ".TalvoroUpdate-DEF";
        fs::create_directories(work / "unpacked");
        // A lock of its own open file, as another process's would be.
        std::optional<talvoro::UpdateWorkLock> lock;
        // The lock is held only across the recovery call and is released before the results are
        // read.
        if (workLocked) lock.emplace(work);
        talvoro::recoverInterruptedUpdate(app);
        lock.reset();
        const auto manifest = talvoro::readAppManifest(app);
        // A missing manifest or version reads as the empty string, which the rows use for nothing
        // installed.
        QCOMPARE(manifest && manifest->version ? QString::fromStdString(*manifest->version) : QString(), version);
        // leftoversGone must be true exactly when both the work folder and the previous copy are
        // gone, and false when either remains.
        QCOMPARE(!fs::exists(work) && !fs::exists(previous), leftoversGone);
    }

    void relaunchWaitsForTheOldProcessOnlyUntilItEnds()
    {
        // A zombie has ended: only its parent has not collected it yet.
        const fs::path marker = env.folder().root() / "relaunched-after-zombie";
        const fs::path program = env.folder().root() / "new program 2";
        talvoro::test::writeFile(program, "#!/bin/sh\necho started > \"" + marker.string() + "\"\n");
        fs::permissions(program, fs::perms(0755));
        // The forked child exits at once and is not reaped until the end, so its pid stays a
        // zombie while the relaunch script waits. The wait must treat it as ended.
        const pid_t zombie = ::fork();
        if (zombie == 0) ::_exit(0);
        QVERIFY(zombie > 0);
        QVERIFY(QProcess::startDetached("/bin/sh", UpdateChecker::relaunchArguments(program, zombie)));
        // Well inside the 30 s the wait allows for a process that lives on.
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(marker), 10000);
        ::waitpid(zombie, nullptr, 0);
    }

    void currentVersionThatIsNotATextIsZero()
    {
        // A version written as the number 1.1 is not read as text, so currentVersion falls back to
        // "0".
        talvoro::test::writeFile(app / "talvoro-app.json",
                                 Json{{"identifier", talvoro::appIdentifier}, {"version", 1.1}}.dump());
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        QCOMPARE(checker->currentVersion(), QString("0"));
    }

    void signatureForms()
    {
        const fs::path file = env.folder().root() / "payload.bin";
        talvoro::test::writeFile(file, std::string(100000, 'p'));
        // Legacy signatures over the bytes themselves verify too.
        ms::verifyFile(file, ms::signFile(file, key.secretKey, "legacy", ms::Algorithm::legacy), key.publicKey);
        // verifyFile returns normally for a good signature and throws MinisignError otherwise, so
        // the bare calls here are the passing cases.
        const std::string good = ms::signFile(file, key.secretKey, "file:payload.bin");
        ms::verifyFile(file, good, key.publicKey);
        // Another key id, an edited trusted comment, another file: refused.
        QVERIFY_THROWS_EXCEPTION(ms::MinisignError, ms::verifyFile(file, good, wrongKey.publicKey));
        std::string edited = good;
        // "file:payload.bin" is 16 characters long, so exactly that text is overwritten by the
        // .exe name of the same length.
        edited.replace(edited.find("file:payload.bin"), 16, "file:payload.exe");
        QVERIFY_THROWS_EXCEPTION(ms::MinisignError, ms::verifyFile(file, edited, key.publicKey));
        // New bytes of the same length make the good signature fail against the file.
        talvoro::test::writeFile(file, std::string(100000, 'q'));
        QVERIFY_THROWS_EXCEPTION(ms::MinisignError, ms::verifyFile(file, good, key.publicKey));
    }

    void signatureMadeIndependentlyVerifies()
    {
        // The prehashed form written by an independent Ed25519 and BLAKE2b
        // (Python's), so the verifier is not only checked against itself.
        const fs::path file = env.folder().root() / "independent.bin";
        talvoro::test::writeFile(file, "release bytes\n");
        // The secret key's text goes to the script, which base64-decodes only its last line and
        // cuts the key id and seed from it. It signs the file's 64-byte BLAKE2b digest, then the
        // signature plus the trusted comment, and prints the four-line signature text for
        // verifyFile.
        const std::string secret = ms::secretKeyText(key.secretKey);
        const QString script = R"PY(
import base64, hashlib, sys
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
raw = base64.b64decode(sys.argv[1].strip().splitlines()[-1])
keyid, seed = raw[2:10], raw[10:42]
private = Ed25519PrivateKey.from_private_bytes(seed)
digest = hashlib.blake2b(open(sys.argv[2], 'rb').read(), digest_size=64).digest()
sig = private.sign(digest)
trusted = b"made elsewhere"
glob = private.sign(sig + trusted)
sys.stdout.write("untrusted comment: x\n" + base64.b64encode(b"ED" + keyid + sig).decode() + "\n"
                 + "trusted comment: made elsewhere\n" + base64.b64encode(glob).decode() + "\n")
)PY";
        QProcess python;
        // The script imports the cryptography package under /usr/bin/python3. A non-zero exit
        // fails the test with the script's stderr.
        python.start("/usr/bin/python3", {"-c", script, QString::fromStdString(secret), QString::fromStdString(file.string())});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        ms::verifyFile(file, python.readAllStandardOutput().toStdString(), key.publicKey);
    }

    void paneShowsEachState()
    {
        // Signing with wrongKey lets the check succeed and the install fail, so the pane passes
        // through checking, available and failed.
        publishRelease("v1.1.0", releaseEntries("1.1.0"), &wrongKey.secretKey);
        auto* checker = makeChecker();
        talvoro::UpdatesPane pane(checker);
        pane.resize(560, 260);
        pane.show(); // showing starts a check
        QVERIFY(QTest::qWaitForWindowExposed(&pane));
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::checking);
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::available);
        QTest::qWait(50);
        talvoro::test::saveScreenshot(pane, "settings-updates-available");
        QPushButton* button = nullptr;
        for (auto* candidate : pane.findChildren<QPushButton*>())
            if (candidate->isVisible()) button = candidate;
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QString("Install & Relaunch"));
        button->click();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().text, notSigned);
        // After the failure the same button reads Retry, and clicking it starts a new check rather
        // than another install.
        QCOMPARE(button->text(), QString("Retry"));
        talvoro::test::saveScreenshot(pane, "settings-updates-failed");
        button->click(); // Retry checks again rather than installing
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::checking);
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::available);
    }
};

// QTEST_MAIN creates a QApplication here because UpdatesPane is a widget, which safe_archive_test
// never needs.
QTEST_MAIN(UpdateCheckerTest)
#include "update_checker_test.moc"
