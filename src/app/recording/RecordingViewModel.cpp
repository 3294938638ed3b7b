#include "app/recording/RecordingViewModel.h"

#include "audio/RecorderError.h"
#include "audio/SoundServerUnreachableError.h"
#include "app/common/MainThread.h"
#include "core/TalvoroStore.h"

#include <QPointer>

#include <algorithm>
#include <future>
#include <mutex>

namespace talvoro {

namespace {

const QString noSystemAudioWarning = QStringLiteral(
    "Recording saved, but no system audio was captured — nothing was playing, or the sound server offers no "
    "monitor of the system output.");
const QString noMicAudioWarning = QStringLiteral("Recording saved, but the microphone track captured no audio.");
const QString noAudioWarning = QStringLiteral(
    "Recording saved, but neither track captured any audio — check the microphone and the sound server's "
    "monitor of the system output.");
const QString autoStopNotice = QStringLiteral("Recording stopped automatically after 30 minutes of silence.");

} // namespace

QString autoStopMessage(RecordingEnd reason)
{
    switch (reason) {
    case RecordingEnd::silenceAutoStop: return autoStopNotice;
    case RecordingEnd::lostDevice:
        return QStringLiteral("Recording stopped automatically: the sound server or an audio device went away and "
                              "did not come back. What was recorded until then is saved.");
    case RecordingEnd::failingDisk:
        return QStringLiteral("Recording stopped automatically: its audio could not be written to disk for too long "
                              "(the disk may be full). What was recorded until then is saved.");
    case RecordingEnd::userStop: break;
    }
    return {};
}

namespace {

QString quoted(const std::string& name) { return QStringLiteral("“") + QString::fromStdString(name) + QStringLiteral("”"); }

// Who holds the recording that refused a start, as a person would say it.
QString recordingOwner(const std::string& startedBy)
{
    if (startedBy == "claude-desktop") return QStringLiteral("Claude (through Talvoro’s agent)");
    if (startedBy == "app") return QStringLiteral("another Talvoro window");
    return QStringLiteral("another program");
}

// Linux desktops have no microphone permission outside sandboxes: access
// counts as granted whenever the sound server answers.
bool microphoneAccessDenied() { return false; }

QString describe(const std::exception& error) { return QString::fromStdString(error.what()); }

} // namespace

std::optional<std::string> chooseDevice(const std::vector<InputDevice>& devices,
                                        const std::optional<std::string>& current,
                                        const std::optional<InputDevice>& systemDefault)
{
    if (current)
        for (const auto& device : devices)
            if (device.id == *current) return current;
    if (systemDefault) return systemDefault->id;
    if (!devices.empty()) return devices.front().id;
    return std::nullopt;
}

QString emptyTrackWarning(const StoppedRecording& stopped)
{
    // Every track the recording was started with counts, also one whose
    // file never came to exist (the manifest no longer names it).
    const bool micEmpty = stopped.mic && stopped.mic->noAudio;
    const bool systemEmpty = stopped.system.noAudio;
    if (micEmpty && systemEmpty) return noAudioWarning;
    if (micEmpty) return noMicAudioWarning;
    if (systemEmpty) return noSystemAudioWarning;
    return {};
}

// The recorder's silence monitor calls the auto-stop handler on its own
// thread; the relay forwards to the model while it exists and not after.
struct RecordingViewModel::AutoStopRelay {
    std::mutex mutex;
    RecordingViewModel* model = nullptr;

    void forward(const StoppedRecording& stopped)
    {
        std::lock_guard lock(mutex);
        if (!model) return;
        runOnMainThread(QPointer<RecordingViewModel>(model),
                        [stopped](RecordingViewModel& self) { self.handleAutoStop(stopped); });
    }

    void forward(const RecordingHealth& health)
    {
        std::lock_guard lock(mutex);
        if (!model) return;
        runOnMainThread(QPointer<RecordingViewModel>(model),
                        [health](RecordingViewModel& self) { self.applyHealth(health); });
    }

    // The state file that a stop could not write has been written since.
    void stateCleared()
    {
        std::lock_guard lock(mutex);
        if (!model) return;
        runOnMainThread(QPointer<RecordingViewModel>(model), [](RecordingViewModel& self) {
            self.removeMessages(RecordingMessage::Kind::stateNotSaved);
        });
    }
};

struct RecordingViewModel::DeviceListing {
    std::vector<InputDevice> devices;
    std::optional<InputDevice> systemDefault;
    // Why the sound server could not be asked; the devices are empty then.
    std::optional<QString> unreachable;

