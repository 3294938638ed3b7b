#pragma once
// One HTTPS download that a hostile or broken server cannot drag out or
// blow up: a size cap (checked against the announced length before the body
// and against every chunk after), a minimum speed over a sliding window, an
// overall deadline, redirects followed here (at most `maxRedirects`, only
// to https), and a cancel. The body goes to memory or to a new file that is
// removed again on every failure. Main thread only.
#include <QByteArray>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

namespace talvoro {

struct DownloadLimits {
    qint64 maxBytes = 0;
    // Aborts when fewer than `lowSpeedBytes` arrive in any `lowSpeedWindow`.
    qint64 lowSpeedBytes = 0;
    std::chrono::milliseconds lowSpeedWindow{30000};
    std::chrono::milliseconds deadline{600000};
};

class BoundedDownload : public QObject {
    Q_OBJECT
public:
    struct Result {
        bool cancelled = false;
        std::optional<QString> error;   // why it failed, for the user
        std::optional<int> httpStatus;  // of the last answer, when one came
        QByteArray body;                // when kept in memory
    };
    using Done = std::function<void(Result)>;

    // Starts the download. `name` names it in messages ("Talvoro.zip");
    // without `file` the body is kept in memory. `done` is called exactly
    // once, after which the object deletes itself.
    static BoundedDownload* start(QNetworkAccessManager& network, const QNetworkRequest& request, QString name,
                                  DownloadLimits limits, std::optional<std::filesystem::path> file, Done done,
                                  QObject* parent);

    // Ends the download at once with `cancelled` set.
    void cancel();

    // Redirects followed before the download is refused.
    static constexpr int maxRedirects = 10;

private:
    BoundedDownload(QString name, DownloadLimits limits, Done done, QObject* parent);
    void send(const QUrl& url);
    void onReadyRead();
    void onFinished();
    bool followRedirect();
    void onMetaData();
    void onTick();
    bool take(const QByteArray& chunk);
    void fail(QString message);
    void finish(Result result);

    QString name_;
    DownloadLimits limits_;
    Done done_;
    QNetworkAccessManager* network_ = nullptr;
    QNetworkRequest request_; // every hop is this request with its own URL
    int redirects_ = 0;
    QNetworkReply* reply_ = nullptr;
    QTimer* ticker_ = nullptr;
    QTimer* deadline_ = nullptr;
    std::optional<std::filesystem::path> file_;
    int fd_ = -1;
    QByteArray body_;
    qint64 received_ = 0;
    qint64 receivedAtLastTick_ = 0;
    bool ended_ = false;
};

// "3 seconds", "1 second", "10 minutes": how long a limit is, in words.
QString durationText(std::chrono::milliseconds duration);

} // namespace talvoro
