#include "audio/Recorder.h"

#include "audio/RecorderError.h"
#include "core/DisplayText.h"
#include "core/ProcessLiveness.h"
#include "core/ResourceRefusedError.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <system_error>
#include <thread>
#include <vector>

namespace talvoro {
namespace {

using SteadyClock = std::chrono::steady_clock;

// A process id from the state file that belongs to a process started this
// much after the file was written has been recycled. The margin covers the
// coarse boot time from which process start times are computed.
constexpr std::chrono::seconds recycledPidMargin{2};

std::string newRecordingID()
{
    std::random_device device;
    std::mt19937_64 generator((static_cast<std::uint64_t>(device()) << 32) ^ device());
    unsigned char bytes[16];
    for (auto& b : bytes) b = static_cast<unsigned char>(generator() & 0xff);
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0f) | 0x40); // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text, "%02X%02X%02X%02X-%02X%02X-%02X%02X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5], bytes[6], bytes[7], bytes[8], bytes[9],
                  bytes[10], bytes[11], bytes[12], bytes[13], bytes[14], bytes[15]);
    return text;
}

std::optional<std::chrono::system_clock::time_point> stateWrittenAt()
{
    std::error_code error;
    auto time = std::filesystem::last_write_time(TalvoroStore::stateFilePath(), error);
    if (error) return std::nullopt;
    return std::chrono::file_clock::to_sys(time);
}

std::string quoted(const std::string& name) { return "\u201c" + name + "\u201d"; }

// Sentences (or runs of them) one after the other; empty ones left out.
std::string joinedSentences(std::initializer_list<std::string> parts)
{
    std::string text;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}

std::string trackProblems(const char* track, const CaptureReport& report)
{
    std::string text;
    auto add = [&](const std::string& sentence) {
        if (!text.empty()) text += ' ';
        text += sentence;
    };
    const std::string theTrack = std::string("The ") + track + " track";
    if (report.fileCreationFailed) add(theTrack + " file could not be created.");
    if (report.writeFailure) {
        const auto unwritten = lossDurationText(report.unwrittenSeconds);
        if (report.writeFailing)
            add(theTrack + " stopped being written" + (unwritten ? "; its last " + *unwritten + " are missing." : "."));
        else if (unwritten)
            add(theTrack + " could not be written for " + *unwritten + "; that span is silence in the file.");
        else
            add(theTrack + " could not be written for a moment.");
        // The failure's own sentence, e.g. which file and that the disk is full.
        add(withFullStop(*report.writeFailure));
    }
    if (report.interruption) add(withFullStop(theTrack + " ended early: " + *report.interruption));
    if (const auto filled = lossDurationText(report.filledSeconds))
        add(theTrack + " lost " + *filled + " of audio, replaced with silence.");
    for (const auto& change : report.deviceSwitches) {
        if (change.returned)
            add("The microphone " + quoted(change.toName) + " came back and recorded again from then on.");
        else
            add("The microphone " + quoted(change.fromName) + " went away; the " + track + " track went on with "
                + quoted(change.toName) + ".");
    }
    return text;
}

// Whether a finished track file holds any audio: one that cannot be opened
// as audio, or opens without frames, holds none.
bool holdsAudio(const std::filesystem::path& file)
{
    std::error_code error;
    if (!std::filesystem::exists(file, error)) return false;
    try {
        media::AudioFileReader reader(file, media::AudioFileReader::Output::Native);
        if (const auto frames = reader.frameCount()) return *frames > 0;
        float sample[16];
        return reader.read(sample, 1) > 0;
    } catch (const std::exception&) {
        return false;
    }
}

// How often a state file that a stop could not clear is written again.
constexpr std::chrono::milliseconds stateClearRetry{1000};

// A stopped recording names only the track files that exist: a microphone
// track that never received audio (stopped at once, or paused throughout)
// was never created.
void keepExistingTracks(RecordingManifest& manifest)
{
    const auto folder = TalvoroStore::recordingsDirectory();
    bool changed = false;
    for (auto* name : {&manifest.micFileName, &manifest.systemFileName}) {
        std::error_code error;
        if (*name && !std::filesystem::exists(folder / **name, error) && !error) {
            name->reset();
            changed = true;
        }
    }
    if (!changed) return;
    try {
        TalvoroStore::saveManifest(manifest);
    } catch (...) {
        // The stored manifest keeps the name; readers treat a missing track
        // as an empty one.
    }
}

// Where the recording is claimed across processes. The state file is
// replaced by rename, so it cannot carry the lock itself.

