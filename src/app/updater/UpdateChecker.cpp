/*
 * Checks a release feed and installs what it offers, driving one Phase/text state that emits
 * stateChanged on each change. check() fetches the feed JSON, decodes it strictly and compares the
 * version. It remembers the archive and signature URLs only when both exist and use HTTPS.
 * installAndRelaunch() then creates a private work folder beside the application folder and
 * downloads the signature, then the archive. The chain runs through fetch callbacks that all share
 * one Install job. finishInstall() verifies the minisign signature, unpacks safely, checks the
 * manifest, swaps folders and relaunches; destroying the job removes the work folder whatever the
 * outcome.
 */
#include "app/updater/UpdateChecker.h"

#include "app/updater/AppManifest.h"
#include "app/common/ApplicationFolder.h"
#include "core/ByteCountText.h"
#include "app/updater/FolderSwap.h"
#include "app/updater/Minisign.h"
#include "app/updater/SafeArchive.h"
#include "app/updater/VersionText.h"
#include "core/AtomicFile.h"
#include "core/Error.h"
#include "core/TalvoroStore.h"

#include <QCoreApplication>
#include <QNetworkAccessManager>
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

// Passed to setTransferTimeout, so a request is aborted once no data has moved for 60 seconds.
constexpr int timeoutMilliseconds = 60000;

// Feed problems are prefixed with checkPrefix and installation problems with installPrefix.
const QString checkPrefix = QStringLiteral("Update check failed: ");
const QString installPrefix = QStringLiteral("Update failed: ");

QString notSigned()
{
    return QStringLiteral("The downloaded update is not validly signed by the expected developer — installation refused.");
}

QString noApp() { return QStringLiteral("The downloaded archive contains no app."); }

QString quoted(const fs::path& path) { return QStringLiteral("“%1”").arg(QString::fromStdString(path.string())); }

// Gives the work folders and set-aside folders unique names beside the application folder.
QString newUUID() { return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper(); }

// A failure of the installation with its text.
struct InstallFailure {
    QString message;
};

// The archive fields stay empty when no asset ends in ".zip". signatureURL is set only when an
// asset named the archive's name plus ".minisig" exists.
struct Release {
    QString version;
    std::optional<QString> archiveName;
    std::optional<QString> archiveURL;
    std::optional<qint64> archiveSize;
    std::optional<QString> signatureURL;
};

// The feed's answer, decoded strictly: an object with the text "tag_name"
// and the array "assets" of objects with the texts "name" and
// "browser_download_url" and, when given, the whole number "size"; other
// keys are ignored.
Release decodeRelease(const QByteArray& body)
{
    using Json = nlohmann::json;
    // With exceptions turned off, malformed input yields a discarded value rather than a throw.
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
    struct Asset {
        QString name;
        QString url;
        std::optional<qint64> size;
    };
    std::vector<Asset> decoded;
    for (size_t i = 0; i < assets->size(); ++i) {
        const auto& asset = (*assets)[i];
        const QString where = QStringLiteral("asset %1").arg(i);
        if (!asset.is_object()) throw error(where + QStringLiteral(" is not an object"));
        for (const char* key : {"name", "browser_download_url"}) {
            const auto value = asset.find(key);
            if (value == asset.end()) throw error(where + QStringLiteral(" has no key \"%1\"").arg(key));
            if (!value->is_string()) throw error(where + QStringLiteral(": \"%1\" is not a text").arg(key));
        }
        std::optional<qint64> size;
        if (const auto value = asset.find("size"); value != asset.end() && !value->is_null()) {
            // The 2^62 ceiling keeps the value inside qint64; negative and fractional numbers fail
            // is_number_unsigned.
            if (!value->is_number_unsigned() || value->get<std::uint64_t>() > std::uint64_t(1) << 62)
                throw error(where + QStringLiteral(": \"size\" is not a whole number of bytes"));
            size = qint64(value->get<std::uint64_t>());
        }
        decoded.push_back({QString::fromStdString(asset["name"].get<std::string>()),
                           QString::fromStdString(asset["browser_download_url"].get<std::string>()), size});
    }
    Release release;
    release.version = QString::fromStdString(versionFromTag(tag->get<std::string>()));
    // The first ".zip" asset wins (case-sensitive). For example, assets "app.zip" and
    // "app.zip.minisig" give archiveName "app.zip" and the signature URL of the second asset.
    for (const auto& asset : decoded)
        if (asset.name.endsWith(QStringLiteral(".zip"))) {
            release.archiveName = asset.name;
            release.archiveURL = asset.url;
            release.archiveSize = asset.size;
            break;
        }
    if (release.archiveName)
        for (const auto& asset : decoded)
            if (asset.name == *release.archiveName + QStringLiteral(".minisig")) {
                release.signatureURL = asset.url;
                break;
            }
    return release;
}

