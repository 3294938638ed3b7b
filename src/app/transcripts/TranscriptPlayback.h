#pragma once
// Playback of the open recording: one player per readable track, all
// started from the same position, and a 0.25 s ticker that publishes the
// position while any track plays. Which tracks those are is asked of the
// owner when playback starts, so a change of selection needs only a stop.
// Main thread only.
#include <QObject>
#include <QString>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace talvoro {

class TrackPlayer;

class TranscriptPlayback : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isPlaying READ isPlaying NOTIFY isPlayingChanged)
    Q_PROPERTY(double playbackTime READ playbackTime NOTIFY playbackTimeChanged)
    Q_PROPERTY(double playbackDuration READ playbackDuration NOTIFY playbackDurationChanged)
public:
    // A track file that exists, with its length when it was measured already.
    struct Track {
        std::filesystem::path path;
        std::optional<double> knownDuration;
    };
    // The tracks of the recording to play; empty when none is open.
    using TrackSource = std::function<std::vector<Track>()>;

    explicit TranscriptPlayback(TrackSource tracks, QObject* parent = nullptr);
    ~TranscriptPlayback() override;

    bool isPlaying() const { return isPlaying_; }
    double playbackTime() const { return playbackTime_; }
    double playbackDuration() const { return playbackDuration_; }
    // Plays every readable track from the position (from 0 when within the
    // last quarter second of the longest track).
    void startPlayback(double at);
    void pausePlayback();
    void togglePlayback();
    void seek(double to);
    // Closes the players and resets position and duration to 0.
    void stopPlayback();

signals:
    void isPlayingChanged();
    void playbackTimeChanged();
    void playbackDurationChanged();
    // Nothing could be played; the text is for the message line.
    void failed(const QString& message);

private:
    bool preparePlayersIfNeeded();
    void startTicker();
    void stopTicker();
    void poll();
    void setIsPlaying(bool playing);
    void setPlaybackTime(double time);
    void setPlaybackDuration(double duration);

    TrackSource tracks_;
    bool isPlaying_ = false;
    double playbackTime_ = 0.0;
    double playbackDuration_ = 0.0;
    std::vector<std::unique_ptr<TrackPlayer>> players_;
    QObject* ticker_ = nullptr; // the 0.25 s timer while it runs
};

} // namespace talvoro
