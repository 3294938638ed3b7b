// The self-updater against a loopback HTTPS release feed: strict feed
// decoding, version comparison, the signed install on a fake application
// folder with its relaunch, and every refusal leaving that folder
// byte-identical with nothing left beside it.
#include "AppTestEnvironment.h"
#include "ArchiveBuilder.h"
#include "TempDataFolder.h"
#include "app/settings/AppManifest.h"
#include "app/settings/FolderSwap.h"
#include "app/settings/Minisign.h"
#include "app/settings/UpdateChecker.h"
#include "app/settings/UpdatesPane.h"
#include "app/settings/VersionText.h"
#include "core/FileError.h"
#include "core/TalvoroStore.h"

#include <QProcess>
#include <QPushButton>
#include <QSslCertificate>
#include <QtTest>

#include <nlohmann/json.hpp>
#include <sys/stat.h>

namespace fs = std::filesystem;
namespace ms = talvoro::minisign;
using talvoro::UpdateChecker;
using talvoro::test::ArchiveEntry;
using Kind = ArchiveEntry::Kind;
using Json = nlohmann::json;

// Registers the vector type with the meta-type system so refusals_data can declare it as a column
// and refusals can read it back with QFETCH.
Q_DECLARE_METATYPE(std::vector<ArchiveEntry>)

namespace {

// The exact state text after a refused signature. refusals compares it as a prefix and
// paneShowsEachState compares it whole, so it must match the checker's wording character for
// character, dash included.
const QString notSigned =
    "Update failed: The downloaded update is not validly signed by the expected developer — installation refused.";

// Builds a talvoro-app.json body holding only an identifier and a version. Only the "another
// application" row passes an identifier other than talvoro::appIdentifier.
std::string manifestText(const std::string& version, const std::string& identifier = talvoro::appIdentifier)
{
    return Json{{"identifier", identifier}, {"version", version}}.dump();
}

// The application folder of a release, as the release target lays it out.
std::vector<ArchiveEntry> releaseEntries(const std::string& version, const std::string& top = "Talvoro")
{
    // The order of these five entries matters to refusals_data. Index 1 is the talvoro program,
    // which "no program" erases, and back() is the manifest, which "another application" rewrites.
    // The version inside each script is what the install test reads back.
    return {{top + "/", Kind::folder, "", 0755},
            {top + "/talvoro", Kind::file, "#!/bin/sh\necho talvoro " + version + "\n", 0755},
            {top + "/TalvoroAgent", Kind::file, "#!/bin/sh\necho agent " + version + "\n", 0755},
            {top + "/tamblewick.skill", Kind::file, "skill " + version, 0644},
            {top + "/talvoro-app.json", Kind::file, manifestText(version), 0644}};
}

// Returns the permission bits of a file, setuid, setgid and sticky included, so results compare
// directly with 0755 or 0644. The stat result is not checked, and because info is
// value-initialised a missing file yields 0.
mode_t permissions(const fs::path& file)
{
    struct stat info{};
    ::stat(file.c_str(), &info);
    return info.st_mode & 07777;
}

} // namespace

class UpdateCheckerTest : public QObject {
    Q_OBJECT
    talvoro::test::AppTestEnvironment env;
    fs::path server;      // the release server's state folder
    fs::path www;         // what it serves
    fs::path apps;        // the folder holding the fake application folder
    fs::path app;         // the fake application folder
    fs::path sentinel;    // must never change
    // Filled once from the port file the server writes. Feed and asset URLs are built on it.
    QString base;         // https://127.0.0.1:PORT
    // Releases signed with key are the ones that may install, and every checker is given its
    // public half. wrongKey signs releases that must be refused.
    ms::KeyPair key;
    ms::KeyPair wrongKey;
    // Programs the checker asked to relaunch. The callback set in makeChecker appends to it and
    // init clears it, so a non-empty list means an install ran to the end.
    std::vector<fs::path> relaunched;

