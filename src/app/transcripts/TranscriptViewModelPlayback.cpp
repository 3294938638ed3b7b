// Playback of the selected recording: one player per readable track, all
// started from the same position, and a 0.25 s ticker that publishes the
// position while any track plays.
#include "app/transcripts/TranscriptViewModel.h"

#include "app/common/RecordingPaths.h"
#include "app/transcripts/TrackPlayer.h"

#include <QTimer>

#include <algorithm>

namespace talvoro {

// Opens players only when none exist. It tries one player per resolvable track, imported first,
// then mic, then system, and passes a duration already measured in trackDurations_ under the file
// name. Tracks that fail to open are skipped. The duration is the longest track's: mic 60.0 and
// system 61.5 give 61.5. It returns false when nothing opened, and the duration is then 0.
bool TranscriptViewModel::preparePlayersIfNeeded()
{
    if (!players_.empty()) return true;
    auto selected = selectedRecording();
    if (!selected) return false;
    const auto& manifest = selected->manifest;
    std::vector<std::unique_ptr<TrackPlayer>> opened;
    for (const auto* name : {&manifest.importedFileName, &manifest.micFileName, &manifest.systemFileName}) {
        auto path = RecordingPaths::file(*name);
        if (!path) continue;
        std::optional<double> known;
        auto measured = trackDurations_.constFind(QString::fromStdString(**name));
        if (measured != trackDurations_.constEnd()) known = *measured;
        if (auto player = TrackPlayer::open(*path, known)) opened.push_back(std::move(player));
    }
    players_ = std::move(opened);
    double longest = 0.0;
    for (const auto& player : players_) longest = std::max(longest, player->duration());
    setPlaybackDuration(longest);
    return !players_.empty();
}

void TranscriptViewModel::startPlayback(double at)
{
    if (!preparePlayersIfNeeded()) {
        setErrorMessage(QStringLiteral("No audio available for this recording."));
        return;
    }
    // At (or within a quarter second of) the end, playback starts over.
    const double limit = std::max(0.0, playbackDuration_ - 0.25);
    // With a duration of 61.5, the limit is 61.25, so a start at 61.3 plays from 0.
    const double start = at >= limit ? 0.0 : at;
    for (auto& player : players_) {
        // A track that ends before the start is stopped rather than positioned past its end.
        if (player->duration() > start) {
            player->setCurrentTime(start);
            player->play();
        } else {
            player->stop();
        }
    }
    setPlaybackTime(start);
    setIsPlaying(true);
    startPlaybackTicker();
}

void TranscriptViewModel::startPlaybackTicker()
{
    // The old timer is deleted first, so only one ticker ever runs. Deleting a null pointer is
    // harmless.
    delete playbackTicker_;
    auto* timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(250);
    connect(timer, &QTimer::timeout, this, &TranscriptViewModel::pollPlayback);
    timer->start();
    playbackTicker_ = timer;
}

void TranscriptViewModel::pollPlayback()
{
    double position = 0.0;
    bool anyPlaying = false;
    for (const auto& player : players_) {
        // The published position is the furthest of all tracks. Once no track plays, which is also
        // how a natural end is noticed, playback is marked stopped and the ticker is removed.
        position = std::max(position, player->currentTime());
        anyPlaying = anyPlaying || player->isPlaying();
    }
    setPlaybackTime(position);
    if (!anyPlaying) {
        setIsPlaying(false);
        delete playbackTicker_;
        playbackTicker_ = nullptr;
    }
}

void TranscriptViewModel::pausePlayback()
{
    for (auto& player : players_) player->pause();
    setIsPlaying(false);
    delete playbackTicker_;
    playbackTicker_ = nullptr;
}

void TranscriptViewModel::togglePlayback()
{
    if (isPlaying_)
        pausePlayback();
    else
        startPlayback(playbackTime_);
}

// The time is published even when no players exist. A track shorter than the target is stopped at
// its end, and a track that had already ended resumes if playback is running.
void TranscriptViewModel::seek(double to)
{
    setPlaybackTime(to);
    for (auto& player : players_) {
        if (player->duration() > to) {
            player->setCurrentTime(to);
            if (isPlaying_ && !player->isPlaying()) player->play();
        } else {
            player->stopAtEnd();
        }
    }
}

void TranscriptViewModel::stopPlayback()
{
    delete playbackTicker_;
    playbackTicker_ = nullptr;
    // Players are handed to TrackPlayer::retire rather than destroyed here. Clearing the list
    // makes the next start reopen them through preparePlayersIfNeeded.
    for (auto& player : players_) TrackPlayer::retire(std::move(player));
    players_.clear();
    setIsPlaying(false);
    setPlaybackTime(0.0);
    setPlaybackDuration(0.0);
}

std::optional<int> TranscriptViewModel::currentSegmentID() const
{
    // Nothing is current while paused at 0 or before it.
    if (!isPlaying_ && playbackTime_ <= 0) return std::nullopt;
    // Returns the highest index whose start is at or before the time. With starts 0, 4.2 and 9.0
    // at time 5, the result is 1.
    for (int i = static_cast<int>(segments_.size()) - 1; i >= 0; --i)
        if (segments_[static_cast<std::size_t>(i)].start <= playbackTime_) return i;
    return std::nullopt;
}

void TranscriptViewModel::setIsPlaying(bool playing)
{
    // Each setter emits its signal even when the value is unchanged.
    isPlaying_ = playing;
    emit isPlayingChanged();
}

void TranscriptViewModel::setPlaybackTime(double time)
{
    playbackTime_ = time;
    emit playbackTimeChanged();
}

void TranscriptViewModel::setPlaybackDuration(double duration)
{
    playbackDuration_ = duration;
    emit playbackDurationChanged();
}

} // namespace talvoro