// Accepts http as well as https, so checkFinished can tell a missing URL apart from a plain-HTTP
// one and word each refusal.
std::optional<QUrl> downloadURL(const std::optional<QString>& text)
{
    if (!text || text->isEmpty()) return std::nullopt;
    QUrl url(*text, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative() || url.host().isEmpty()) return std::nullopt;
    if (url.scheme() != QStringLiteral("https") && url.scheme() != QStringLiteral("http")) return std::nullopt;
    return url;
}

bool isPlainHTTP(const QUrl& url) { return url.scheme() == QStringLiteral("http"); }

void relaunchWithShell(const fs::path& program)
{
    // The shell gets the script plus program and pid, which become $0 and $1.
    QProcess::startDetached(QStringLiteral("/bin/sh"),
                            UpdateChecker::relaunchArguments(program, QCoreApplication::applicationPid()));
    // Quitting on the next event-loop turn lets finishInstall return before the process ends.
    QTimer::singleShot(0, QCoreApplication::instance(), [] { QCoreApplication::quit(); });
}

bool isExecutableFile(const fs::path& file)
{
    struct stat info{};
    // stat follows links; the target must be a regular file with the owner's execute bit.
    return ::stat(file.c_str(), &info) == 0 && S_ISREG(info.st_mode) && (info.st_mode & S_IXUSR);
}

QString sizeText(qint64 bytes) { return QString::fromStdString(fileSizeText(bytes)); }

} // namespace

// What one installation works with; the work folder sits beside the
// application folder, on its file system, so the swap is a rename.
struct UpdateChecker::Install {
    QUrl archiveURL;
    QUrl signatureURL;
    DownloadLimits archiveLimits;
    std::optional<QString> version;
    fs::path applicationFolder;
    fs::path workFolder;
    // Reset first in the destructor, so the lock is released before its folder is removed.
    std::optional<UpdateWorkLock> workLock;
    fs::path archive;
    fs::path signature;

    // Runs when the last copy of the shared job is dropped, after success, failure or cancellation
    // alike, because the download callbacks hold the only copies.
    ~Install()
    {
        // Whatever the outcome, nothing of the download stays behind.
        workLock.reset();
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
    // kill -0 counts a zombie as alive, so the state letter in /proc decides:
    // the process has ended once its entry is gone or reads Z (zombie) or X.
    // The name in the stat line may hold anything, so only what follows its
    // last ")" is read.
    const QString script = QStringLiteral(
        "i=0; while [ $i -lt 300 ]; do s=$(cat /proc/\"$1\"/stat 2>/dev/null) || break; s=${s##*) }; "
        "case $s in Z*|X*) break;; esac; sleep 0.1; i=$((i+1)); done; exec \"$0\"");
    // The loop gives up after 300 rounds of 0.1 seconds, about 30 seconds, and execs the program
    // anyway. ${s##*) } keeps only the text after the last ") ".
    return {QStringLiteral("-c"), script, QString::fromStdString(program.string()), QString::number(pid)};
}

// Feed URL and public key come from build-time macros; either may be empty, which hasReleaseFeed
// reports.
UpdateChecker::Settings UpdateChecker::Settings::fromBuild()
{
    Settings settings;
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
    // A caller's Settings without a relaunch function still gets the shell relaunch.
    if (!settings_.relaunch) settings_.relaunch = relaunchWithShell;
}

UpdateChecker::~UpdateChecker() = default;

QString UpdateChecker::currentVersion() const
{
    const auto manifest = readAppManifest(settings_.applicationFolder);
    // Falls back to "0" when the manifest is missing or has no version.
    return manifest && manifest->version ? QString::fromStdString(*manifest->version) : QStringLiteral("0");
}

// A feed without a key is treated as no feed, since nothing could be verified.
bool UpdateChecker::hasReleaseFeed() const { return !settings_.feedURL.isEmpty() && !settings_.publicKey.isEmpty(); }

QString UpdateChecker::feedLocation() const
{
    if (settings_.feedURL.isEmpty()) return QStringLiteral("the release feed");
    const QStringList parts = settings_.feedURL.path().split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // /api/v1/repos/OWNER/REPO/releases/latest
    const int repos = parts.indexOf(QStringLiteral("repos"));
    // For example, host h with path /api/v1/repos/a/b/releases/latest gives "h/a/b". A path
    // without "repos" and two components after it shows host plus path.
    if (repos >= 0 && repos + 2 < parts.size())
        return settings_.feedURL.host() + QLatin1Char('/') + parts[repos + 1] + QLatin1Char('/') + parts[repos + 2];
    return settings_.feedURL.host() + settings_.feedURL.path();
}

void UpdateChecker::setState(Phase phase, QString text)
{
    State next{phase, std::move(text)};
    // Repeating the same phase and text emits nothing.
    if (next == state_) return;
    state_ = std::move(next);
    emit stateChanged();
}

void UpdateChecker::fail(const QString& message) { setState(Phase::failed, message); }

QNetworkRequest UpdateChecker::request(const QUrl& url) const
{
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutMilliseconds);
    // Always goes to the network, so a cached feed answer cannot hide a new release.
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    if (!settings_.extraCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Extra certificates are added to the default trust store rather than replacing it.
        tls.addCaCertificates(settings_.extraCertificates);
        request.setSslConfiguration(tls);
    }
    return request;
}