    // Points the checker at the server's latest-release path, the public key and app. A caller
    // that passes no parent owns the result, hence the unique_ptr in most tests.
    UpdateChecker* makeChecker(QObject* parent = nullptr)
    {
        UpdateChecker::Settings settings;
        settings.feedURL = QUrl(base + "/api/v1/repos/talvoro/talvoro/releases/latest");
        const std::string publicKey = ms::publicKeyText(key.publicKey);
        // Keeps only the text after the first line break, trimmed. If no line break is found, npos
        // + 1 wraps to 0 and the whole text is kept.
        settings.publicKey = QByteArray::fromStdString(publicKey.substr(publicKey.find('\n') + 1)).trimmed();
        settings.applicationFolder = app;
        // Adds the certificate the server start script wrote to its state folder. Certificates are
        // trusted in addition to the system ones, not instead of them.
        settings.extraCertificates = QSslCertificate::fromPath(QString::fromStdString((server / "cert.pem").string()));
        // Captures the program path instead of launching it, so installs can be checked without a
        // new process.
        settings.relaunch = [this](const fs::path& program) { relaunched.push_back(program); };
        return new UpdateChecker(settings, parent);
    }

    // Writes body where the feed URL points. The sibling .status file carries a non-200 answer
    // code and is removed first, so a 404 from one data row does not leak into the next.
    void publishFeed(const std::string& body, int status = 200)
    {
        const fs::path feed = www / "api/v1/repos/talvoro/talvoro/releases/latest";
        fs::create_directories(feed.parent_path());
        talvoro::test::writeFile(feed, body);
        fs::remove(feed.string() + ".status");
        // Absence of the .status file means 200. For example, status 404 writes the text "404".
        if (status != 200) talvoro::test::writeFile(feed.string() + ".status", std::to_string(status));
    }

    // Publishes a release: the feed, the archive under dl/ (reached through
    // a redirect, as release hosts do) and its signature.
    void publishRelease(const std::string& tag, const std::vector<ArchiveEntry>& entries,
                        const ms::SecretKey* signer, bool withSignatureAsset = true)
    {
        // Every release reuses the same archive path, dl/Talvoro.zip.
        fs::create_directories(www / "dl");
        const fs::path zip = www / "dl" / "Talvoro.zip";
        // The old signature is deleted before writing so an unsigned release (signer null) really
        // has none. "signature missing on the server" relies on that to get its 404.
        fs::remove(zip.string() + ".minisig");
        talvoro::test::writeArchive(zip, entries);
        // The trusted comment names the file. signatureForms shows that editing such a comment
        // breaks verification.
        if (signer) talvoro::test::writeFile(zip.string() + ".minisig", ms::signFile(zip, *signer, "file:Talvoro.zip"));
        Json assets = Json::array();
        // notes.txt comes first so the checker has to skip non-zip assets. The zip URL goes
        // through /redirect/, so a successful install logs both paths.
        assets.push_back({{"name", "notes.txt"}, {"browser_download_url", (base + "/dl/notes.txt").toStdString()}});
        assets.push_back({{"name", "Talvoro.zip"}, {"browser_download_url", (base + "/redirect/dl/Talvoro.zip").toStdString()}});
        // Without this asset the checker has no signature to fetch, and the release is refused as
        // unsigned.
        if (withSignatureAsset)
            assets.push_back({{"name", "Talvoro.zip.minisig"},
                              {"browser_download_url", (base + "/dl/Talvoro.zip.minisig").toStdString()}});
        publishFeed(Json{{"tag_name", tag}, {"assets", assets}}.dump());
    }

    // Returns the server's request log, or an empty string before any request. init deletes the
    // log, so counts cover only the current test.
    std::string requestLog() const
    {
        return fs::exists(server / "requests.log") ? talvoro::test::readFile(server / "requests.log") : "";
    }

    // Returns as soon as the phase is neither checking nor installing, and fails if the checker is
    // still busy after 20 seconds.
    static void waitWhileBusy(UpdateChecker& checker)
    {
        QTRY_VERIFY_WITH_TIMEOUT(checker.state().phase != UpdateChecker::Phase::checking
                                     && checker.state().phase != UpdateChecker::Phase::installing,
                                 20000);
    }

