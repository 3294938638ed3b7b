#pragma once
// The two-track recorder: the microphone (optional) and the system audio
// recorded side by side into the recordings folder, a manifest naming them,
// and the shared recording-state file that tells both programs a recording
// runs and which process owns it. One per program, kept for its whole life.
//
// Threads: every public operation is safe from any thread and runs one at a
// time (start and stop never interleave). The level handlers run on the two
// captures' event threads for every fragment the pause does not drop, loud or
// quiet, and must be safe there. The silence monitor is a thread of its own,
// started with the first recording (a recorder that never records runs
// none); the auto-stop, health and state-cleared handlers run on it, after
// the recorder's lock is released.
#include "audio/CaptureReport.h"
#include "audio/MicCapture.h"
#include "audio/SystemAudioTap.h"
#include "audio/RecordingClaim.h"
#include "core/RecordingManifest.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace talvoro {

// A stopped recording: why it ended and what its captures could not keep.
// Both programs tell the user about lost audio from this.
struct StoppedRecording {
    RecordingManifest manifest;
    std::optional<CaptureReport> mic; // absent when the microphone was not recorded
    CaptureReport system;
    RecordingEnd reason = RecordingEnd::userStop;
    // The captures ended but the state file still says this process records
    // (the write failed, e.g. on a full disk); the recorder keeps trying to
    // clear it, and the next start treats it as stale.
    std::optional<std::string> stateWriteFailure;

    bool lostAudio() const { return (mic && mic->lostAudio()) || system.lostAudio(); }
    // The most either track lost, in seconds (the tracks share a time line).
    double lostSeconds() const;
    // Why the recording ended, when that was not the user's stop.
    std::string endSummary() const;
    // One sentence per trouble of each track, microphone changes included;
    // empty when there was none.
    std::string trackSummary() const;
    // A track the recording was started with ended without any audio
    // (CaptureReport::noAudio).
    bool hasEmptyTrack() const;
    // Which of them, in one sentence; empty when both hold audio.
    std::string emptyTrackSummary() const;
    // endSummary(), trackSummary() and emptyTrackSummary(), in that order.
    std::string problemSummary() const;
    bool operator==(const StoppedRecording&) const = default;
};

// What the running recording's captures are doing now, for the owner to
// show while it lasts.
struct RecordingHealth {
    std::string recordingID; // the manifest id of the recording it is about
    // A track file cannot be written at the moment (the first failure's
    // reason, e.g. a full disk): audio is not being saved.
    std::optional<std::string> writeFailure;
    // The microphone's moves between sources so far, in order.
    std::vector<DeviceSwitch> micSwitches;
    bool operator==(const RecordingHealth&) const = default;
};

struct RecorderTimings {
    // A recording stops itself after this long without sound on either track,
    static constexpr std::chrono::milliseconds defaultSilenceAutoStop{1800 * 1000};
    // checked this often.
    static constexpr std::chrono::milliseconds defaultSilencePoll{30 * 1000};
    std::chrono::milliseconds silenceAutoStop = defaultSilenceAutoStop;
    std::chrono::milliseconds silencePoll = defaultSilencePoll;
    // A recording whose tracks cannot be written for this long stops with
    // RecordingEnd::failingDisk (a full disk that frees up sooner is only a
    // gap),
    static constexpr std::chrono::milliseconds defaultWriteFailureLimit{300 * 1000};
    std::chrono::milliseconds writeFailureLimit = defaultWriteFailureLimit;
    // A capture that lost its device or the sound server waits this long for
    // it to come back before the recording ends with RecordingEnd::lostDevice,
    static constexpr std::chrono::milliseconds defaultReconnectLimit{60 * 1000};
    std::chrono::milliseconds reconnectLimit = defaultReconnectLimit;
    // and the captures' health is looked at this often.
    static constexpr std::chrono::milliseconds defaultHealthPoll{500};
    std::chrono::milliseconds healthPoll = defaultHealthPoll;
};

class Recorder {
public:
    using LevelHandler = std::function<void(float)>;
    using AutoStopHandler = std::function<void(const StoppedRecording&)>;
    using HealthHandler = std::function<void(const RecordingHealth&)>;
    using StateClearedHandler = std::function<void()>;

    static constexpr double silenceAutoStopInterval = 1800.0; // seconds
    // A level above this counts as sound for the silence auto-stop.
    static constexpr float soundLevelThreshold = 0.01f;
    // The programs whose recording a state file may name.
    static constexpr const char* applicationExecutable = "talvoro";
    static constexpr const char* agentExecutable = "TalvoroAgent";

