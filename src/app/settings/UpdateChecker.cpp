/*
 * Checks a release feed for a newer version and installs it in place of the running application
 * folder. check() fetches the feed, and checkFinished decodes it, compares versions and keeps the
 * archive and signature URLs for installAndRelaunch. An installation is one shared Install record
 * handed along downloadArchive, downloadSignature and finishInstall, each step continuing from the
 * previous download's callback; its destructor removes the work folder when the last holder lets
 * go. finishInstall verifies the signature, unpacks, checks the manifest and program, swaps the
 * folders and calls the relaunch hook. Every failure ends in fail(), which sets the failed phase
 * with its message.
 */
#include "app/settings/UpdateChecker.h"

#include "app/settings/AppManifest.h"
#include "app/settings/ApplicationFolder.h"
#include "app/settings/FolderSwap.h"
#include "app/settings/Minisign.h"
#include "app/settings/SafeArchive.h"
#include "app/settings/VersionText.h"
#include "core/AtomicFile.h"
#include "core/Error.h"
#include "core/TalvoroStore.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QProcess>
#include <QSslConfiguration>
#include <QTimer>
#include <QUuid>

#include <nlohmann/json.hpp>

#include <sys/stat.h>
#include <unistd.h>

namespace talvoro {
namespace {

namespace fs = std::filesystem;

// Each request's transfer timeout in milliseconds: a request with no data moving for 60 seconds is
// aborted.
constexpr int timeoutMilliseconds = 60000;

// The prefixes tell a failed check from a failed installation in the text shown to the user.
const QString checkPrefix = QStringLiteral("Update check failed: ");
const QString installPrefix = QStringLiteral("Update failed: ");

QString notSigned()
{
    return QStringLiteral("The downloaded update is not validly signed by the expected developer — installation refused.");
}

QString noApp() { return QStringLiteral("The downloaded archive contains no app."); }

QString quoted(const fs::path& path) { return QStringLiteral("“%1”").arg(QString::fromStdString(path.string())); }

// Makes each work and aside folder name beside the application folder unique.
QString newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A failure of the installation with its text.
struct InstallFailure {
    QString message;
};

struct Release {
    QString version;
    std::optional<QString> archiveName;
    std::optional<QString> archiveURL;
    std::optional<QString> signatureURL;
};

// The feed's answer, decoded strictly: an object with the text "tag_name"
// and the array "assets" of objects with the texts "name" and
// "browser_download_url"; other keys are ignored.
Release decodeRelease(const QByteArray& body)
{
    using Json = nlohmann::json;
    // Parsed without exceptions (last argument false): an invalid body yields a discarded value,
    // checked first below.
    const auto json = Json::parse(body.constData(), body.constData() + body.size(), nullptr, false);
    auto error = [](const QString& what) {
        return InstallFailure{QStringLiteral("The release feed's answer is not valid: %1.").arg(what)};
    };
    if (json.is_discarded()) throw error(QStringLiteral("it is not JSON"));
    if (!json.is_object()) throw error(QStringLiteral("it is not a JSON object"));
    const auto tag = json.find("tag_name");
    if (tag == json.end()) throw error(QStringLiteral("the key \"tag_name\" is missing"));
    if (!tag->is_string()) throw error(QStringLiteral("\"tag_name\" is not a text"));
    const auto assets = json.find("assets");
    if (assets == json.end()) throw error(QStringLiteral("the key \"assets\" is missing"));
    if (!assets->is_array()) throw error(QStringLiteral("\"assets\" is not an array"));
    // Every asset is validated before any is used, so one malformed asset rejects the whole answer
    // even when a valid .zip comes before it.
    std::vector<std::pair<QString, QString>> decoded;
    for (size_t i = 0; i < assets->size(); ++i) {
        const auto& asset = (*assets)[i];
        // Indices in the message start at 0, e.g. asset 0 for the first one.
        const QString where = QStringLiteral("asset %1").arg(i);
        if (!asset.is_object()) throw error(where + QStringLiteral(" is not an object"));
        for (const char* key : {"name", "browser_download_url"}) {
            const auto value = asset.find(key);
            if (value == asset.end()) throw error(where + QStringLiteral(" has no key \"%1\"").arg(key));
            if (!value->is_string()) throw error(where + QStringLiteral(": \"%1\" is not a text").arg(key));
        }
        decoded.emplace_back(QString::fromStdString(asset["name"].get<std::string>()),
                             QString::fromStdString(asset["browser_download_url"].get<std::string>()));
    }
    Release release;
    release.version = QString::fromStdString(versionFromTag(tag->get<std::string>()));
    for (const auto& [name, url] : decoded)
        if (name.endsWith(QStringLiteral(".zip"))) {
            release.archiveName = name;
            release.archiveURL = url;
            break;
        }
    if (release.archiveName)
        for (const auto& [name, url] : decoded)
            if (name == *release.archiveName + QStringLiteral(".minisig")) {
                release.signatureURL = url;
                break;
            }
    return release;
}

std::optional<QUrl> downloadURL(const std::optional<QString>& text)
{
    // A missing or empty text gives no URL, which callers treat as no download.
    if (!text || text->isEmpty()) return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    // Only absolute URLs with a host and the http or https scheme pass; a relative path or a file
    // URL without a host is refused.
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http")) return std::nullopt;
    return url;
}

void relaunchWithShell(const fs::path& program)
{
    // The shell waits for this process to exit before starting the program, as relaunchArguments
    // describes.
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            UpdateChecker::relaunchArguments(program, QCoreApplication::applicationPid()));
    // Quitting is queued with a zero timer, so it runs once control returns to the event loop
    // after the current call.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

bool isExecutableFile(const fs::path& file)
{
    struct stat info{};
    // True only for a regular file with the owner's execute bit; a missing path, a folder or a
    // file without that bit gives false.
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

} // namespace

// What one installation works with; the work folder sits beside the
// application folder, on its file system, so the swap is two renames.
struct UpdateChecker::Install {
    QUrl archiveURL;
    std::optional<QUrl> signatureURL;
    std::optional<QString> version;
    fs::path applicationFolder;
    fs::path workFolder;
    fs::path archive;
    fs::path signature;