    // Recreates an installed 1.0.0 layout: two executable scripts and a manifest, with no skill
    // file. remove_all(apps) also wipes anything left beside app.
    void resetApplicationFolder()
    {
        fs::remove_all(apps);
        fs::create_directories(app);
        talvoro::test::writeFile(app / "talvoro", "#!/bin/sh\necho talvoro 1.0.0\n");
        talvoro::test::writeFile(app / "TalvoroAgent", "#!/bin/sh\necho agent 1.0.0\n");
        fs::permissions(app / "talvoro", fs::perms(0755));
        fs::permissions(app / "TalvoroAgent", fs::perms(0755));
        talvoro::test::writeFile(app / "talvoro-app.json", manifestText("1.0.0"));
    }

private slots:
    // Paths are all under the environment's root. sentinel sits outside apps and is the target of
    // the escaping archive entries.
    void initTestCase()
    {
        server = env.folder().root() / "release-server";
        www = server / "www";
        apps = env.folder().root() / "opt";
        app = apps / "Talvoro";
        sentinel = env.folder().root() / "sentinel";
        QProcess start;
        start.start(QStringLiteral(TALVORO_SOURCE_DIR "/scripts/release-test-server"),
                    {"start", QString::fromStdString(server.string())});
        QVERIFY(start.waitForFinished(30000));
        // On a non-zero exit the script's stderr becomes the failure message.
        QVERIFY2(start.exitCode() == 0, start.readAllStandardError().constData());
        // The port file may end with a newline, hence trimmed.
        base = "https://127.0.0.1:" + QString::fromStdString(talvoro::test::readFile(server / "port")).trimmed();
        key = ms::generateKeyPair();
        wrongKey = ms::generateKeyPair();
        fs::create_directories(sentinel);
        talvoro::test::writeFile(sentinel / "keep.txt", "original");
    }

    // Stops the server. The outcome is not verified, so a failed stop does not fail the run.
    void cleanupTestCase()
    {
        QProcess stop;
        stop.start(QStringLiteral(TALVORO_SOURCE_DIR "/scripts/release-test-server"),
                   {"stop", QString::fromStdString(server.string())});
        stop.waitForFinished(30000);
    }

    // Clearing the store's state ensures a recording state from refusedWhileARecordingRuns cannot
    // block installs in later tests.
    void init()
    {
        resetApplicationFolder();
        relaunched.clear();
        fs::remove(server / "requests.log");
        talvoro::TalvoroStore::clearState();
    }

    // Each row is a rule of isVersionNewer. Pieces split on dots compare as numbers, missing
    // pieces count as 0, non-numbers count as 0, empty pieces are dropped and a sign is allowed.
    // For example, "1..5" becomes 1,5 against 1,4, which is newer. "1.rc1" becomes 1,0 against
    // 1,0, which is not newer.
    void versionComparison_data()
    {
        QTest::addColumn<QString>("a");
        QTest::addColumn<QString>("b");
        QTest::addColumn<bool>("newer");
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
        // versionFromTag strips exactly one lowercase v. "vv1.4" keeps its second v, and "V1.4"
        // stays as it is.
        QCOMPARE(talvoro::versionFromTag("v1.4"), std::string("1.4"));
        QCOMPARE(talvoro::versionFromTag("vv1.4"), std::string("v1.4"));
        QCOMPARE(talvoro::versionFromTag("V1.4"), std::string("V1.4"));
    }