void UpdateChecker::check()
{
    // A check during another check or an installation is ignored without changing the state.
    if (state_.phase == Phase::checking || state_.phase == Phase::installing) return;
    if (!hasReleaseFeed()) {
        // A build without a feed and a key to check releases against asks
        // nobody.
        fail(checkPrefix + QStringLiteral("This build of Talvoro has no release feed."));
        return;
    }
    // Set before the request leaves, so a second call is refused at once.
    setState(Phase::checking);
    QNetworkRequest feed = request(settings_.feedURL);
    feed.setRawHeader("Accept", "application/json");
    // No file is given, so the answer is kept in memory as result.body.
    BoundedDownload::start(*network_, feed, QStringLiteral("the release feed"), settings_.limits.feed, std::nullopt,
                           [this](BoundedDownload::Result result) { checkFinished(std::move(result)); }, this);
}

void UpdateChecker::checkFinished(BoundedDownload::Result result)
{
    if (result.error) {
        fail(checkPrefix + *result.error);
        return;
    }
    // Any status other than 200 is reported as unreachable.
    if (result.httpStatus != 200) {
        fail(checkPrefix + QStringLiteral("The release feed is not reachable."));
        return;
    }
    Release release;
    try {
        release = decodeRelease(result.body);
    } catch (const InstallFailure& failure) {
        fail(checkPrefix + failure.message);
        return;
    }
    // When the release is not newer, the state becomes upToDate and the pending fields are left as
    // they were.
    if (!isVersionNewer(release.version.toStdString(), currentVersion().toStdString())) {
        setState(Phase::upToDate);
        return;
    }
    const auto url = downloadURL(release.archiveURL);
    if (!url) {
        fail(checkPrefix + QStringLiteral("Release v%1 has no downloadable app archive.").arg(release.version));
        return;
    }
    // Refused here rather than after a download that could only fail: a
    // release must be signed, and reached over HTTPS throughout.
    const auto signature = downloadURL(release.signatureURL);
    if (!signature) {
        fail(checkPrefix
             + QStringLiteral("Release v%1 has no signature (%2.minisig) for its app archive, so it cannot be "
                              "installed.")
                   .arg(release.version, *release.archiveName));
        return;
    }
    if (isPlainHTTP(*url)) {
        fail(checkPrefix
             + QStringLiteral("Release v%1 offers its app archive over plain HTTP, which is refused.")
                   .arg(release.version));
        return;
    }
    if (isPlainHTTP(*signature)) {
        fail(checkPrefix
             + QStringLiteral("Release v%1 offers the signature (%2.minisig) of its app archive over plain HTTP, "
                              "which is refused.")
                   .arg(release.version, *release.archiveName));
        return;
    }
    // Stored only after every refusal above, so installAndRelaunch sees a release that is complete
    // and HTTPS-only.
    pendingDownloadURL_ = url;
    pendingSignatureURL_ = signature;
    pendingArchiveSize_ = release.archiveSize;
    pendingVersion_ = release.version;
    setState(Phase::available, release.version);
}

