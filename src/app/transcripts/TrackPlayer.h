#pragma once
// One track of the selected recording on Qt Multimedia. Whether the file is
// readable and how long it lasts are decided by the media layer, which
// decodes like the rest of the program; the player's own duration is not
// trusted (a VBR MP3 without a Xing header reports an estimate).
#include <QAudioOutput>
#include <QElapsedTimer>
#include <QMediaPlayer>
#include <QObject>

#include <filesystem>
#include <memory>
#include <optional>

namespace talvoro {

class TrackPlayer : public QObject {
    Q_OBJECT
public:
    // Nothing when the media layer cannot read the file. A duration measured
    // earlier may be passed to skip measuring it again.
    static std::unique_ptr<TrackPlayer> open(const std::filesystem::path& path,
                                             std::optional<double> knownDuration = std::nullopt);

    double duration() const { return duration_; }
    // Seconds; a position asked for before the file is loaded counts.
    double currentTime() const;
    void setCurrentTime(double seconds);
    void play();
    void pause();
    void stop();
    // Stops the player for a position beyond its end; it reports its end as
    // its position (a stopped player would report 0) until moved or played.
    void stopAtEnd();
    bool isPlaying() const;

    // Stops the player and destroys it a little later. Qt's PulseAudio sink
    // may still receive a stream callback just after it stops; destroying it
    // at once lets that callback reach a deleted object. One retired just
    // before the application ends is destroyed as the application ends, after
    // the same wait: left alive, its playback threads would run on into the
    // process's exit.
    static void retire(std::unique_ptr<TrackPlayer> player);

private:
    TrackPlayer(const std::filesystem::path& path, double duration);
    void applyPendingPosition();
    static void destroyRetired();

    QAudioOutput output_; // outlives the player that renders into it
    QMediaPlayer player_;
    double duration_ = 0.0;
    std::optional<qint64> pendingPosition_; // milliseconds, until loaded
    bool standsAtEnd_ = false;
    QElapsedTimer retiredFor_;
};

} // namespace talvoro
