#pragma once
// The self-updater: asks the release feed for the latest release, offers it
// when it is newer than the running application, and on request downloads
// its zip archive and detached signature, verifies the signature against the
// release key fixed at build time before anything is unpacked, checks the
// unpacked application, swaps it in for the application folder (rolling back
// when that fails) and relaunches once this process has ended. Runs only
// when the Updates tab asks; stores nothing. Main thread only.
#include "app/updater/BoundedDownload.h"
#include "app/updater/SafeArchive.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSslCertificate>
#include <QString>
#include <QUrl>

#include <filesystem>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QNetworkRequest;

namespace talvoro {

class UpdateChecker : public QObject {
    Q_OBJECT
public:
    enum class Phase { idle, checking, upToDate, available, installing, failed };
    struct State {
        Phase phase = Phase::idle;
        QString text; // the version while available, the whole message when failed
        friend bool operator==(const State&, const State&) = default;
    };

    struct Settings {
        QUrl feedURL;                                // the latest-release endpoint
        QByteArray publicKey;                        // minisign public key (the base64 line)
        std::filesystem::path applicationFolder;     // the folder that is replaced
        QList<QSslCertificate> extraCertificates;    // trusted besides the system's (tests)
        // Starts the new program once this process has ended and asks this
        // one to quit.
        std::function<void(const std::filesystem::path& program)> relaunch;

        // What a server may send and how long it may take; tests make these
        // small. The archive's own cap is the size the feed gives for it,
        // when it gives one, and never more than `archive.maxBytes`.
        struct Limits {
            // Sizes in units of 1000, as the messages show them.
            DownloadLimits feed{1'000'000, 1'000, std::chrono::seconds(30), std::chrono::minutes(2)};
            DownloadLimits signature{8'000, 100, std::chrono::seconds(30), std::chrono::minutes(2)};
            DownloadLimits archive{500'000'000, 32'000, std::chrono::seconds(30), std::chrono::minutes(30)};
            ArchiveLimits unpack;
        } limits;

        // The build's feed and key, the running application's folder, the
        // relaunch through /bin/sh.
        static Settings fromBuild();
    };

    explicit UpdateChecker(QObject* parent = nullptr);
    UpdateChecker(Settings settings, QObject* parent = nullptr);
    ~UpdateChecker() override;

    const State& state() const { return state_; }
    // The version in the application folder's talvoro-app.json, "0" without.
    QString currentVersion() const;
    // Whether this build names a release feed and a key to check against.
    bool hasReleaseFeed() const;
    // "host/owner/repo" of the feed, as the Updates tab names it.
    QString feedLocation() const;
    const std::optional<QUrl>& pendingDownloadURL() const { return pendingDownloadURL_; }
    const std::optional<QString>& pendingVersion() const { return pendingVersion_; }

    // The arguments of /bin/sh that wait (up to 30 s) for the process `pid`
    // to end (a zombie has ended: only its parent has not looked yet) and
    // then start `program`.
    static QStringList relaunchArguments(const std::filesystem::path& program, qint64 pid);

    // Starts a check unless a check or an installation runs.
    void check();
    // Starts an installation of the pending release unless one runs.
    void installAndRelaunch();
    // Stops an installation while it downloads; nothing of it stays on disk
    // and the release is offered again.
    void cancelInstall();

signals:
    void stateChanged();

private:
    struct Install;
    void setState(Phase phase, QString text = {});
    QNetworkRequest request(const QUrl& url) const;
    void checkFinished(BoundedDownload::Result result);
    void fail(const QString& message);
    void downloadSignature(std::shared_ptr<Install> job);
    void downloadArchive(std::shared_ptr<Install> job);
    void finishInstall(std::shared_ptr<Install> job);
    // Downloads `url` to `file`; `next` runs on success, every failure or a
    // cancel ends the installation.
    void fetch(const std::shared_ptr<Install>& job, const QUrl& url, const std::filesystem::path& file,
               const DownloadLimits& limits, std::function<void()> next);

    Settings settings_;
    QNetworkAccessManager* network_;
    State state_;
    std::optional<QUrl> pendingDownloadURL_;
    std::optional<QUrl> pendingSignatureURL_;
    std::optional<qint64> pendingArchiveSize_;
    std::optional<QString> pendingVersion_;
    QPointer<BoundedDownload> download_; // the one running, for a cancel
};

} // namespace talvoro