// A start that failed leaves nothing of itself behind.
void discardFiles(const std::vector<std::filesystem::path>& files)
{
    for (const auto& file : files) {
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
    }
}

} // namespace

double StoppedRecording::lostSeconds() const
{
    const double system = this->system.lostSeconds();
    return mic ? std::max(mic->lostSeconds(), system) : system;
}

std::string StoppedRecording::endSummary() const
{
    switch (reason) {
    case RecordingEnd::userStop: return {};
    case RecordingEnd::silenceAutoStop: return "The recording stopped by itself after a long silence.";
    case RecordingEnd::lostDevice:
        return "The recording stopped because an audio device or the sound server went away and did not come back.";
    case RecordingEnd::failingDisk: return "The recording stopped because its files could not be written any more.";
    }
    return {};
}

std::string StoppedRecording::trackSummary() const
{
    return joinedSentences(
        {mic ? trackProblems("microphone", *mic) : std::string(), trackProblems("system-audio", this->system)});
}

bool StoppedRecording::hasEmptyTrack() const { return (mic && mic->noAudio) || system.noAudio; }

std::string StoppedRecording::emptyTrackSummary() const
{
    const bool micEmpty = mic && mic->noAudio;
    if (micEmpty && system.noAudio) return "Neither track captured any audio.";
    if (micEmpty) return "The microphone track captured no audio.";
    if (system.noAudio) return "The system-audio track captured no audio.";
    return {};
}

std::string StoppedRecording::problemSummary() const
{
    return joinedSentences({endSummary(), trackSummary(), emptyTrackSummary()});
}

// The silence monitor: one thread for the recorder's life, armed while a
// recording runs. Each arming gets a new generation, so a check that was
// already under way for an older recording does nothing.
struct Recorder::Monitor {
    std::mutex mutex;
    std::condition_variable wake;
    bool quit = false;
    bool armed = false;
    std::uint64_t generation = 0;
    // A stop could not write the idle state: it is written again until it
    // can be, so the file does not keep claiming a recording.
    bool clearPending = false;
};

Recorder::Recorder() : Recorder(RecorderTimings{}) {}

Recorder::Recorder(RecorderTimings timings) : timings_(timings), monitor_(std::make_shared<Monitor>()) {}

Recorder::~Recorder()
{
    if (!monitorThread_.joinable()) return;
    {
        std::lock_guard lock(monitor_->mutex);
        monitor_->quit = true;
    }
    monitor_->wake.notify_all();
    monitorThread_.join();
}

void Recorder::startMonitorThreadLocked()
{
    if (monitorThread_.joinable()) return;
    try {
        monitorThread_ = std::thread([this, monitor = monitor_] { runMonitor(monitor); });
    } catch (const std::system_error& e) {
        throw ResourceRefusedError::thread(e);
    }
}

bool Recorder::isRecording() const { return TalvoroStore::readState().isRecording; }

bool Recorder::hasOwnRecording() const
{
    std::lock_guard lock(mutex_);
    return currentManifest_.has_value();
}

bool Recorder::micFileCreationFailed() const
{
    std::lock_guard lock(mutex_);
    return mic_.fileCreationFailed();
}

void Recorder::setLevelHandlers(LevelHandler mic, LevelHandler system)
{
    std::lock_guard lock(mutex_);
    externalMicHandler_ = std::move(mic);
    externalSystemHandler_ = std::move(system);
}

void Recorder::setAutoStopHandler(AutoStopHandler handler)
{
    std::lock_guard lock(mutex_);
    autoStopHandler_ = std::move(handler);
}

void Recorder::setHealthHandler(HealthHandler handler)
{
    std::lock_guard lock(mutex_);
    healthHandler_ = std::move(handler);
}

void Recorder::setStateClearedHandler(StateClearedHandler handler)
{
    std::lock_guard lock(mutex_);
    stateClearedHandler_ = std::move(handler);
}

RecordingHealth Recorder::healthLocked() const
{
    RecordingHealth health;
    if (currentManifest_) health.recordingID = currentManifest_->id;
    const bool micNamed = currentManifest_ && currentManifest_->micFileName;
    if (micNamed && mic_.writeFailingSince()) health.writeFailure = mic_.report().writeFailure;
    if (!health.writeFailure && systemTap_.writeFailingSince()) health.writeFailure = systemTap_.report().writeFailure;
    if (micNamed) health.micSwitches = mic_.report().deviceSwitches;
    return health;
}

bool Recorder::isPaused() const
{
    std::lock_guard lock(mutex_);
    return isPaused_;
}