void UpdateChecker::installAndRelaunch()
{
    // Without pending URLs there is nothing to install, and the call does nothing.
    if (state_.phase == Phase::installing || !pendingDownloadURL_ || !pendingSignatureURL_) return;
    // Refuses while the shared store reports a recording; the pending release stays, so a later
    // call can retry.
    if (TalvoroStore::readState().isRecording) {
        fail(QStringLiteral("A recording is running — stop it before installing the update."));
        return;
    }
    setState(Phase::installing);

    auto job = std::make_shared<Install>();
    job->archiveURL = *pendingDownloadURL_;
    job->signatureURL = *pendingSignatureURL_;
    job->version = pendingVersion_;
    job->archiveLimits = settings_.limits.archive;
    if (pendingArchiveSize_) {
        if (*pendingArchiveSize_ > job->archiveLimits.maxBytes) {
            fail(installPrefix
                 + QStringLiteral("The release's archive is %1, more than the %2 allowed — installation refused.")
                       .arg(sizeText(*pendingArchiveSize_), sizeText(job->archiveLimits.maxBytes)));
            return;
        }
        // The feed's declared size becomes the cap. For example, a release declaring 30 MB under a
        // 200 MB limit stops downloading at 30 MB.
        job->archiveLimits.maxBytes = *pendingArchiveSize_;
    }
    job->applicationFolder = settings_.applicationFolder;
    // Never touch a folder that is not an installed application (a system
    // folder the program was started from, a build's own folder).
    const auto manifest = readAppManifest(job->applicationFolder);
    if (!manifest) {
        fail(installPrefix
             + QStringLiteral("The folder %1 holds no %2, so it is not an installed Talvoro — installation refused.")
                   .arg(quoted(job->applicationFolder), QString::fromLatin1(appManifestFileName)));
        return;
    }
    if (manifest->buildTree) {
        fail(installPrefix
             + QStringLiteral("The folder %1 is where Talvoro was built, not an installed Talvoro, so an update does "
                              "not replace it — installation refused.")
                   .arg(quoted(job->applicationFolder)));
        return;
    }
    // Created in the application folder's parent, on the same file system, so the later swap can
    // rename.
    const fs::path work = job->applicationFolder.parent_path() / (updateWorkPrefix + newUUID().toStdString());
    // The mode is set outright: the umask is process-wide and not ours.
    if (::mkdir(work.c_str(), 0700) != 0 || ::chmod(work.c_str(), 0700) != 0) {
        // errno is saved before rmdir, which could overwrite it. rmdir removes the folder if mkdir
        // made it but chmod failed.
        const int error = errno;
        ::rmdir(work.c_str());
        fail(installPrefix + QString::fromStdString(FileError("create folder", work, error).userMessage()));
        return;
    }
    job->workFolder = work;
    // From here on, the job's destructor removes the folder and releases the lock.
    job->workLock.emplace(work);
    job->archive = work / "update.zip";
    job->signature = work / "update.zip.minisig";
    // The small signature first: a release whose signature cannot be had
    // costs no archive download.
    downloadSignature(job);
}

void UpdateChecker::cancelInstall()
{
    // Only a running installation download can be cancelled; the result arrives in fetch's
    // callback as cancelled.
    if (state_.phase != Phase::installing || !download_) return;
    download_->cancel();
}

void UpdateChecker::fetch(const std::shared_ptr<Install>& job, const QUrl& url, const fs::path& file,
                          const DownloadLimits& limits, std::function<void()> next)
{
    const QString name = url.fileName();
    download_ = BoundedDownload::start(
        *network_, request(url), name, limits, file,
        [this, job, name, next = std::move(next)](BoundedDownload::Result result) {
            // Cleared first, so cancelInstall ignores a download that has already finished.
            download_.clear();
            if (result.cancelled) {
                // The job's work folder goes with the job; the release stays
                // on offer.
                setState(Phase::available, pendingVersion_.value_or(QString()));
                return;
            }
            if (result.error) return fail(installPrefix + *result.error);
            if (result.httpStatus != 200)
                return fail(installPrefix + QStringLiteral("The download of %1 answered HTTP %2 instead of 200.")
                                                .arg(name, QString::number(result.httpStatus.value_or(0))));
            // Chains signature, then archive, then finishInstall, each running only after a 200
            // answer.
            next();
        },
        this);
}

