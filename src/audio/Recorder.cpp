#include "audio/Recorder.h"

#include "audio/RecorderError.h"
#include "core/ProcessLiveness.h"
#include "core/TalvoroStore.h"

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>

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

std::string trackProblems(const char* track, const CaptureReport& report)
{
    std::string text;
    auto add = [&](const std::string& sentence) {
        if (!text.empty()) text += ' ';
        text += sentence;
    };
    if (report.fileCreationFailed) add(std::string("The ") + track + " track file could not be created.");
    if (report.writeFailure) add(std::string("The ") + track + " track stopped being written: " + *report.writeFailure + ".");
    if (report.interruption) add(std::string("The ") + track + " track ended early: " + *report.interruption + ".");
    if (report.filledSeconds > 0.0) {
        char seconds[32];
        std::snprintf(seconds, sizeof seconds, "%.1f", report.filledSeconds);
        add(std::string("The ") + track + " track lost " + seconds + " s of audio, replaced with silence.");
    }
    return text;
}

} // namespace

std::string StoppedRecording::problemSummary() const
{
    std::string text = mic ? trackProblems("microphone", *mic) : std::string();
    std::string system = trackProblems("system-audio", this->system);
    if (!text.empty() && !system.empty()) text += ' ';
    return text + system;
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
};

Recorder::Recorder() : Recorder(RecorderTimings{}) {}

Recorder::Recorder(RecorderTimings timings) : timings_(timings), monitor_(std::make_shared<Monitor>())
{
    monitorThread_ = std::thread([this, monitor = monitor_] { runMonitor(monitor); });
}

Recorder::~Recorder()
{
    {
        std::lock_guard lock(monitor_->mutex);
        monitor_->quit = true;
    }
    monitor_->wake.notify_all();
    monitorThread_.join();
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
    std::lock_guard lock(mutex_);
    if (currentManifest_) throw RecorderError::alreadyRecording(currentStartedBy_);

    auto state = TalvoroStore::readState();
    if (state.isRecording) {
        if (state.processID && isLiveRecordingProcess(*state.processID, stateWrittenAt()))
            throw RecorderError::alreadyRecording(state.startedBy);
        try {
            TalvoroStore::writeState({});
        } catch (...) {
            // A stale state that cannot be cleared is overwritten below anyway.
        }
    }

    TalvoroStore::ensureDirectoriesExist();
    const std::string id = newRecordingID();
    RecordingManifest manifest;
    manifest.id = id;
    manifest.title = title.empty() ? "Meeting" : title;
    if (includeMic) manifest.micFileName = id + "_mic.wav";
    manifest.systemFileName = id + "_system.wav";
    const auto folder = TalvoroStore::recordingsDirectory();
    const auto micPath = includeMic ? folder / *manifest.micFileName : std::filesystem::path();
    const auto systemPath = folder / *manifest.systemFileName;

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

    // Both tracks share this time line, so they stay aligned although the
    // captures start one after the other.
    clock_ = std::make_shared<TrackClock>();
    if (includeMic) mic_.start(micDeviceUID, micPath, clock_);
    try {
        systemTap_.start(systemPath, clock_);
    } catch (...) {
        if (includeMic) {
            try {
                mic_.stop();
            } catch (...) {
            }
        }
        throw;
    }

    manifest.createdAt = std::chrono::system_clock::now();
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
        throw;
    }
    currentStartedBy_ = startedBy;
    isPaused_ = false;
    markActivity();
    startSilenceMonitorLocked();
    return manifest;
}

StoppedRecording Recorder::stop()
{
    std::lock_guard lock(mutex_);
    return stopLocked();
}

StoppedRecording Recorder::stopLocked()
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

    if (mic_.isRunning()) mic_.stop();
    if (systemTap_.isRunning()) systemTap_.stop();

    // Never clear a state that names another process's recording.
    auto state = TalvoroStore::readState();
    if (!state.isRecording || state.processID == static_cast<std::int32_t>(getpid())) TalvoroStore::writeState({});

    StoppedRecording stopped;
    stopped.manifest = *currentManifest_;
    if (currentManifest_->micFileName) stopped.mic = mic_.report();
    stopped.system = systemTap_.report();
    currentManifest_.reset();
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
        if (!monitor->armed) {
            monitor->wake.wait(lock);
            continue;
        }
        const auto generation = monitor->generation;
        bool changed = monitor->wake.wait_for(lock, timings_.silencePoll, [&] {
            return monitor->quit || !monitor->armed || monitor->generation != generation;
        });
        if (changed) continue;
        lock.unlock();
        bool ended = autoStopIfSilent(monitor);
        lock.lock();
        if (ended && monitor->generation == generation) monitor->armed = false;
    }
}

bool Recorder::autoStopIfSilent(const std::shared_ptr<Monitor>& monitor)
{
    StoppedRecording stopped;
    AutoStopHandler handler;
    {
        std::lock_guard lock(mutex_);
        {
            std::lock_guard monitorLock(monitor->mutex);
            if (!monitor->armed) return true; // stopped meanwhile
        }
        if (!currentManifest_) return true;
        if (isPaused_) {
            markActivity();
            return false;
        }
        SteadyClock::time_point last;
        {
            std::lock_guard activityLock(activity_->mutex);
            last = activity_->lastActivity;
        }
        if (SteadyClock::now() - last < timings_.silenceAutoStop) return false;

        try {
            stopped = stopLocked();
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
            stopped.manifest = *currentManifest_;
            if (currentManifest_->micFileName) stopped.mic = mic_.report();
            stopped.system = systemTap_.report();
            currentManifest_.reset();
        }
        handler = autoStopHandler_;
    }
    if (handler) handler(stopped);
    return true;
}

} // namespace talvoro