void Recorder::markActivity()
{
    std::lock_guard lock(activity_->mutex);
    activity_->lastActivity = SteadyClock::now();
}

void Recorder::setPaused(bool paused)
{
    std::lock_guard lock(mutex_);
    if (!currentManifest_) return;
    isPaused_ = paused;
    if (paused) clock_->pause();
    mic_.setPaused(paused);
    systemTap_.setPaused(paused);
    if (!paused) {
        clock_->resume();
        markActivity();
    }
}

bool Recorder::isLiveRecordingProcess(std::int32_t pid,
                                      std::optional<std::chrono::system_clock::time_point> writtenAt)
{
    if (pid <= 0) return false;
    if (pid == static_cast<std::int32_t>(getpid())) return true;
    if (!isProcessAlive(pid)) return false;
    // The id may have been handed to an unrelated program since. The agent's
    // file may be replaced by an update while it runs; the core strips the
    // " (deleted)" that the kernel then appends.
    auto name = processExecutableName(pid);
    if (name && *name != applicationExecutable && *name != agentExecutable) return false;
    if (writtenAt) {
        auto started = processStartTime(pid);
        if (started && *started > *writtenAt + recycledPidMargin) return false;
    }
    return true;
}

RecordingManifest Recorder::start(const std::optional<std::string>& micDeviceUID, const std::string& title,
                                  const std::string& startedBy, bool includeMic)
{
    // The title is shown in lists and tool replies; refused before anything
    // is touched.
    if (!DisplayText::fits(title)) throw RecorderError::titleTooLong(DisplayText::titleLimit);
    std::lock_guard lock(mutex_);
    if (currentManifest_) throw RecorderError::alreadyRecording(currentStartedBy_);
    // A recording is never left without its watch; a refused thread refuses
    // the start before anything is touched.
    startMonitorThreadLocked();

    TalvoroStore::ensureDirectoriesExist();
    // Two processes starting at the same instant both read an idle state;
    // only the one that takes the lock records. It is held until the
    // recording ends or the process dies (the kernel then drops it).
    auto claim = RecordingClaim::tryTake(startedBy);
    if (!claim) {
        // Another recorder records, or is starting: it names itself in the
        // claim right after taking it, however long its start then takes.
        for (int wait = 0; wait < 40; ++wait) {
            if (auto holder = RecordingClaim::holder()) throw RecorderError::alreadyRecording(*holder);
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            if ((claim = RecordingClaim::tryTake(startedBy))) break; // its start failed
        }
        // A holder that could not write its claim is named by its state.
        if (!claim) throw RecorderError::alreadyRecording(TalvoroStore::readState().startedBy);
    }

    auto state = TalvoroStore::readState();
    if (state.isRecording) {
        // A state naming this very process is stale: this recorder records
        // nothing (checked above), and the process holds the lock now.
        const bool ownProcess = state.processID == static_cast<std::int32_t>(getpid());
        if (!ownProcess && state.processID && isLiveRecordingProcess(*state.processID, stateWrittenAt()))
            throw RecorderError::alreadyRecording(state.startedBy);
        try {
            TalvoroStore::writeState({});
        } catch (...) {
            // A stale state that cannot be cleared is overwritten below anyway.
        }
    }

    const std::string id = newRecordingID();
    RecordingManifest manifest;
    manifest.id = id;
    manifest.title = title.empty() ? "Meeting" : title;
    if (includeMic) manifest.micFileName = id + "_mic.wav";
    manifest.systemFileName = id + "_system.wav";
    const auto folder = TalvoroStore::recordingsDirectory();
    const auto micPath = includeMic ? folder / *manifest.micFileName : std::filesystem::path();
    const auto systemPath = folder / *manifest.systemFileName;
    std::vector<std::filesystem::path> made{systemPath};
    if (includeMic) made.push_back(micPath);

    auto levelCallback = [activity = activity_](LevelHandler owner) {
        return [activity, owner = std::move(owner)](float level) {
            if (level > soundLevelThreshold) {
                std::lock_guard lock(activity->mutex);
                activity->lastActivity = SteadyClock::now();
            }
            if (owner) owner(level);
        };
    };
    mic_.setLevelHandler(levelCallback(externalMicHandler_));
    systemTap_.setLevelHandler(levelCallback(externalSystemHandler_));
    mic_.setReconnectLimit(timings_.reconnectLimit);
    systemTap_.setReconnectLimit(timings_.reconnectLimit);

    // Both tracks share this time line, so they stay aligned although the
    // captures start one after the other.
    clock_ = std::make_shared<TrackClock>();
    if (includeMic) {
        try {
            mic_.start(micDeviceUID, micPath, clock_);
        } catch (...) {
            // The stream may have delivered audio before its start failed.
            discardFiles(made);
            throw;
        }
    }
    try {
        systemTap_.start(systemPath, clock_);
    } catch (...) {
        if (includeMic) {
            try {
                mic_.stop();
            } catch (...) {
            }
        }
        discardFiles(made);
        throw;
    }

    // Whole microseconds survive the file's seconds-as-double exactly, so the
    // manifest read back compares equal to the one held here.
    manifest.createdAt = std::chrono::floor<std::chrono::microseconds>(std::chrono::system_clock::now());
    currentManifest_ = manifest;
    try {
        TalvoroStore::saveManifest(manifest);
        TalvoroStore::RecordingState recording;
        recording.isRecording = true;
        recording.currentFilePath = (includeMic ? micPath : systemPath).string();
        recording.startedBy = startedBy;
        recording.processID = static_cast<std::int32_t>(getpid());
        TalvoroStore::writeState(recording);
    } catch (...) {
        if (mic_.isRunning()) {
            try {
                mic_.stop();
            } catch (...) {
            }
        }
        try {
            systemTap_.stop();
        } catch (...) {
        }
        currentManifest_.reset();
        made.push_back(folder / RecordingManifest::manifestFileName(id));
        discardFiles(made);
        throw;
    }
    recordingClaim_ = std::move(claim);
    currentStartedBy_ = startedBy;
    lastHealth_ = healthLocked();
    isPaused_ = false;
    markActivity();
    startSilenceMonitorLocked();
    return manifest;
}