    // Asks the sound server (blocking: call it off the GUI thread).
    static DeviceListing now()
    {
        DeviceListing listing;
        try {
            listing.devices = InputDevices::list();
            listing.systemDefault = InputDevices::systemDefault();
        } catch (const SoundServerUnreachableError& error) {
            listing = {};
            listing.unreachable = describe(error);
        }
        return listing;
    }
};

struct RecordingViewModel::StartResult {
    DeviceListing listing;
    std::optional<RecordingManifest> manifest;
    std::optional<QString> error;
    bool refused = false; // microphone access denied: nothing started, no message
};

struct RecordingViewModel::StopResult {
    std::optional<StoppedRecording> stopped;
    std::optional<QString> error;
    bool notRecording = false;
    bool stillRecording = false; // after a failure: this process still holds its recording
};

RecordingViewModel::RecordingViewModel(QObject* parent) : RecordingViewModel(RecorderTimings{}, parent) {}

RecordingViewModel::RecordingViewModel(RecorderTimings timings, QObject* parent)
    : QObject(parent), recorder_(std::make_shared<Recorder>(timings)), relay_(std::make_shared<AutoStopRelay>())
{
    relay_->model = this;
    std::weak_ptr<AutoStopRelay> relay = relay_;
    recorder_->setAutoStopHandler([relay](const StoppedRecording& stopped) {
        if (auto strong = relay.lock()) strong->forward(stopped);
    });
    recorder_->setHealthHandler([relay](const RecordingHealth& health) {
        if (auto strong = relay.lock()) strong->forward(health);
    });
    recorder_->setStateClearedHandler([relay] {
        if (auto strong = relay.lock()) strong->stateCleared();
    });
    // The handlers run on the audio threads: one lock, one store each.
    std::shared_ptr<LevelStore> levels = levels_;
    recorder_->setLevelHandlers([levels](float level) { levels->mic.record(level); },
                                [levels](float level) { levels->system.record(level); });
}

RecordingViewModel::~RecordingViewModel()
{
    {
        std::lock_guard lock(relay_->mutex);
        relay_->model = nullptr;
    }
    recorderThread_.waitForDone();
}

void RecordingViewModel::setSelectedDeviceID(const std::optional<std::string>& id)
{
    if (id == selectedDeviceID_) return;
    selectedDeviceID_ = id;
    emit selectedDeviceIDChanged();
}

void RecordingViewModel::setTitle(const QString& title)
{
    if (title == title_) return;
    title_ = title;
    emit titleChanged();
}

QString RecordingViewModel::startingText() { return tr("Starting…"); }

QString RecordingViewModel::currentTitle() const { return title_.isEmpty() ? QStringLiteral("Meeting") : title_; }

double RecordingViewModel::elapsedSeconds() const
{
    if (!isRecording_) return 0.0;
    const QDateTime until = pauseBeganAt_ ? *pauseBeganAt_ : QDateTime::currentDateTimeUtc();
    return std::max<qint64>(0, recordingStartDate_.msecsTo(until)) / 1000.0;
}

std::optional<QString> RecordingViewModel::errorMessage() const
{
    if (messages_.empty()) return std::nullopt;
    return messages_.front().text;
}

void RecordingViewModel::dismissMessage(quint64 id)
{
    auto it = std::find_if(messages_.begin(), messages_.end(), [id](const auto& m) { return m.id == id; });
    if (it == messages_.end()) return;
    messages_.erase(it);
    emit messagesChanged();
}

void RecordingViewModel::dismissAllMessages()
{
    if (messages_.empty()) return;
    messages_.clear();
    emit messagesChanged();
}

void RecordingViewModel::addMessage(RecordingMessage::Kind kind, const QString& text)
{
    if (text.isEmpty()) return;
    messages_.push_back({nextMessageID_++, kind, text});
    emit messagesChanged();
}

void RecordingViewModel::removeMessages(RecordingMessage::Kind kind)
{
    if (std::erase_if(messages_, [kind](const auto& m) { return m.kind == kind; }) > 0) emit messagesChanged();
}

void RecordingViewModel::setMicAccessDenied(bool denied)
{
    if (denied == micAccessDenied_) return;
    micAccessDenied_ = denied;
    emit micAccessDeniedChanged();
}

void RecordingViewModel::setRecording(bool recording)
{
    if (recording == isRecording_) return;
    isRecording_ = recording;
    emit isRecordingChanged(recording);
}

void RecordingViewModel::setPaused(bool paused)
{
    if (paused == isPaused_) return;
    isPaused_ = paused;
    emit isPausedChanged(paused);
}

void RecordingViewModel::applyDevices(DeviceListing listing)
{
    // Both are set before either is announced, so no listener sees half.
    const bool reachabilityChanged = soundServerReachable_ == listing.unreachable.has_value();
    const bool changed = listing.devices != devices_;
    soundServerReachable_ = !listing.unreachable;
    devices_ = std::move(listing.devices);
    if (reachabilityChanged) emit soundServerReachableChanged();
    if (changed) emit devicesChanged();
    setSelectedDeviceID(chooseDevice(devices_, selectedDeviceID_, listing.systemDefault));
    setMicAccessDenied(microphoneAccessDenied());
}

void RecordingViewModel::refreshDevices()
{
    // The sound server is asked on a pool thread: a slow or hung server never
    // stalls the window.
    QPointer<RecordingViewModel> guard(this);
    runInBackground([guard] {
        runOnMainThread(guard, [listing = DeviceListing::now()](RecordingViewModel& model) mutable {
            model.applyDevices(std::move(listing));
        });
    });
}

void RecordingViewModel::refreshRecents() { showRecents(TalvoroStore::listRecordings(3)); }

void RecordingViewModel::showRecents(std::vector<RecordingManifest> manifests)
{
    if (manifests.size() > 3) manifests.resize(3);
    recentRecordings_.clear();
    for (auto& manifest : manifests) recentRecordings_.push_back({manifest, std::nullopt});
    emit recentRecordingsChanged();

    QPointer<RecordingViewModel> guard(this);
    runInBackground([guard, manifests = std::move(manifests)] {
        for (const auto& manifest : manifests) {
            auto seconds = RecordingFiles::duration(manifest);
            runOnMainThread(guard, [id = manifest.id, seconds](RecordingViewModel& model) {
                // A later refresh may have replaced the list: then the
                // result has no row left to fill.
                for (auto& entry : model.recentRecordings_) {
                    if (entry.manifest.id != id) continue;
                    entry.duration = seconds;
                    emit model.recentRecordingsChanged();
                    break;
                }
            });
        }
    });
}

void RecordingViewModel::toggleRecording()
{
    const auto now = std::chrono::steady_clock::now();
    if (lastPress_ && now - *lastPress_ < pressWindow_) return; // the second click of a double click
    lastPress_ = now;
    if (inFlight_) {
        // The press means the opposite of what is under way.
        deferred_ = *inFlight_ == Operation::start ? Operation::stop : Operation::start;
        return;
    }
    begin(isRecording_ ? Operation::stop : Operation::start);
}

void RecordingViewModel::startRecording() { request(Operation::start); }
void RecordingViewModel::stopRecording() { request(Operation::stop); }

void RecordingViewModel::request(Operation operation)
{
    if (inFlight_) {
        deferred_ = operation;
        return;
    }
    if ((operation == Operation::start) == isRecording_) return; // already where asked
    begin(operation);
}

void RecordingViewModel::begin(Operation operation)
{
    inFlight_ = operation;
    emit toggleInFlightChanged();
    if (operation == Operation::start)
        runStart();
    else
        runStop();
}

void RecordingViewModel::finish()
{
    inFlight_.reset();
    auto next = deferred_;
    deferred_.reset();
    if (next && (*next == Operation::start) != isRecording_) {
        begin(*next);
    } else {
        emit toggleInFlightChanged();
    }
    emit operationFinished();
}

void RecordingViewModel::runStart()
{
    // A new recording begins with a clean slate: what was said about the
    // last one no longer applies.
    dismissAllMessages();

    const auto selected = selectedDeviceID_;
    const std::string title = title_.toStdString();
    QPointer<RecordingViewModel> guard(this);
    auto recorder = recorder_;
    runInBackground([guard, recorder, selected, title] {
        StartResult result;
        // Listed afresh, so a sound server started since the last refresh
        // is found by the start itself.
        result.listing = DeviceListing::now();
        const auto& devices = result.listing.devices;
        const bool includeMic = !devices.empty();
        if (result.listing.unreachable) {
            result.error = result.listing.unreachable;
        } else if (includeMic && microphoneAccessDenied()) {
            result.refused = true;
        } else {
            try {
                auto device = chooseDevice(devices, selected, result.listing.systemDefault);
                result.manifest = recorder->start(includeMic ? device : std::nullopt, title, "app", includeMic);
            } catch (const SoundServerUnreachableError& error) {
                // It went away since the listing.
                result.listing = {};
                result.listing.unreachable = result.error = describe(error);
            } catch (const RecorderError& error) {
                if (error.kind() == RecorderError::Kind::alreadyRecording)
                    result.error = QStringLiteral("A recording started by ") + recordingOwner(error.startedBy()) +
                                   QStringLiteral(" is already running.");
                else
                    result.error = describe(error);
            } catch (const std::exception& error) {
                result.error = describe(error);
            }
        }
        runOnMainThread(guard, [result = std::move(result)](RecordingViewModel& model) mutable {
            model.applyStart(std::move(result));
        });
    }, &recorderThread_);
}

void RecordingViewModel::applyStart(StartResult result)
{
    applyDevices(std::move(result.listing));
    if (result.error) {
        addMessage(RecordingMessage::Kind::startFailed, QStringLiteral("Could not start recording: ") + *result.error);
    } else if (result.manifest) {
        lastRecording_ = std::move(result.manifest);
        emit lastRecordingChanged();
        recordingStartDate_ = QDateTime::currentDateTimeUtc();
        emit recordingStartDateChanged();
        // A pause left over from an earlier recording whose stop failed must
        // not show this one as paused.
        pauseBeganAt_.reset();
        pauseRequests_ = 0;
        pauseTarget_ = false;
        micSwitchesShown_ = 0;
        setPaused(false);
        setRecording(true);
    }
    finish();
}

void RecordingViewModel::runStop()
{
    QPointer<RecordingViewModel> guard(this);
    auto recorder = recorder_;
    runInBackground([guard, recorder] {
        StopResult result;
        try {
            result.stopped = recorder->stop();
        } catch (const RecorderError& error) {
            result.error = describe(error);
            result.notRecording = error.kind() == RecorderError::Kind::notRecording;
        } catch (const std::exception& error) {
            result.error = describe(error);
        }
        // Ask the recorder itself, not the shared state file: the file may
        // name the agent's recording, or be gone.
        if (result.error) result.stillRecording = recorder->hasOwnRecording();
        runOnMainThread(guard, [result = std::move(result)](RecordingViewModel& model) mutable {
            model.applyStop(std::move(result));
        });
    }, &recorderThread_);
}

void RecordingViewModel::becomeIdle()
{
    removeMessages(RecordingMessage::Kind::notSaving); // the stop report says what was lost
    setRecording(false);
    setPaused(false);
    pauseBeganAt_.reset();
    pauseRequests_ = 0;
    pauseTarget_ = false;
    levels_->reset();
}

void RecordingViewModel::applyStop(StopResult result)
{
    if (result.stopped) {
        lastRecording_ = result.stopped->manifest;
        emit lastRecordingChanged();
        becomeIdle();
        setTitle(QString());
        refreshRecents();
        reportStopped(*result.stopped);
    } else if (result.error) {
        if (result.stillRecording) {
            // The tracks are still being written: stay recording so the user
            // can try again, and say why the stop failed.
            levels_->reset();
        } else {
            becomeIdle();
        }
        // A stop that found nothing to stop after the recorder ended the
        // recording by itself has nothing to report: the auto-stop did.
        const bool alreadyReported = result.notRecording && !isRecording_ &&
                                     !messages_.empty() &&
                                     messages_.back().kind == RecordingMessage::Kind::autoStopped;
        if (!alreadyReported)
            addMessage(RecordingMessage::Kind::stopFailed, QStringLiteral("Could not stop recording: ") + *result.error);
    }
    finish();
}

void RecordingViewModel::handleAutoStop(const StoppedRecording& stopped)
{
    becomeIdle();
    setTitle(QString());
    refreshRecents();
    addMessage(RecordingMessage::Kind::autoStopped, autoStopMessage(stopped.reason));
    reportStopped(stopped);
}

void RecordingViewModel::reportStopped(const StoppedRecording& stopped)
{
    // Mid-recording notices are answered by the report of the whole run.
    removeMessages(RecordingMessage::Kind::deviceChanged);
    addMessage(RecordingMessage::Kind::lostAudio, QString::fromStdString(stopped.trackSummary()));
    // The failure's own sentence names the file and why; the recorder's
    // retries take this notice away once one succeeds.
    if (stopped.stateWriteFailure)
        addMessage(RecordingMessage::Kind::stateNotSaved,
                   QStringLiteral("The recording is saved, but Talvoro could not note that it ended. ") +
                       QString::fromStdString(withFullStop(*stopped.stateWriteFailure)) +
                       QStringLiteral(" Talvoro keeps trying, and the next recording starts normally."));
    addMessage(RecordingMessage::Kind::emptyTracks, emptyTrackWarning(stopped));
}

void RecordingViewModel::applyHealth(const RecordingHealth& health)
{
    // A report that crossed the stop on its way belongs to no running recording.
    if (!isRecording_ || !lastRecording_ || lastRecording_->id != health.recordingID) return;
    const bool warned = std::any_of(messages_.begin(), messages_.end(),
                                    [](const auto& m) { return m.kind == RecordingMessage::Kind::notSaving; });
    if (health.writeFailure && !warned) {
        addMessage(RecordingMessage::Kind::notSaving,
                   QStringLiteral("Audio is not being saved. ") +
                       QString::fromStdString(withFullStop(*health.writeFailure)) +
                       QStringLiteral(" Free some disk space; the recording goes on and saves again as soon as it "
                                      "can."));
    } else if (!health.writeFailure && warned) {
        removeMessages(RecordingMessage::Kind::notSaving);
    }

    if (health.micSwitches.size() > micSwitchesShown_) {
        micSwitchesShown_ = health.micSwitches.size();
        const auto& latest = health.micSwitches.back();
        removeMessages(RecordingMessage::Kind::deviceChanged);
        addMessage(RecordingMessage::Kind::deviceChanged,
                   latest.returned
                       ? QStringLiteral("The microphone ") + quoted(latest.toName) +
                             QStringLiteral(" is back and records again.")
                       : QStringLiteral("The microphone ") + quoted(latest.fromName) +
                             QStringLiteral(" went away. Recording goes on with ") + quoted(latest.toName) +
                             QStringLiteral("."));
        // The picker names the microphone that records now.
        setSelectedDeviceID(latest.toID);
        refreshDevices();
    }
}

void RecordingViewModel::togglePause()
{
    if (!isRecording_) return;
    // Pausing what is being stopped would only race the stop.
    if (inFlight_ == Operation::stop || deferred_ == Operation::stop) return;
    const bool target = pauseRequests_ > 0 ? !pauseTarget_ : !isPaused_;
    pauseTarget_ = target;
    ++pauseRequests_;
    QPointer<RecordingViewModel> guard(this);
    auto recorder = recorder_;
    runInBackground([guard, recorder, target] {
        recorder->setPaused(target);
        runOnMainThread(guard, [target](RecordingViewModel& model) {
            if (model.pauseRequests_ > 0) --model.pauseRequests_;
            // A stop or auto-stop that came in between has the last word.
            if (!model.isRecording_ || model.inFlight_ == Operation::stop) {
                emit model.operationFinished();
                return;
            }
            const auto now = QDateTime::currentDateTimeUtc();
            if (target && !model.isPaused_) {
                model.pauseBeganAt_ = now;
                model.levels_->reset();
            } else if (!target && model.isPaused_) {
                if (model.pauseBeganAt_) {
                    model.recordingStartDate_ = model.recordingStartDate_.addMSecs(model.pauseBeganAt_->msecsTo(now));
                    emit model.recordingStartDateChanged();
                }
                model.pauseBeganAt_.reset();
            }
            model.setPaused(target);
            emit model.operationFinished();
        });
    }, &recorderThread_);
}

bool RecordingViewModel::stopForQuit(std::chrono::milliseconds timeout)
{
    const bool finished = stopRecorder(timeout);
    if (finished && isRecording_) {
        becomeIdle();
        setTitle(QString());
    }
    // Unfinished means the recorder is still busy; asking it would block.
    return finished && !recorder_->hasOwnRecording();
}

bool RecordingViewModel::stopRecorderForExit(std::chrono::milliseconds timeout)
{
    return stopRecorder(timeout) && !recorder_->hasOwnRecording();
}

bool RecordingViewModel::stopRecorder(std::chrono::milliseconds timeout)
{
    auto recorder = recorder_;
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    // Queued behind whatever the recorder is doing, so a start under way is
    // stopped once it has finished.
    runInBackground([recorder, done] {
        try {
            if (recorder->hasOwnRecording()) recorder->stop();
        } catch (...) {
            // Whatever could be closed is closed; the files on disk are what
            // the user keeps.
        }
        done->set_value();
    }, &recorderThread_);
    return future.wait_for(timeout) == std::future_status::ready;
}

} // namespace talvoro
