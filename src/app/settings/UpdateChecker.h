#pragma once
// The self-updater: asks the release feed for the latest release, offers it
// when it is newer than the running application, and on request downloads
// its zip archive and detached signature, verifies the signature against the
// release key fixed at build time before anything is unpacked, checks the
// unpacked application, swaps it in for the application folder (rolling back
// when that fails) and relaunches once this process has ended. Runs only
// when the Updates tab asks; stores nothing. Main thread only.
#include <QList>
#include <QObject>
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
    // "host/owner/repo" of the feed, as the Updates tab names it.
    QString feedLocation() const;
    const std::optional<QUrl>& pendingDownloadURL() const { return pendingDownloadURL_; }
    const std::optional<QString>& pendingVersion() const { return pendingVersion_; }

    // The arguments of /bin/sh that wait (up to 30 s) for the process `pid`
    // to end and then start `program`.
    static QStringList relaunchArguments(const std::filesystem::path& program, qint64 pid);

    // Starts a check unless a check or an installation runs.
    void check();
    // Starts an installation of the pending release unless one runs.
    void installAndRelaunch();

signals:
    void stateChanged();

private:
    struct Install;
    void setState(Phase phase, QString text = {});
    QNetworkRequest request(const QUrl& url) const;
    void checkFinished(QNetworkReply* reply);
    void fail(const QString& message);
    void downloadArchive(std::shared_ptr<Install> job);
    void downloadSignature(std::shared_ptr<Install> job);
    void finishInstall(std::shared_ptr<Install> job);
    void fetch(const QUrl& url, const std::filesystem::path& file, std::function<void(std::optional<QString>)> done);

    Settings settings_;
    QNetworkAccessManager* network_;
    State state_;
    std::optional<QUrl> pendingDownloadURL_;
    std::optional<QUrl> pendingSignatureURL_;
    std::optional<QString> pendingVersion_;
};

} // namespace talvoro