StoppedRecording Recorder::stop()
{
    std::lock_guard lock(mutex_);
    return stopLocked(RecordingEnd::userStop);
}

StoppedRecording Recorder::stopLocked(RecordingEnd reason)
{
    {
        std::lock_guard lock(monitor_->mutex);
        monitor_->armed = false;
    }
    monitor_->wake.notify_all();
    isPaused_ = false;
    // This process's own captures are what a stop ends, whatever the state
    // file says by now (it may have been deleted or overwritten).
    if (!currentManifest_) throw RecorderError::notRecording();

    // One end for both tracks, taken before either capture stops: stopping
    // one takes a while (on a busy machine a tenth of a second and more),
    // and the other would record on meanwhile.
    clock_->end();
    try {
        if (mic_.isRunning()) mic_.stop();
        if (systemTap_.isRunning()) systemTap_.stop();
    } catch (...) {
        // The recording stays current; what it records from now on is kept.
        clock_->reopen();
        throw;
    }

    // The captures have ended, so the recording is over whatever happens to
    // the state file. Never clear a state that names another process's
    // recording.
    std::optional<std::string> stateWriteFailure;
    auto state = TalvoroStore::readState();
    if (!state.isRecording || state.processID == static_cast<std::int32_t>(getpid())) {
        try {
            TalvoroStore::writeState({});
        } catch (const std::exception& error) {
            stateWriteFailure = error.what();
            {
                std::lock_guard lock(monitor_->mutex);
                monitor_->clearPending = true;
            }
            monitor_->wake.notify_all();
        }
    }
    auto stopped = finishLocked(reason);
    stopped.stateWriteFailure = std::move(stateWriteFailure);
    return stopped;
}

bool Recorder::retryStateClear()
{
    StateClearedHandler cleared;
    {
        std::lock_guard lock(mutex_);
        if (!currentManifest_) {
            const auto state = TalvoroStore::readState();
            if (state.isRecording && state.processID == static_cast<std::int32_t>(getpid())) {
                try {
                    TalvoroStore::writeState({});
                } catch (...) {
                    return false;
                }
            }
        }
        std::lock_guard monitorLock(monitor_->mutex);
        monitor_->clearPending = false;
        cleared = stateClearedHandler_;
    }
    // The owner stops saying that the state file is still being tried.
    if (cleared) cleared();
    return true;
}

StoppedRecording Recorder::finishLocked(RecordingEnd reason)
{
    StoppedRecording stopped;
    stopped.manifest = *currentManifest_;
    // The tracks this recording was started with, whether or not their files
    // came to exist: a microphone that delivered nothing is told, not hidden.
    const auto folder = TalvoroStore::recordingsDirectory();
    if (currentManifest_->micFileName) {
        stopped.mic = mic_.report();
        stopped.mic->noAudio = !holdsAudio(folder / *currentManifest_->micFileName);
    }
    stopped.system = systemTap_.report();
    stopped.system.noAudio = !holdsAudio(folder / *currentManifest_->systemFileName);
    keepExistingTracks(stopped.manifest);
    stopped.reason = reason;
    currentManifest_.reset();
    recordingClaim_.reset();
    return stopped;
}

