/*
 * Wraps a QMediaPlayer and its QAudioOutput for one audio file. The duration comes from the caller
 * or from RecordingFiles, never from the player. A seek asked for before the media is loaded, or
 * while the player sits at its end, is held in pendingPosition_ and reported by currentTime()
 * until it is applied, either when the status turns loaded or buffered, or by play(). stopAtEnd()
 * makes currentTime() report the duration until the next seek, play or stop. retire() hands a
 * stopped player to the application object and deletes it after kRetirement; destroyRetired(),
 * registered as a post routine, deletes any still waiting after sleeping out the rest of their
 * wait.
 */
#include "app/transcripts/TrackPlayer.h"

#include "app/common/RecordingFiles.h"

#include <QCoreApplication>
#include <QTimer>
#include <QUrl>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>

namespace talvoro {

namespace {

// How long a stopped player is kept before it is destroyed.
constexpr std::chrono::milliseconds kRetirement{1500};

// EndOfMedia counts as loaded here, so a caller that must not seek at the end checks for it
// separately, as setCurrentTime() does.
bool isLoaded(QMediaPlayer::MediaStatus status)
{
    return status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia
        || status == QMediaPlayer::BufferingMedia || status == QMediaPlayer::StalledMedia
        || status == QMediaPlayer::EndOfMedia;
}

} // namespace


// Gives null when the path is not a regular file (an error from the check counts as not) or when
// no duration was passed and measuring one fails.
std::unique_ptr<TrackPlayer> TrackPlayer::open(const std::filesystem::path& path, std::optional<double> knownDuration)
{
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return nullptr;
    auto duration = knownDuration ? knownDuration : RecordingFiles::fileDuration(path);
    if (!duration) return nullptr;
    return std::unique_ptr<TrackPlayer>(new TrackPlayer(path, *duration));
}

TrackPlayer::TrackPlayer(const std::filesystem::path& path, double duration) : duration_(duration)
{
    player_.setAudioOutput(&output_);
    player_.setSource(QUrl::fromLocalFile(QString::fromStdString(path.string())));
    // Only LoadedMedia and BufferedMedia apply the held seek here; a seek held at EndOfMedia waits
    // for play().
    connect(&player_, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
        if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia) applyPendingPosition();
    });
}

void TrackPlayer::applyPendingPosition()
{
    if (!pendingPosition_) return;
    player_.setPosition(*pendingPosition_);
    pendingPosition_.reset();
}

double TrackPlayer::currentTime() const
{
    if (standsAtEnd_)
        return duration_;
    // A held seek wins over the player's position, so a seek reads back at once; e.g. 95000 ms on
    // a 90 s track clamps to 90.
    const qint64 ms = pendingPosition_ ? *pendingPosition_ : player_.position();
    return std::clamp(ms / 1000.0, 0.0, duration_);
}

void TrackPlayer::setCurrentTime(double seconds)
{
    standsAtEnd_ = false;
    // Negative seconds become 0, and the rest rounds to whole milliseconds: 12.3456 s gives 12346
    // ms.
    const auto ms = static_cast<qint64>(std::llround(std::max(0.0, seconds) * 1000.0));
    // Clearing the held value keeps an older seek from being applied over this direct one later.
    if (isLoaded(player_.mediaStatus()) && player_.mediaStatus() != QMediaPlayer::EndOfMedia) {
        pendingPosition_.reset();
        player_.setPosition(ms);
    } else {
        // Applied once loaded, or by play() for a player at its end, which
        // would otherwise start again from 0.
        pendingPosition_ = ms;
    }
}

void TrackPlayer::play()
{
    standsAtEnd_ = false;
    player_.play();
    // The held seek is applied only after play(), so the player does not move back to the start
    // after the seek.
    if (isLoaded(player_.mediaStatus())) applyPendingPosition();
}

void TrackPlayer::pause() { player_.pause(); }

void TrackPlayer::stop()
{
    standsAtEnd_ = false;
    // With the held seek gone, currentTime() falls back to the player's own position.
    pendingPosition_.reset();
    player_.stop();
}

void TrackPlayer::stopAtEnd()
{
    stop();
    // Set after stop(), which clears it.
    standsAtEnd_ = true;
}

void TrackPlayer::retire(std::unique_ptr<TrackPlayer> player)
{
    // Without an application object there is nothing to parent the player to, and the unique_ptr
    // deletes it on return.
    auto* app = QCoreApplication::instance();
    if (!player || !app) return;
    player->stop();
    TrackPlayer* retired = player.release();
    retired->retiredFor_.start();
    retired->setParent(app);
    // The post routine is registered once per process, however many players are retired.
    static std::once_flag atExit;
    std::call_once(atExit, [] { qAddPostRoutine(&TrackPlayer::destroyRetired); });
    // Passing retired as the timer's context drops the timer if destroyRetired deletes the player
    // first.
    QTimer::singleShot(kRetirement, retired, [retired] { retired->deleteLater(); });
}

void TrackPlayer::destroyRetired()
{
    auto* app = QCoreApplication::instance();
    if (!app) return;
    for (auto* retired : app->findChildren<TrackPlayer*>(Qt::FindDirectChildrenOnly)) {
        const auto left = kRetirement - std::chrono::milliseconds(retired->retiredFor_.elapsed());
        // Sleeps out what is left of kRetirement: a player retired 400 ms ago waits 1100 ms more
        // before it is deleted.
        if (left.count() > 0) std::this_thread::sleep_for(left);
        delete retired;
    }
}

bool TrackPlayer::isPlaying() const { return player_.playbackState() == QMediaPlayer::PlayingState; }

} // namespace talvoro
