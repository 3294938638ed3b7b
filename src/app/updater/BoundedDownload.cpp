/*
 * Runs one capped download through Qt's network manager. start opens the optional target file,
 * sends the first request and arms the stall ticker and the deadline. Each reply's signals then
 * feed headers, chunks and the finish through followRedirect and take, and a redirect replaces the
 * reply by a fresh one via send. Every exit (success, limit, write error, cancel or timer) goes
 * through finish, which runs once thanks to ended_. finish releases the reply, descriptor and
 * timers, removes the file on failure, and hands the Result to done before the object deletes
 * itself.
 */
#include "app/updater/BoundedDownload.h"

#include "core/ByteCountText.h"
#include "app/common/CountText.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace talvoro {
namespace {

// Qt's own buffer ahead of our reads: small, so a fast server cannot fill
// memory between two readyRead signals.
constexpr qint64 readBufferBytes = 256 * 1024;

QString sizeText(qint64 bytes) { return QString::fromStdString(fileSizeText(bytes)); }

} // namespace

QString durationText(std::chrono::milliseconds duration)
{
    const auto ms = duration.count();
    // Examples: 120000 ms gives "2 minutes"; 60000 ms stays "60 seconds" because minutes are used
    // only from two up; 90000 ms gives "90 seconds"; 1500 ms gives "1.5 seconds".
    if (ms >= 120000 && ms % 60000 == 0) return countText(ms / 60000, QStringLiteral("minute"), QStringLiteral("minutes"));
    if (ms % 1000 == 0) return countText(ms / 1000, QStringLiteral("second"), QStringLiteral("seconds"));
    return QStringLiteral("%1 seconds").arg(QString::number(double(ms) / 1000.0));
}

BoundedDownload::BoundedDownload(QString name, DownloadLimits limits, Done done, QObject* parent)
    : QObject(parent), name_(std::move(name)), limits_(limits), done_(std::move(done))
{
}

BoundedDownload* BoundedDownload::start(QNetworkAccessManager& network, const QNetworkRequest& request, QString name,
                                        DownloadLimits limits, std::optional<std::filesystem::path> file, Done done,
                                        QObject* parent)
{
    // The object exists even when the file cannot be opened, so the caller always gets a pointer
    // and done is still delivered.
    auto* download = new BoundedDownload(std::move(name), limits, std::move(done), parent);
    if (file) {
        // An explicit mode: the process umask is not ours to rely on.
        download->fd_ = ::open(file->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        // O_EXCL refuses a path that already exists, so nothing already there is written into.
        // fchmod sets 0600 outright, because the mode given to open is reduced by the umask.
        if (download->fd_ < 0 || ::fchmod(download->fd_, 0600) != 0) {
            const QString reason = QString::fromLocal8Bit(std::strerror(errno));
            // Only a file this call created is removed; when open itself failed, the path is left
            // alone.
            if (download->fd_ >= 0) {
                ::close(download->fd_);
                download->fd_ = -1;
                ::unlink(file->c_str());
            }
            // The failure is queued for the next event-loop turn, so done never runs before start
            // has returned the pointer.
            QTimer::singleShot(0, download, [download, file, reason] {
                download->fail(QStringLiteral("Cannot write %1: %2")
                                               .arg(QString::fromStdString(file->string()), reason));
            });
            return download;
        }
        // file_ is set only after a successful open, so finish only ever unlinks a file this
        // object created.
        download->file_ = std::move(file);
    }
    // Redirects are followed here, hop by hop: Qt's own following ends some
    // chains (a loop, two hops on one host) with a bogus status and no error.
    download->network_ = &network;
    download->request_ = request;
    download->request_.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    download->send(request.url());
    download->ticker_ = new QTimer(download);
    // Each tick onTick compares the bytes received since the previous tick with lowSpeedBytes.
    download->ticker_->setInterval(limits.lowSpeedWindow);
    connect(download->ticker_, &QTimer::timeout, download, &BoundedDownload::onTick);
    download->ticker_->start();
    download->deadline_ = new QTimer(download);
    download->deadline_->setSingleShot(true);
    connect(download->deadline_, &QTimer::timeout, download, [download] {
        download->fail(QStringLiteral("The download of %1 did not finish within %2 — it was stopped.")
                                       .arg(download->name_, durationText(download->limits_.deadline)));
    });
    // The deadline counts from here across every redirect hop, not per hop.
    download->deadline_->start(limits.deadline);
    return download;
}

void BoundedDownload::cancel()
{
    // Once the download has ended, cancel does nothing, so done is never called twice.
    if (!ended_) {
        Result result;
        result.cancelled = true;
        finish(std::move(result));
    }
}

void BoundedDownload::send(const QUrl& url)
{
    // Each hop is a copy of request_, keeping its headers and the manual redirect policy, with
    // only the URL changed.
    QNetworkRequest hop(request_);
    hop.setUrl(url);
    reply_ = network_->get(hop);
    reply_->setReadBufferSize(readBufferBytes);
    connect(reply_, &QNetworkReply::readyRead, this, &BoundedDownload::onReadyRead);
    connect(reply_, &QNetworkReply::finished, this, &BoundedDownload::onFinished);
    connect(reply_, &QNetworkReply::metaDataChanged, this, &BoundedDownload::onMetaData);
}

// When the answer is a redirect, leaves it (its body is never read) for the
// next hop, or fails; false for any other answer.
bool BoundedDownload::followRedirect()
{
    const int status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray location = reply_->rawHeader("Location");
    // A redirect status without a Location is taken as the final answer, like any other status.
    if ((status != 301 && status != 302 && status != 303 && status != 307 && status != 308) || location.isEmpty())
        return false;
    const QUrl target = reply_->url().resolved(QUrl::fromEncoded(location));
    if (target.scheme() != QStringLiteral("https")) {
        fail(QStringLiteral("The download of %1 was redirected to %2, which is not HTTPS — the redirect "
                                        "was refused.")
                             .arg(name_, target.toString(QUrl::RemoveUserInfo)));
        return true;
    }
    // The count covers the whole download: with maxRedirects at 10, the eleventh redirect fails.
    if (++redirects_ > maxRedirects) {
        fail(QStringLiteral("The download of %1 was redirected too many times (more than %2) — refused.")
                 .arg(name_, QString::number(maxRedirects)));
        return true;
    }
    // Disconnecting before the abort keeps the dropped reply's finished and readyRead signals away
    // from this object.
    disconnect(reply_, nullptr, this, nullptr);
    reply_->abort();
    reply_->deleteLater();
    send(target);
    return true;
}

void BoundedDownload::onMetaData()
{
    // Runs whenever headers arrive. A final answer whose Content-Length is above maxBytes is
    // refused before any body is read; without a length, only take's per-chunk check applies.
    if (ended_ || followRedirect()) return;
    bool known = false;
    const qint64 announced = reply_->header(QNetworkRequest::ContentLengthHeader).toLongLong(&known);
    if (known && announced > limits_.maxBytes)
        fail(QStringLiteral("The download of %1 announces %2, more than the %3 allowed — refused.")
                             .arg(name_, sizeText(announced), sizeText(limits_.maxBytes)));
}

bool BoundedDownload::take(const QByteArray& chunk)
{
    if (chunk.isEmpty()) return true;
    // Example: maxBytes 1000, received_ 900, chunk 200: 1100 > 1000 fails, and no byte of the
    // chunk is kept or written.
    if (received_ + chunk.size() > limits_.maxBytes) {
        fail(QStringLiteral("The download of %1 is larger than the %2 allowed — refused.")
                             .arg(name_, sizeText(limits_.maxBytes)));
        return false;
    }
    received_ += chunk.size();
    if (fd_ < 0) {
        body_.append(chunk);
        return true;
    }
    const char* bytes = chunk.constData();
    qint64 left = chunk.size();
    while (left > 0) {
        const ssize_t n = ::write(fd_, bytes, size_t(left));
        // An interrupted write is retried with the same bytes.
        if (n < 0 && errno == EINTR) continue;
        // A zero-byte write sets no errno, so it is reported as ENOSPC.
        if (n <= 0) {
            fail(QStringLiteral("Cannot write %1: %2")
                                 .arg(QString::fromStdString(file_->string()),
                                      QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC))));
            return false;
        }
        bytes += n;
        left -= n;
    }
    return true;
}