void UpdateChecker::downloadSignature(std::shared_ptr<Install> job)
{
    fetch(job, job->signatureURL, job->signature, settings_.limits.signature, [this, job] { downloadArchive(job); });
}

void UpdateChecker::downloadArchive(std::shared_ptr<Install> job)
{
    fetch(job, job->archiveURL, job->archive, job->archiveLimits, [this, job] { finishInstall(job); });
}

void UpdateChecker::finishInstall(std::shared_ptr<Install> job)
{
    try {
        // 1. The signature, before a single byte of the archive is unpacked.
        try {
            // The read is capped at the signature's download limit; a missing result counts as no
            // signature.
            const auto signature = readWholeFile(job->signature, size_t(settings_.limits.signature.maxBytes));
            if (!signature) throw minisign::MinisignError("no signature");
            minisign::verifyFile(job->archive, *signature,
                                 minisign::parsePublicKey(settings_.publicKey.toStdString()));
        } catch (const minisign::MinisignError&) {
            // Every minisign refusal is shown as the same sentence; the specific reason is not
            // shown.
            throw InstallFailure{notSigned()};
        }

        // 2. Unpack, and find exactly one application folder at the top.
        const fs::path unpacked = job->workFolder / "unpacked";
        // The mode is set outright, as for the work folder, regardless of the umask.
        if (::mkdir(unpacked.c_str(), 0700) != 0 || ::chmod(unpacked.c_str(), 0700) != 0)
            throw InstallFailure{QString::fromStdString(FileError("create folder", unpacked, errno).userMessage())};
        try {
            extractArchiveSafely(job->archive, unpacked, settings_.limits.unpack);
        } catch (const ArchiveError& error) {
            throw InstallFailure{QStringLiteral("The downloaded archive cannot be unpacked: %1.")
                                     .arg(QString::fromStdString(error.what()))};
        }
        std::vector<fs::path> top;
        std::error_code listError;
        for (const auto& entry : fs::directory_iterator(unpacked, listError)) top.push_back(entry.path());
        if (listError) throw InstallFailure{QString::fromStdString(listError.message())};
        // Exactly one top-level entry is required, and it must be a real folder, not a link to
        // one.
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
        // An install without a recorded version is refused rather than skipping the version check.
        if (!job->version) throw InstallFailure{QStringLiteral("No expected version recorded for this update.")};
        if (!manifest->version || QString::fromStdString(*manifest->version) != *job->version)
            throw InstallFailure{QStringLiteral("The downloaded app reports version %1 but the release advertised %2 "
                                                "— installation refused.")
                                     .arg(manifest->version ? QString::fromStdString(*manifest->version)
                                                            : QStringLiteral("unknown"),
                                          *job->version)};
        // The new folder must hold an executable program named talvoro, the same path the relaunch
        // starts.
        if (!isExecutableFile(newFolder / "talvoro"))
            throw InstallFailure{QStringLiteral("The downloaded app has no talvoro program — installation refused.")};

        // 4. Swap: the new folder takes the old one's place; when that fails
        // the old one stays (or is put back) where it was.
        const fs::path aside =
            job->applicationFolder.parent_path() / (previousFolderPrefix + newUUID().toStdString());
        fs::path old;
        try {
            old = swapFolders(job->applicationFolder, newFolder, aside);
        } catch (const Error& error) {
            throw InstallFailure{QString::fromStdString(error.userMessage())};
        }
        std::error_code ignored;
        // The path swapFolders returns is removed; failures to remove it are ignored.
        fs::remove_all(old, ignored);
    } catch (const InstallFailure& failure) {
        fail(installPrefix + failure.message);
        return;
    }
    // Reached only when every step succeeded; the application folder's path now holds the new
    // version.
    settings_.relaunch(job->applicationFolder / "talvoro");
}

} // namespace talvoro
