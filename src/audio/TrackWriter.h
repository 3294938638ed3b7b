#pragma once
// Writes one capture's audio into its track file on the capture's event
// thread: places every fragment on the recording's time line (TrackClock)
// and ends the track where the time line ends, fills what the server lost
// with silence, drops audio while paused, meters every kept fragment, and
// rides out write failures: what cannot be written is owed as silence and
// the file catches up once writing works again.
//
// Threads: append/appendHole/interrupt run on the event thread; the
// controlling thread calls open*/close/report only while no stream feeds
// the writer (before the stream exists or after it is gone); setPaused and
// isPaused are safe from any thread.
#include "audio/CaptureReport.h"
#include "audio/TrackClock.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace talvoro {

namespace media {
class WavWriter;
}

class TrackWriter {
public:
    using LevelHandler = std::function<void(float)>;

    // When the file trails the time line by more than this beyond its usual
    // offset, the server dropped audio (it buffers a few seconds for a
    // stalled reader, then discards the newest data; the loss therefore sits
    // right before the first fragment after the backlog). Latency estimates
    // jitter by a few milliseconds and, on a loaded machine, run late by up
    // to a tenth of a second for a while; clock drift of even 100 ppm needs
    // many minutes to move the offset this far and is absorbed on the way.
    static constexpr double dropThresholdSeconds = 0.25;

    TrackWriter(std::filesystem::path path, std::shared_ptr<const TrackClock> clock, LevelHandler levelHandler);
    ~TrackWriter();
    TrackWriter(const TrackWriter&) = delete;
    TrackWriter& operator=(const TrackWriter&) = delete;

    // Creates the file now; throws media::MediaError when that fails.
    void openNow(int sampleRate, int channels);
    // Creates the file with the first fragment kept; a failure is remembered
    // (fileCreationFailed), levels keep flowing.
    void openLazily(int sampleRate, int channels);

    void setPaused(bool paused);
    bool isPaused() const;

    // caughtUp: no backlog behind this fragment. Only then is capturedAt
    // trusted to detect lost audio; while a backlog drains the estimate lags.
    // anchored: capturedAt rests on the server's report of audio that had
    // really flowed; estimates that do not are used to place a start only
    // when no better ones came for a long while.
    void append(const float* frames, std::size_t frameCount, TrackClock::Clock::time_point capturedAt,
                bool caughtUp = true, bool anchored = true);
    void appendHole(std::size_t frameCount);
    void interrupt(const std::string& reason);
    // The capture reconnected after losing its source or the server.
    void countReconnection();
    // Event thread: audio has gone missing (a loss was detected, or the
    // stream was moved to another source); the next fragments are placed
    // anew by their time-line estimates, the gap filled and reported.
    void realign();
    // Event thread (or loop lock held): a fresh stream replaces the one that
    // fed the writer so far. Its first fragments are placed as at a start;
    // the stretch between the streams is filled and reported as lost.
    void beginNewStream();

    // Since when writing has failed without a successful write after it.
    // Any thread.
    std::optional<TrackClock::Clock::time_point> writeFailingSince() const;

    // Finalises the file (its header is valid all along).
    void close();
    bool fileCreationFailed() const;
    CaptureReport report() const;
    std::int64_t framesWritten() const;
    // Controlling thread, before the stream goes: waits (at most timeout)
    // until the audio captured up to the time line's end (while it has none,
    // up to now) has arrived, so a stop keeps the last moments and both
    // tracks end at the same point of the time line.
    void waitForLastAudio(std::chrono::milliseconds timeout) const;

private:
    // Creates the file in the format already set; throws media::MediaError.
    void createFile();
    // Event thread: creates the file on the first kept fragment.
    bool ensureFile();
    // Frames onto the time line and into the file; while writing fails they
    // are owed to the file as silence (the span is reported as unwritten).
    void writeFrames(const float* frames, std::size_t frameCount);
    bool tryWrite(const float* frames, std::size_t frameCount);
    // How many of frameCount frames placed next lie before the time line's
    // end (all while it has none).
    std::size_t framesBeforeEnd(std::size_t frameCount) const;
    void oweFrames(std::size_t frameCount);
    void writeSilence(std::int64_t frameCount);
    void flushPending();
    void detectLoss(double gap, bool caughtUp);

    std::filesystem::path path_;
    std::shared_ptr<const TrackClock> clock_;
    LevelHandler levelHandler_;
    int sampleRate_ = 0;
    int channels_ = 0;

    mutable std::mutex pauseMutex_;
    bool paused_ = false;
    bool resync_ = true; // place the next fragments anew (start, resume)

    std::unique_ptr<media::WavWriter> file_;
    std::vector<float> silence_;
    std::atomic<std::int64_t> framesPlaced_{0}; // frames on the time line, written or not
    double gapBaseline_ = 0.0;      // seconds the file normally trails the clock estimate
    std::deque<double> recentGaps_;
    // Why fragments are held and placed anew: none (a start or resume),
    // loss (only fill forward; never cut written audio), newStream.
    enum class Settle { none, loss, newStream };
    bool settling_ = false;         // holding the first fragments after a start or resume
    Settle settlingFor_ = Settle::none;
    Settle settleNext_ = Settle::none; // set by realign/beginNewStream
    std::vector<float> pending_;
    // Fragments held at a start or resume to settle where the track begins.
    static constexpr int settleFragments = 12;
    // A fresh stream on an output nobody recorded: the server's first
    // latency figures for it are off while the output changes its buffering,
    // so hold longer and trust the last estimates.
    static constexpr int newStreamSettleFragments = 50;
    // Held at most this many fragments waiting for anchored estimates.
    static constexpr int maximumHeldFragments = 100;
    struct StartEstimate {
        double start;  // where the first held frame belongs, by this fragment
        bool anchored;
    };
    std::vector<StartEstimate> startEstimates_; // one per held fragment
    std::vector<double> medianScratch_;
    int pendingFragments_ = 0;
    int anchoredFragments_ = 0;
    std::atomic<std::int64_t> pendingFrames_{0};
    std::atomic<double> arrivedUntil_{0.0}; // seconds on the time line

    // Event thread: frames the file is behind the time line after failed
    // writes, and when writing is tried next.
    std::int64_t owedFrames_ = 0;
    bool writeFailing_ = false;
    TrackClock::Clock::time_point nextWriteRetry_{};

    mutable std::mutex reportMutex_;
    CaptureReport report_;
    std::optional<TrackClock::Clock::time_point> failingSince_; // reportMutex_
};

} // namespace talvoro