    // Phase is stored as an int and compared as one. The release helper adds an unknown "extra"
    // key, so valid rows also show that extra keys are tolerated.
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
        const auto failed = int(UpdateChecker::Phase::failed);
        QTest::newRow("same version with v") << release("v1.0", Json::array()) << 200
                                             << int(UpdateChecker::Phase::upToDate) << "";
        // Of the two zips, app.zip becomes the pending URL because the first zip asset is the one
        // chosen.
        QTest::newRow("newer: first zip") << release("v1.10.0", {asset("notes.txt", "https://h/notes.txt"),
                                                                 asset("app.zip", "https://h/app.zip"),
                                                                 asset("other.zip", "https://h/other.zip")})
                                          << 200 << int(UpdateChecker::Phase::available) << "1.10.0";
        // The first zip is taken even with an empty URL. The check then fails rather than falling
        // back to b.zip. Tag "1.1" is shown as "v1.1".
        QTest::newRow("first zip has no URL") << release("1.1", {asset("a.zip", ""), asset("b.zip", "https://h/b.zip")})
                                              << 200 << failed
                                              << "Update check failed: Release v1.1 has no downloadable app archive.";
        QTest::newRow("no zip") << release("2", {asset("notes.txt", "https://h/n")}) << 200 << failed
                                << "Update check failed: Release v2 has no downloadable app archive.";
        // The body does not matter here. The .status file makes the feed answer 404.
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