void Recorder::startSilenceMonitorLocked()
{
    {
        std::lock_guard lock(monitor_->mutex);
        monitor_->armed = true;
        ++monitor_->generation;
    }
    monitor_->wake.notify_all();
}

void Recorder::runMonitor(std::shared_ptr<Monitor> monitor)
{
    std::unique_lock lock(monitor->mutex);
    while (!monitor->quit) {
        if (!monitor->armed && monitor->clearPending) {
            const bool changed = monitor->wake.wait_for(lock, stateClearRetry, [&] { return monitor->quit || monitor->armed; });
            if (changed) continue;
            lock.unlock();
            retryStateClear();
            lock.lock();
            continue;
        }
        if (!monitor->armed) {
            monitor->wake.wait(lock);
            continue;
        }
        const auto generation = monitor->generation;
        auto nextSilenceCheck = SteadyClock::now() + timings_.silencePoll;
        for (;;) {
            const auto wakeAt = std::min(nextSilenceCheck, SteadyClock::now() + timings_.healthPoll);
            const bool changed = monitor->wake.wait_until(lock, wakeAt, [&] {
                return monitor->quit || !monitor->armed || monitor->generation != generation;
            });
            if (changed) break;
            const bool silenceDue = SteadyClock::now() >= nextSilenceCheck;
            if (silenceDue) nextSilenceCheck += timings_.silencePoll;
            lock.unlock();
            const bool ended = checkRecording(monitor, silenceDue);
            lock.lock();
            if (ended) {
                if (monitor->generation == generation) monitor->armed = false;
                break;
            }
        }
    }
}

std::optional<RecordingEnd> Recorder::endingReasonLocked(bool silenceDue)
{
    // A capture that lost its device or server for good ends the recording
    // rather than letting it run on with a track that no longer grows.
    if ((currentManifest_->micFileName && mic_.hasGivenUp()) || systemTap_.hasGivenUp())
        return RecordingEnd::lostDevice;
    const auto now = SteadyClock::now();
    for (const auto since : {currentManifest_->micFileName ? mic_.writeFailingSince() : std::nullopt,
                             systemTap_.writeFailingSince()}) {
        if (since && now - *since >= timings_.writeFailureLimit) return RecordingEnd::failingDisk;
    }
    if (!silenceDue) return std::nullopt;
    if (isPaused_) {
        // A paused recording is never stopped for silence; the silence counts
        // from the resume.
        markActivity();
        return std::nullopt;
    }
    SteadyClock::time_point last;
    {
        std::lock_guard activityLock(activity_->mutex);
        last = activity_->lastActivity;
    }
    if (now - last < timings_.silenceAutoStop) return std::nullopt;
    return RecordingEnd::silenceAutoStop;
}

bool Recorder::checkRecording(const std::shared_ptr<Monitor>& monitor, bool silenceDue)
{
    StoppedRecording stopped;
    AutoStopHandler handler;
    {
        std::unique_lock lock(mutex_);
        {
            std::lock_guard monitorLock(monitor->mutex);
            if (!monitor->armed) return true; // stopped meanwhile
        }
        if (!currentManifest_) return true;
        const auto reason = endingReasonLocked(silenceDue);
        if (!reason) {
            auto health = healthLocked();
            if (health == lastHealth_) return false;
            lastHealth_ = health;
            auto report = healthHandler_;
            lock.unlock();
            if (report) report(health);
            return false;
        }

        try {
            stopped = stopLocked(*reason);
        } catch (...) {
            if (mic_.isRunning()) {
                try {
                    mic_.stop();
                } catch (...) {
                }
            }
            if (systemTap_.isRunning()) {
                try {
                    systemTap_.stop();
                } catch (...) {
                }
            }
            try {
                auto state = TalvoroStore::readState();
                if (!state.isRecording || state.processID == static_cast<std::int32_t>(getpid()))
                    TalvoroStore::writeState({});
            } catch (...) {
                return false; // stays current with its captures stopped; a later stop() completes it
            }
            stopped = finishLocked(*reason);
        }
        handler = autoStopHandler_;
    }
    if (handler) handler(stopped);
    return true;
}

} // namespace talvoro