    // Each pending callback holds the job through a shared_ptr, so this runs after the last step
    // finishes or fails; an empty workFolder means no folder was created and nothing is removed.
    ~Install()
    {
        // Whatever the outcome, nothing of the download stays behind.
        if (!workFolder.empty()) {
            std::error_code ignored;
            fs::remove_all(workFolder, ignored);
        }
    }
};

QStringList UpdateChecker::relaunchArguments(const fs::path& program, qint64 pid)
{
    // The old process must be gone before the new one starts (one instance
    // of the application, one owner of the global shortcut); the wait is
    // bounded. The program's path is an argument ($0), never part of the
    // script.
    const QString script = QStringLiteral(
        "i=0; while kill -0 \"$1\" 2>/dev/null && [ $i -lt 300 ]; do sleep 0.1; i=$((i+1)); done; exec \"$0\"");
    // The arguments after the script become $0 and $1 of sh -c: the program path, then the pid.
    // The loop polls every 0.1 s at most 300 times, so it waits about 30 seconds at most before
    // exec starts the program anyway.
    return {QStringLiteral("-c"), script, QString::fromStdString(program.string()), QString::number(pid)};
}

UpdateChecker::Settings UpdateChecker::Settings::fromBuild()
{
    Settings settings;
    // Feed and key come from build-time macros; an empty value makes check() fail at once.
    settings.feedURL = QUrl(QStringLiteral(TALVORO_UPDATE_FEED_URL));
    settings.publicKey = QByteArrayLiteral(TALVORO_UPDATE_PUBLIC_KEY);
    settings.applicationFolder = runningApplicationFolder();
    settings.relaunch = relaunchWithShell;
    return settings;
}

UpdateChecker::UpdateChecker(QObject* parent) : UpdateChecker(Settings::fromBuild(), parent) {}

UpdateChecker::UpdateChecker(Settings settings, QObject* parent)
    : QObject(parent), settings_(std::move(settings)), network_(new QNetworkAccessManager(this))
{
    // A Settings without a relaunch hook gets the shell relaunch, so finishInstall can always call
    // it.
    if (!settings_.relaunch) settings_.relaunch = relaunchWithShell;
}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::currentVersion() const
{
    const auto manifest = readAppManifest(settings_.applicationFolder);
    return manifest ? QString::fromStdString(manifest->version) : QStringLiteral("0");
}

QString UpdateChecker::feedLocation() const
{
    if (settings_.feedURL.isEmpty()) return QStringLiteral("the release feed");
    // Turns a feed path into host/OWNER/REPO when two parts follow "repos"; any other path gives
    // the host followed by the whole path.
    const QStringList parts = settings_.feedURL.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // /api/v1/repos/OWNER/REPO/releases/latest
    const int repos = parts.indexOf(QStringLiteral("repos"));
    if (repos >= 0 && repos + 2 < parts.size())
        return settings_.feedURL.host() + QLatin1Char('/') + parts[repos + 1] + QLatin1Char('/') + parts[repos + 2];
    return settings_.feedURL.host() + settings_.feedURL.path();
}

void UpdateChecker::setState(Phase phase, QString text)
{
    State next{phase, std::move(text)};
    // An unchanged phase and text emit nothing, so repeating the same failure does not signal
    // again.
    if (next == state_) return;
    state_ = std::move(next);
    emit stateChanged();
}

void UpdateChecker::fail(const QString& message) { setState(Phase::failed, message); }

QNetworkRequest UpdateChecker::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    // Always fetched from the network, never from a cache, so an older stored feed answer cannot
    // hide a new release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    // Redirects are followed only when they do not lower security, e.g. from https to http is not
    // followed.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
    if (!settings_.extraCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Extra CA certificates are added to the default set, not used in place of it.
        tls.addCaCertificates(settings_.extraCertificates);
        request.setSslConfiguration(tls);
    }
    return request;
}

void UpdateChecker::check()
{
    // A running check or installation refuses a new check; any other phase, failed included,
    // allows one.
    if (state_.phase == Phase::checking || state_.phase == Phase::installing) return;
    if (settings_.feedURL.isEmpty() || settings_.publicKey.isEmpty()) {
        // A build without a feed and a key to check releases against asks
        // nobody.
        fail(checkPrefix + QStringLiteral("This build of Talvoro has no release feed."));
        return;
    }
    // Set before the request leaves, so a second call is refused at once.
    setState(Phase::checking);
    QNetworkRequest feed = request(settings_.feedURL);
    feed.setRawHeader("Accept", "application/json");
    QNetworkReply* reply = network_->get(feed);
    // The reply is captured so checkFinished can read it and schedule its deletion.
    connect(reply, &QNetworkReply::finished, this, [this, reply] { checkFinished(reply); });
}

void UpdateChecker::checkFinished(QNetworkReply* reply)
{
    // deleteLater keeps the reply readable for the rest of this function and frees it afterwards.
    reply->deleteLater();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No HTTP status means no answer came at all, e.g. no connection or a timeout; the network
    // error text is shown.
    if (!status.isValid()) {
        fail(checkPrefix + reply->errorString());
        return;
    }
    // Any status but 200 counts as unreachable, unfollowed redirects included.
    if (status.toInt() != 200) {
        fail(checkPrefix + QStringLiteral("The release feed is not reachable."));
        return;
    }
    Release release;
    try {
        release = decodeRelease(reply->readAll());
    } catch (const InstallFailure& failure) {
        fail(checkPrefix + failure.message);
        return;
    }
    // A release that is not newer, an equal version included, ends at upToDate and stores no URL.
    if (!isVersionNewer(release.version.toStdString(), currentVersion().toStdString())) {
        setState(Phase::upToDate);
        return;
    }
    const auto url = downloadURL(release.archiveURL);
    if (!url) {
        fail(checkPrefix + QStringLiteral("Release v%1 has no downloadable app archive.").arg(release.version));
        return;
    }
    // The signature URL may be empty here; its absence fails only the installation, in
    // downloadSignature.
    pendingDownloadURL_ = url;
    pendingSignatureURL_ = downloadURL(release.signatureURL);
    pendingVersion_ = release.version;
    // The available state carries the release version as its text.
    setState(Phase::available, release.version);
}

void UpdateChecker::installAndRelaunch()
{
    // Works only after a check found a newer release; a call during an installation is ignored.
    if (state_.phase == Phase::installing || !pendingDownloadURL_) return;
    // A running recording blocks the installation, because a successful install ends in a relaunch
    // that quits the application.
    if (TalvoroStore::readState().isRecording) {
        fail(QStringLiteral("A recording is running — stop it before installing the update."));
        return;
    }
    setState(Phase::installing);

    auto job = std::make_shared<Install>();
    job->archiveURL = *pendingDownloadURL_;
    job->signatureURL = pendingSignatureURL_;
    job->version = pendingVersion_;
    job->applicationFolder = settings_.applicationFolder;
    // Never touch a folder that is not an installed application (a build
    // tree, a system folder the program was started from).
    if (!readAppManifest(job->applicationFolder)) {
        fail(installPrefix
             + QStringLiteral("The folder %1 holds no %2, so it is not an installed Talvoro — installation refused.")
                   .arg(quoted(job->applicationFolder), QString::fromLatin1(appManifestFileName)));
        return;
    }
    // The work folder sits beside the application folder, e.g. /opt/Talvoro gives
    // /opt/.TalvoroUpdate-UUID.
    const fs::path work = job->applicationFolder.parent_path() / (".TalvoroUpdate-" + newUUID().toStdString());
    // Mode 0700 limits the folder to its owner; mkdir fails when the name already exists, so an
    // existing folder is never reused.
    if (::mkdir(work.c_str(), 0700) != 0) {
        fail(installPrefix + QString::fromStdString(FileError("create folder", work, errno).userMessage()));
        return;
    }
    // Set only after mkdir succeeded, so the Install destructor removes only a folder this call
    // created.
    job->workFolder = work;
    job->archive = work / "update.zip";
    job->signature = work / "update.zip.minisig";
    downloadArchive(job);
}

void UpdateChecker::fetch(const QUrl& url, const fs::path& file, std::function<void(std::optional<QString>)> done)
{
    // The QFile is shared by both reply callbacks, so it stays open across chunks until the last
    // of them is gone.
    auto out = std::make_shared<QFile>(QString::fromStdString(file.string()));
    // NewOnly fails when the file already exists instead of overwriting it.
    if (!out->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
        done(out->errorString());
        return;
    }
    QNetworkReply* reply = network_->get(request(url));
    auto writeFailed = std::make_shared<bool>(false);
    connect(reply, &QNetworkReply::readyRead, this, [reply, out, writeFailed] {
        const QByteArray chunk = reply->readAll();
        // On the first short write the download is aborted and later chunks are dropped; finished
        // still runs and reports the file's error.
        if (!*writeFailed && out->write(chunk) != chunk.size()) {
            *writeFailed = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, out, writeFailed, url, done] {
        reply->deleteLater();
        const QByteArray rest = reply->readAll();
        // Data still buffered when the reply finishes is written too, unless an earlier write
        // failed.
        if (!*writeFailed && out->write(rest) != rest.size()) *writeFailed = true;
        const bool flushed = out->flush();
        out->close();
        if (*writeFailed || !flushed) {
            done(out->errorString());
            return;
        }
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        // A status other than 200 is reported before the network error, so the message names it,
        // e.g. a 404 gives "answered HTTP 404 instead of 200".
        if (status.isValid() && status.toInt() != 200) {
            done(QStringLiteral("The download of %1 answered HTTP %2 instead of 200.")
                     .arg(url.fileName(), QString::number(status.toInt())));
            return;
        }
        // No status at all means no HTTP answer; the network error text is reported.
        if (reply->error() != QNetworkReply::NoError || !status.isValid()) {
            done(reply->errorString());
            return;
        }
        // done receives no value only when the whole body was written and flushed and the status
        // was 200.
        done(std::nullopt);
    });
}

void UpdateChecker::downloadArchive(std::shared_ptr<Install> job)
{
    fetch(job->archiveURL, job->archive, [this, job](std::optional<QString> error) {
        // fail returns void, so "return fail(...)" sets the failed state and ends the callback.
        if (error) return fail(installPrefix + *error);
        downloadSignature(job);
    });
}

void UpdateChecker::downloadSignature(std::shared_ptr<Install> job)
{
    // A release without a signature URL fails here, after the archive download, with the
    // not-signed message.
    if (!job->signatureURL) return fail(installPrefix + notSigned());
    fetch(*job->signatureURL, job->signature, [this, job](std::optional<QString> error) {
        if (error) return fail(installPrefix + *error);
        finishInstall(job);
    });
}

void UpdateChecker::finishInstall(std::shared_ptr<Install> job)
{
    try {
        // 1. The signature, before a single byte of the archive is unpacked.
        try {
            const auto signature = readWholeFile(job->signature);
            // A missing signature file, or one over 64 KiB, counts as no valid signature.
            if (!signature || signature->size() > 64 * 1024) throw minisign::MinisignError("no signature");
            minisign::verifyFile(job->archive, *signature,
                                 minisign::parsePublicKey(settings_.publicKey.toStdString()));
        } catch (const minisign::MinisignError&) {
            // Every MinisignError is reported with the same not-signed message.
            throw InstallFailure{notSigned()};
        }

        // 2. Unpack, and find exactly one application folder at the top.
        const fs::path unpacked = job->workFolder / "unpacked";
        if (::mkdir(unpacked.c_str(), 0700) != 0)
            throw InstallFailure{QString::fromStdString(FileError("create folder", unpacked, errno).userMessage())};
        try {
            extractArchiveSafely(job->archive, unpacked);
        } catch (const ArchiveError& error) {
            throw InstallFailure{QStringLiteral("The downloaded archive cannot be unpacked: %1.")
                                     .arg(QString::fromStdString(error.what()))};
        }
        std::vector<fs::path> top;
        std::error_code listError;
        // The error_code form of directory_iterator does not throw; an error ends the listing and
        // is checked next.
        for (const auto& entry : fs::directory_iterator(unpacked, listError)) top.push_back(entry.path());
        if (listError) throw InstallFailure{QString::fromStdString(listError.message())};
        // Exactly one top entry, a real directory and not a symlink; e.g. an archive holding the
        // app folder plus a stray file is refused.
        if (top.size() != 1 || fs::is_symlink(top.front()) || !fs::is_directory(top.front()))
            throw InstallFailure{noApp()};
        const fs::path newFolder = top.front();

        // 3. It must be this application, in the advertised version, with its
        // program.
        const auto manifest = readAppManifest(newFolder);
        if (!manifest) throw InstallFailure{noApp()};
        if (manifest->identifier != appIdentifier)
            throw InstallFailure{QStringLiteral("The downloaded archive holds another application (“%1”) — "
                                                "installation refused.")
                                     .arg(QString::fromStdString(manifest->identifier))};
        if (!job->version) throw InstallFailure{QStringLiteral("No expected version recorded for this update.")};
        // The unpacked version must match, as text, the one the feed advertised when the check
        // ran.
        if (QString::fromStdString(manifest->version) != *job->version)
            throw InstallFailure{QStringLiteral("The downloaded app reports version %1 but the release advertised %2 "
                                                "— installation refused.")
                                     .arg(QString::fromStdString(manifest->version), *job->version)};
        // The program that relaunch starts must be an executable regular file before the folders
        // are swapped.
        if (!isExecutableFile(newFolder / "talvoro"))
            throw InstallFailure{QStringLiteral("The downloaded app has no talvoro program — installation refused.")};

        // 4. Swap: the old folder moves aside, the new one takes its place;
        // when that fails the old one moves back.
        const fs::path aside =
            job->applicationFolder.parent_path() / (".Talvoro-previous-" + newUUID().toStdString());
        try {
            swapFolders(job->applicationFolder, newFolder, aside);
        } catch (const Error& error) {
            throw InstallFailure{QString::fromStdString(error.userMessage())};
        }
        std::error_code ignored;
        // The old copy is removed only after a successful swap; a failure to remove it is ignored.
        fs::remove_all(aside, ignored);
    } catch (const InstallFailure& failure) {
        fail(installPrefix + failure.message);
        return;
    }
    // Reached only after a successful swap; starts the program inside the replaced application
    // folder.
    settings_.relaunch(job->applicationFolder / "talvoro");
}

} // namespace talvoro