    // check sets checking synchronously. The second call must not start another request, which the
    // count of one feed request confirms.
    void checkOutcomes()
    {
        QFETCH(QByteArray, feed);
        QFETCH(int, status);
        QFETCH(int, phase);
        QFETCH(QString, text);
        publishFeed(feed.toStdString(), status);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        QCOMPARE(checker->currentVersion(), QString("1.0.0"));
        checker->check();
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::checking);
        checker->check(); // refused while checking: one request only
        waitWhileBusy(*checker);
        QCOMPARE(int(checker->state().phase), phase);
        QCOMPARE(checker->state().text, text);
        // Counts log lines naming the feed path, so a repeated fetch would show up as 2.
        QCOMPARE(QString::fromStdString(requestLog()).count("releases/latest"), 1);
        if (phase == int(UpdateChecker::Phase::available))
            QCOMPARE(checker->pendingDownloadURL()->toString(), QString("https://h/app.zip"));
    }

    // Uses a loopback port expected to refuse connections. Only the prefix and a non-empty
    // remainder are checked, because the rest comes from the platform's network error. The key is
    // never used because no release is found.
    void unreachableFeedFailsWithThePlatformText()
    {
        UpdateChecker::Settings settings;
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

    // With no feed URL the failure is set synchronously. No wait is needed and no request is made.
    void buildWithoutFeedAsksNobody()
    {
        UpdateChecker::Settings settings;
        settings.applicationFolder = app;
        UpdateChecker checker(settings);
        checker.check();
        QCOMPARE(checker.state(), (UpdateChecker::State{UpdateChecker::Phase::failed,
                                                         "Update check failed: This build of Talvoro has no release feed."}));
    }

    // A full install. Check reports 1.1.0, then install moves to installing at once and ignores
    // both repeated calls until it finishes.
    void signedReleaseIsInstalledAndRelaunched()
    {
        publishRelease("v1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state(), (UpdateChecker::State{UpdateChecker::Phase::available, "1.1.0"}));

        checker->installAndRelaunch();
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::installing);
        checker->installAndRelaunch(); // ignored while installing
        checker->check();              // ignored while installing
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::installing);
        QTRY_COMPARE_WITH_TIMEOUT(relaunched.size(), size_t(1), 20000);
        // The relaunched program keeps the original folder path, so the new files replaced the old
        // ones at the same location.
        QCOMPARE(relaunched.front(), app / "talvoro");

        QCOMPARE(talvoro::test::readFile(app / "talvoro"), std::string("#!/bin/sh\necho talvoro 1.1.0\n"));
        QCOMPARE(talvoro::test::readFile(app / "TalvoroAgent"), std::string("#!/bin/sh\necho agent 1.1.0\n"));
        // Modes come from the archive entries. tamblewick.skill did not exist before and arrives
        // as 0644.
        QCOMPARE(permissions(app / "talvoro"), 0755u);
        QCOMPARE(permissions(app / "TalvoroAgent"), 0755u);
        QCOMPARE(permissions(app / "tamblewick.skill"), 0644u);
        QCOMPARE(talvoro::readAppManifest(app)->version, std::string("1.1.0"));
        // Only Talvoro remains in apps, so no aside or work folder survives a successful swap.
        QCOMPARE(talvoro::test::folderEntries(apps), std::vector<std::string>{"Talvoro"}); // nothing left beside it
        const QString log = QString::fromStdString(requestLog());
        // One request each shows the redirect was followed once and the signature fetched once.
        QCOMPARE(log.count("GET /redirect/dl/Talvoro.zip\n"), 1);
        QCOMPARE(log.count("GET /dl/Talvoro.zip\n"), 1);
        QCOMPARE(log.count("GET /dl/Talvoro.zip.minisig\n"), 1);
        // currentVersion reflects the newly installed manifest.
        QCOMPARE(checker->currentVersion(), QString("1.1.0"));
    }

    // The signer column is 0 for no signature, 1 for the right key and 2 for the wrong one. A
    // non-empty archiveStatus makes the archive answer that code. Messages are prefixes because
    // some end with details.
    void refusals_data()
    {
        QTest::addColumn<QString>("tag");
        QTest::addColumn<std::vector<ArchiveEntry>>("entries");
        QTest::addColumn<int>("signer"); // 0 none, 1 right key, 2 wrong key
        QTest::addColumn<bool>("signatureAsset");
        QTest::addColumn<QString>("archiveStatus");
        QTest::addColumn<QString>("message");
        const auto good = releaseEntries("1.1.0");
        QTest::newRow("wrong key") << "1.1.0" << good << 2 << true << "" << notSigned;
        QTest::newRow("no signature asset") << "1.1.0" << good << 1 << false << "" << notSigned;
        QTest::newRow("signature missing on the server") << "1.1.0" << good << 0 << true << ""
                                                         << "Update failed: The download of Talvoro.zip.minisig answered HTTP 404 instead of 200.";
        QTest::newRow("archive answers 404") << "1.1.0" << good << 1 << true << "404"
                                             << "Update failed: The download of Talvoro.zip answered HTTP 404 instead of 200.";
        // The tag advertises "1.1" while the archive manifest says "1.1.0". Although
        // isVersionNewer treats these as equal, install refuses because the texts differ.
        QTest::newRow("version differs") << "v1.1" << good << 1 << true << ""
                                         << "Update failed: The downloaded app reports version 1.1.0 but the release advertised 1.1 — installation refused.";
        auto other = good;
        // back() is the manifest. Only its identifier changes.
        other.back().content = manifestText("1.1.0", "org.example.Other");
        QTest::newRow("another application") << "1.1.0" << other << 1 << true << ""
                                             << "Update failed: The downloaded archive holds another application (“org.example.Other”) — installation refused.";
        // The app must be the single top-level folder. Nested under dist/ it is not found.
        QTest::newRow("app in a sub-folder") << "1.1.0" << releaseEntries("1.1.0", "dist/Talvoro") << 1 << true << ""
                                             << "Update failed: The downloaded archive contains no app.";
        auto two = good;
        // A second top-level folder also means no app.
        two.push_back({"Extra/", Kind::folder, "", 0755});
        QTest::newRow("two top-level folders") << "1.1.0" << two << 1 << true << ""
                                               << "Update failed: The downloaded archive contains no app.";
        auto noProgram = good;
        // Index 1 is the talvoro program script.
        noProgram.erase(noProgram.begin() + 1);
        QTest::newRow("no program") << "1.1.0" << noProgram << 1 << true << ""
                                    << "Update failed: The downloaded app has no talvoro program — installation refused.";
        auto hostile = good;
        // The signature is valid, so only the unpack check can stop this name. Its target is the
        // sentinel file outside apps.
        hostile.push_back({"Talvoro/../../../../sentinel/keep.txt", Kind::file, "evil", 0644});
        QTest::newRow("escaping name, validly signed") << "1.1.0" << hostile << 1 << true << ""
                                                       << "Update failed: The downloaded archive cannot be unpacked: the archive holds a name with";
        auto linked = good;
        // Same idea with a link whose target leaves the archive folder.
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
        // Maps the signer column to a key: 1 is key, 2 is wrongKey and 0 is null.
        const ms::SecretKey* secret = signer == 1 ? &key.secretKey : signer == 2 ? &wrongKey.secretKey : nullptr;
        publishRelease(tag.toStdString(), entries, secret, signatureAsset);
        // A stale archive status from an earlier row would turn a good archive into 404, so it is
        // removed first.
        fs::remove(www / "dl" / "Talvoro.zip.status");
        if (!archiveStatus.isEmpty())
            talvoro::test::writeFile(www / "dl" / "Talvoro.zip.status", archiveStatus.toStdString());
        // The fingerprints taken here prove that a refusal changes nothing in apps or in sentinel.
        const std::string before = talvoro::test::folderFingerprint(apps);
        const std::string sentinelBefore = talvoro::test::folderFingerprint(sentinel);

        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
        // The check has to succeed, so every failure below comes from the install step.
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::available);
        checker->installAndRelaunch();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::failed);
        QVERIFY2(checker->state().text.startsWith(message), qPrintable(checker->state().text));
        QVERIFY(relaunched.empty());
        // Comparing all of apps also catches work or aside folders left beside app.
        QCOMPARE(talvoro::test::folderFingerprint(apps), before); // also: no work folder left beside it
        QCOMPARE(talvoro::test::folderFingerprint(sentinel), sentinelBefore);
        // The pending release is kept for another try.
        QVERIFY(checker->pendingDownloadURL().has_value());
    }

    // Without a manifest the current version is "0", so 1.1.0 counts as newer. Install must then
    // refuse before any download, which the request log confirms.
    void folderWithoutManifestIsNeverTouched()
    {
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        fs::remove(app / "talvoro-app.json");
        const std::string before = talvoro::test::folderFingerprint(apps);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        QCOMPARE(checker->currentVersion(), QString("0"));
        checker->check();
        waitWhileBusy(*checker);
        checker->installAndRelaunch();
        waitWhileBusy(*checker);
        QVERIFY2(checker->state().text.startsWith("Update failed: The folder “" + QString::fromStdString(app.string())
                                                  + "” holds no talvoro-app.json"),
                 qPrintable(checker->state().text));
        QCOMPARE(talvoro::test::folderFingerprint(apps), before);
        QVERIFY(requestLog().find("Talvoro.zip") == std::string::npos); // nothing downloaded
    }

    // A stored recording state makes install fail synchronously. The state is compared right after
    // the call without waiting, and the pending release is kept.
    void refusedWhileARecordingRuns()
    {
        publishRelease("1.1.0", releaseEntries("1.1.0"), &key.secretKey);
        std::unique_ptr<UpdateChecker> checker(makeChecker());
        checker->check();
        waitWhileBusy(*checker);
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
        // Clears the recording state at once, as init does too.
        talvoro::TalvoroStore::clearState();
    }

    // swapFolders with a missing new folder must throw. It must leave app byte-identical and
    // create no aside folder.
    void failedSwapLeavesTheOldFolderInPlace()
    {
        const std::string before = talvoro::test::folderFingerprint(apps);
        const fs::path aside = apps / ".Talvoro-previous-test";
        QVERIFY_THROWS_EXCEPTION(talvoro::FileError, talvoro::swapFolders(app, apps / "missing-new-folder", aside));
        QCOMPARE(talvoro::test::folderFingerprint(apps), before);
        QVERIFY(!fs::exists(aside));
        // And it still runs.
        QProcess run;
        // The old script still runs and prints its 1.0.0 line.
        run.start(QString::fromStdString((app / "talvoro").string()), {});
        QVERIFY(run.waitForFinished(10000));
        QCOMPARE(run.readAllStandardOutput(), QByteArray("talvoro 1.0.0\n"));
    }

    // relaunchArguments builds /bin/sh arguments that start the program only after the given
    // process has ended. The program path contains a space.
    void relaunchWaitsForTheOldProcess()
    {
        const fs::path marker = env.folder().root() / "relaunched";
        const fs::path program = env.folder().root() / "new program";
        talvoro::test::writeFile(program, "#!/bin/sh\necho started > \"" + marker.string() + "\"\n");
        fs::permissions(program, fs::perms(0755));
        QProcess old;
        old.start("/bin/sleep", {"30"});
        QVERIFY(old.waitForStarted());
        // Detached, so the shell keeps waiting independently of this test's event loop.
        QVERIFY(QProcess::startDetached("/bin/sh", UpdateChecker::relaunchArguments(program, old.processId())));
        QTest::qWait(500);
        // 500 ms with the sleeper alive must not run the program.
        QVERIFY(!fs::exists(marker)); // not while the old process runs
        old.kill();
        old.waitForFinished();
        QTRY_VERIFY_WITH_TIMEOUT(fs::exists(marker), 5000);
        QCOMPARE(talvoro::test::readFile(marker), std::string("started\n"));
    }

    // Verification succeeds silently, and each refusal throws MinisignError.
    void signatureForms()
    {
        const fs::path file = env.folder().root() / "payload.bin";
        talvoro::test::writeFile(file, std::string(100000, 'p'));
        // Legacy signatures over the bytes themselves verify too.
        ms::verifyFile(file, ms::signFile(file, key.secretKey, "legacy", ms::Algorithm::legacy), key.publicKey);
        const std::string good = ms::signFile(file, key.secretKey, "file:payload.bin");
        ms::verifyFile(file, good, key.publicKey);
        // Another key id, an edited trusted comment, another file: refused.
        QVERIFY_THROWS_EXCEPTION(ms::MinisignError, ms::verifyFile(file, good, wrongKey.publicKey));
        std::string edited = good;
        // 16 is the length of "file:payload.bin". The same length is swapped in, so only the
        // comment's bytes change.
        edited.replace(edited.find("file:payload.bin"), 16, "file:payload.exe");
        QVERIFY_THROWS_EXCEPTION(ms::MinisignError, ms::verifyFile(file, edited, key.publicKey));
        // Rewriting the file with 'q' bytes makes the old signature refer to different content.
        talvoro::test::writeFile(file, std::string(100000, 'q'));
        QVERIFY_THROWS_EXCEPTION(ms::MinisignError, ms::verifyFile(file, good, key.publicKey));
    }

    void signatureMadeIndependentlyVerifies()
    {
        // The prehashed form written by an independent Ed25519 and BLAKE2b
        // (Python's), so the verifier is not only checked against itself.
        const fs::path file = env.folder().root() / "independent.bin";
        talvoro::test::writeFile(file, "release bytes\n");
        // The script takes the last line of this text.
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
        // Needs python3 with the cryptography package. A non-zero exit reports stderr.
        python.start("/usr/bin/python3", {"-c", script, QString::fromStdString(secret), QString::fromStdString(file.string())});
        QVERIFY(python.waitForFinished(30000));
        QVERIFY2(python.exitCode() == 0, python.readAllStandardError().constData());
        // The script's stdout is verified with the same public key as the native signatures.
        ms::verifyFile(file, python.readAllStandardOutput().toStdString(), key.publicKey);
    }

    // Signed with wrongKey, so the check reports available but install ends with notSigned. That
    // gives both the install and the retry button states.
    void paneShowsEachState()
    {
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
        // Keeps the last visible button, since hidden ones exist alongside it.
        for (auto* candidate : pane.findChildren<QPushButton*>())
            if (candidate->isVisible()) button = candidate;
        QVERIFY(button);
        QCOMPARE(button->accessibleName(), QString("Install & Relaunch"));
        button->click();
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().text, notSigned);
        QCOMPARE(button->text(), QString("Retry"));
        talvoro::test::saveScreenshot(pane, "settings-updates-failed");
        button->click(); // Retry checks again rather than installing
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::checking);
        waitWhileBusy(*checker);
        QCOMPARE(checker->state().phase, UpdateChecker::Phase::available);
    }
};

// Runs the slots in declaration order, wrapped by initTestCase, init and cleanupTestCase. The moc
// include below is needed because the Q_OBJECT class is declared in this .cpp.
QTEST_MAIN(UpdateCheckerTest)
#include "update_checker_test.moc"