void BoundedDownload::onReadyRead()
{
    // A redirect reply's body is never taken: followRedirect replaces that reply first.
    if (!ended_ && !followRedirect()) take(reply_->readAll());
}

void BoundedDownload::onTick()
{
    if (ended_) return;
    // Example: lowSpeedBytes 10000 and only 4000 new bytes since the last tick: the download fails
    // as stalled.
    if (received_ - receivedAtLastTick_ < limits_.lowSpeedBytes) {
        fail(QStringLiteral("The download of %1 stalled: less than %2 arrived in %3 — it was stopped.")
                             .arg(name_, sizeText(limits_.lowSpeedBytes), durationText(limits_.lowSpeedWindow)));
        return;
    }
    receivedAtLastTick_ = received_;
}

void BoundedDownload::onFinished()
{
    if (ended_ || followRedirect()) return;
    // The remaining buffered bytes still count against the cap; when take fails, the download has
    // already ended.
    if (!take(reply_->readAll())) return;
    Result result;
    const QVariant status = reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // No status means no HTTP answer came, for example a refused connection.
    if (status.isValid()) result.httpStatus = status.toInt();
    // fsync makes a write error that shows only on flush into a failure before success is
    // reported.
    if (fd_ >= 0 && ::fsync(fd_) != 0) {
        result.error = QStringLiteral("Cannot write %1: %2")
                           .arg(QString::fromStdString(file_->string()), QString::fromLocal8Bit(std::strerror(errno)));
    } else if (reply_->error() != QNetworkReply::NoError && !(status.isValid() && status.toInt() != 200)) {
        // Without an answer of its own the network's reason is all there is;
        // with one, the caller words the status.
        result.error = reply_->errorString();
    }
    finish(std::move(result));
}

void BoundedDownload::fail(QString message)
{
    Result result;
    result.error = std::move(message);
    finish(std::move(result));
}

void BoundedDownload::finish(Result result)
{
    if (ended_) return;
    ended_ = true;
    // Stopping both timers keeps a tick or the deadline from firing after the end.
    if (ticker_) ticker_->stop();
    if (deadline_) deadline_->stop();
    if (reply_) {
        disconnect(reply_, nullptr, this, nullptr);
        if (reply_->isRunning()) reply_->abort();
        reply_->deleteLater();
        reply_ = nullptr;
    }
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    // A refused or unfinished body never stays on disk.
    const bool failed = result.cancelled || result.error || result.httpStatus.value_or(200) != 200;
    if (file_ && failed) ::unlink(file_->c_str());
    result.body = std::move(body_);
    // done_ is moved out first so it can run only once. deleteLater only queues the deletion, so
    // the object is still valid while done runs.
    Done done = std::move(done_);
    deleteLater();
    done(std::move(result));
}

} // namespace talvoro