    Recorder();
    explicit Recorder(RecorderTimings timings); // shorter intervals for tests
    // Ends the silence monitor and the captures; the state file keeps naming
    // this process, as when a program ends while recording.
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    // Whether the shared state says a recording runs (in any process).
    bool isRecording() const;
    // Whether this process holds a recording of its own (running, or stopped
    // by a stop that failed half-way and still awaits a stop that completes).
    bool hasOwnRecording() const;
    bool micFileCreationFailed() const;
    // Take effect at the next start.
    void setLevelHandlers(LevelHandler mic, LevelHandler system);
    // Called with the stopped recording when a recording ends by itself: the
    // silence auto-stop, a device or sound server lost for good, or a disk
    // that cannot be written for too long (StoppedRecording::reason).
    void setAutoStopHandler(AutoStopHandler handler);
    // Called on the monitor thread whenever the running recording's health
    // changes (looked at every RecorderTimings::healthPoll).
    void setHealthHandler(HealthHandler handler);
    // Called on the monitor thread once a state file that a stop could not
    // clear (StoppedRecording::stateWriteFailure) needs no more tries: a
    // later try wrote it, or it no longer names this process's recording.
    void setStateClearedHandler(StateClearedHandler handler);
    bool isPaused() const;
    // Pauses or resumes both tracks; the paused span is left out of both.
    // Does nothing without a recording of this process.
    void setPaused(bool paused);

    // Starts a recording. Throws RecorderError::alreadyRecording when this
    // process or another live one of ours records (the claim is a lock on a
    // lock file in the data folder, so two processes starting at once never
    // both record); a state file naming this process while it records
    // nothing is stale. Capture, folder and store errors pass on unchanged,
    // leaving no capture running and no file of this start behind.
    RecordingManifest start(const std::optional<std::string>& micDeviceUID, const std::string& title,
                            const std::string& startedBy, bool includeMic);
    // Stops this process's recording, whatever the state file says now;
    // RecorderError::notRecording when this process records nothing. Once
    // the captures have ended the recording is over, even when the state
    // file cannot be written (StoppedRecording::stateWriteFailure).
    StoppedRecording stop();

    // Whether a state file's process still holds a recording: alive, one of
    // our two programs (an unreadable executable counts as ours), and not
    // started after the state was written (a recycled id). This process
    // always counts as live.
    static bool isLiveRecordingProcess(std::int32_t pid,
                                       std::optional<std::chrono::system_clock::time_point> stateWrittenAt);

private:
    struct Monitor;
    StoppedRecording stopLocked(RecordingEnd reason);
    // The captures are stopped and the state written: forget the recording.
    StoppedRecording finishLocked(RecordingEnd reason);
    void startSilenceMonitorLocked();
    // Starts the monitor's thread unless it runs; ResourceRefusedError when
    // the system refuses it.
    void startMonitorThreadLocked();
    void runMonitor(std::shared_ptr<Monitor> monitor);
    // Why the running recording must end now, if it must.
    std::optional<RecordingEnd> endingReasonLocked(bool silenceDue);
    // Ends the recording when it must end; true when monitoring should end.
    bool checkRecording(const std::shared_ptr<Monitor>& monitor, bool silenceDue);
    void markActivity();
    RecordingHealth healthLocked() const;
    // Clears a state file that still names this process after a stop could
    // not write it; true once nothing is left to clear.
    bool retryStateClear();

    RecorderTimings timings_;
    MicCapture mic_;
    SystemAudioTap systemTap_;

    mutable std::mutex mutex_; // the recorder's one-at-a-time rule
    std::optional<RecordingManifest> currentManifest_;
    std::string currentStartedBy_;
    std::shared_ptr<TrackClock> clock_;
    // Held from a start until its recording ends: the claim on recording.
    std::optional<RecordingClaim> recordingClaim_;
    LevelHandler externalMicHandler_;
    LevelHandler externalSystemHandler_;
    AutoStopHandler autoStopHandler_;
    HealthHandler healthHandler_;
    StateClearedHandler stateClearedHandler_;
    RecordingHealth lastHealth_;
    bool isPaused_ = false;

    struct ActivityTracker {
        std::mutex mutex;
        std::chrono::steady_clock::time_point lastActivity{};
    };
    std::shared_ptr<ActivityTracker> activity_ = std::make_shared<ActivityTracker>();

    std::shared_ptr<Monitor> monitor_;
    std::thread monitorThread_;
};

} // namespace talvoro
