/*
 * Opens one TrackPlayer per readable track on the first start, takes the longest track as the
 * duration, and moves all players from one shared position. While playing, a 250 ms timer polls
 * the players and publishes the furthest position, and it stops itself once none plays.
 * stopPlayback retires the players, so the next start asks the track source again.
 */
#include "app/transcripts/TranscriptPlayback.h"

#include "app/transcripts/TrackPlayer.h"

#include <QTimer>

#include <algorithm>

namespace talvoro {

TranscriptPlayback::TranscriptPlayback(TrackSource tracks, QObject* parent)
    : QObject(parent), tracks_(std::move(tracks))
{
}

TranscriptPlayback::~TranscriptPlayback()
{
    stopTicker();
    for (auto& player : players_) TrackPlayer::retire(std::move(player));
}

bool TranscriptPlayback::preparePlayersIfNeeded()
{
    // Open players are reused, so a new track selection takes effect only after stopPlayback has
    // cleared them.
    if (!players_.empty()) return true;
    std::vector<std::unique_ptr<TrackPlayer>> opened;
    for (const auto& track : tracks_())
        if (auto player = TrackPlayer::open(track.path, track.knownDuration)) opened.push_back(std::move(player));
    players_ = std::move(opened);
    double longest = 0.0;
    for (const auto& player : players_) longest = std::max(longest, player->duration());
    setPlaybackDuration(longest);
    return !players_.empty();
}

void TranscriptPlayback::startPlayback(double at)
{
    if (!preparePlayersIfNeeded()) {
        emit failed(QStringLiteral("No audio available for this recording."));
        return;
    }
    // At (or within a quarter second of) the end, playback starts over.
    const double limit = std::max(0.0, playbackDuration_ - 0.25);
    // Example: with a longest track of 60 s the limit is 59.75, so a start at 59.8 plays from 0
    // and a start at 30 plays from 30.
    const double start = at >= limit ? 0.0 : at;
    for (auto& player : players_) {
        // Tracks shorter than the start position are stopped, so only the tracks that reach it
        // play.
        if (player->duration() > start) {
            player->setCurrentTime(start);
            player->play();
        } else {
            player->stop();
        }
    }
    setPlaybackTime(start);
    setIsPlaying(true);
    startTicker();
}

void TranscriptPlayback::startTicker()
{
    stopTicker();
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, &TranscriptPlayback::poll);
    timer->start();
    ticker_ = timer;
}

void TranscriptPlayback::stopTicker()
{
    // Deleting the timer also stops it, and deleting null does nothing, so this call is also the
    // reset before a new timer.
    delete ticker_;
    ticker_ = nullptr;
}

void TranscriptPlayback::poll()
{
    double position = 0.0;
    bool anyPlaying = false;
    for (const auto& player : players_) {
        // The furthest position wins, because tracks of different lengths end at different times.
        position = std::max(position, player->currentTime());
        anyPlaying = anyPlaying || player->isPlaying();
    }
    setPlaybackTime(position);
    // When every track has ended, playing turns false and the last polled position stays
    // published.
    if (!anyPlaying) {
        setIsPlaying(false);
        stopTicker();
    }
}

void TranscriptPlayback::pausePlayback()
{
    for (auto& player : players_) player->pause();
    setIsPlaying(false);
    stopTicker();
}

void TranscriptPlayback::togglePlayback()
{
    // Resumes from the published position, and startPlayback's end limit turns a resume at the end
    // into a restart.
    if (isPlaying_)
        pausePlayback();
    else
        startPlayback(playbackTime_);
}

void TranscriptPlayback::seek(double to)
{
    setPlaybackTime(to);
    for (auto& player : players_) {
        if (player->duration() > to) {
            player->setCurrentTime(to);
            // Players are restarted only while playback is on. When paused, a seek just moves
            // them.
            if (isPlaying_ && !player->isPlaying()) player->play();
        } else {
            // Tracks that end before the target are not given the position and are sent to
            // stopAtEnd instead.
            player->stopAtEnd();
        }
    }
}

void TranscriptPlayback::stopPlayback()
{
    stopTicker();
    for (auto& player : players_) TrackPlayer::retire(std::move(player));
    players_.clear();
    setIsPlaying(false);
    setPlaybackTime(0.0);
    setPlaybackDuration(0.0);
}

// Each setter emits its signal even when the value has not changed.
void TranscriptPlayback::setIsPlaying(bool playing)
{
    isPlaying_ = playing;
    emit isPlayingChanged();
}

void TranscriptPlayback::setPlaybackTime(double time)
{
    playbackTime_ = time;
    emit playbackTimeChanged();
}

void TranscriptPlayback::setPlaybackDuration(double duration)
{
    playbackDuration_ = duration;
    emit playbackDurationChanged();
}

} // namespace talvoro
