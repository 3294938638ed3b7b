#pragma once
// The one recording controller of the application, shared by the Record tab,
// the tray panel, the toolbar chip and the global shortcut. Main thread only;
// the recorder's blocking work (device listing for a start, start, stop,
// pause) runs one operation at a time on a worker thread, and results come
// back to the main thread, so no control ever waits.
//
// Every start/stop request goes through one guard: while a start or stop is
// in flight, a further request is kept as one deferred request (a stop pressed
// during a slow start still stops; a double click never starts twice). A
// toggle press that follows the previous one within accidentalPressWindow is
// a double click and is ignored.
#include "app/recording/LevelStore.h"
#include "app/common/BackgroundThreads.h"
#include "app/common/RecordingFiles.h"
#include "audio/InputDevices.h"
#include "audio/Recorder.h"
#include "core/RecordingManifest.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace talvoro {

// One message of the Record tab's banners. Each report has its own entry, so
// none overwrites another; the user dismisses them one by one.
struct RecordingMessage {
    enum class Kind {
        startFailed,  // cleared by the next start
        stopFailed,
        lostAudio,    // the recorder's report of a track that lost audio
        emptyTracks,
        autoStopped,
        notSaving,      // while the tracks cannot be written; gone once they can
        deviceChanged,  // the microphone went away or came back mid-recording
        stateNotSaved,  // a stop could not update the recording-state file; gone once a retry did
    };
    quint64 id = 0;
    Kind kind = Kind::startFailed;
    QString text;
};

class RecordingViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool isRecording READ isRecording NOTIFY isRecordingChanged)
    Q_PROPERTY(bool isPaused READ isPaused NOTIFY isPausedChanged)
    Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY titleChanged)
    Q_PROPERTY(bool micAccessDenied READ micAccessDenied WRITE setMicAccessDenied NOTIFY micAccessDeniedChanged)
    Q_PROPERTY(bool soundServerReachable READ soundServerReachable NOTIFY soundServerReachableChanged)
    Q_PROPERTY(bool toggleInFlight READ toggleInFlight NOTIFY toggleInFlightChanged)
public:
    explicit RecordingViewModel(QObject* parent = nullptr);
    // Shorter silence intervals, for tests.
    RecordingViewModel(RecorderTimings timings, QObject* parent);
    ~RecordingViewModel() override;

    const std::vector<InputDevice>& devices() const { return devices_; }
    const std::optional<std::string>& selectedDeviceID() const { return selectedDeviceID_; }
    void setSelectedDeviceID(const std::optional<std::string>& id);
    const QString& title() const { return title_; }
    void setTitle(const QString& title);
    // The title, or "Meeting" when it is empty.
    QString currentTitle() const;

    bool isRecording() const { return isRecording_; }
    bool isPaused() const { return isPaused_; }
    // The instant the elapsed time counts from; moved forward by each pause.
    const QDateTime& recordingStartDate() const { return recordingStartDate_; }
    // Seconds recorded so far (paused spans left out); 0 while idle.
    double elapsedSeconds() const;

    const std::vector<RecordingMessage>& messages() const { return messages_; }
    // The oldest message still shown, if any.
    std::optional<QString> errorMessage() const;
    void dismissMessage(quint64 id);
    void dismissAllMessages();

    const std::optional<RecordingManifest>& lastRecording() const { return lastRecording_; }
    bool micAccessDenied() const { return micAccessDenied_; }
    void setMicAccessDenied(bool denied);
    // Whether the sound server answered the last device listing (a refresh
    // or a start). While it does not, there are no devices, and nothing can
    // be recorded until a later listing finds it.
    bool soundServerReachable() const { return soundServerReachable_; }
    const std::vector<RecentRecording>& recentRecordings() const { return recentRecordings_; }
    LevelStore& levels() { return *levels_; }
    bool toggleInFlight() const { return inFlight_.has_value(); }
    // A start is under way (the sound server may be slow to answer).
    bool isStarting() const { return inFlight_ == Operation::start; }
    // What every control that starts a recording says meanwhile.
    static QString startingText();

    static constexpr std::chrono::milliseconds accidentalPressWindow{500};
    // Tests press faster than a person does.
    void setAccidentalPressWindow(std::chrono::milliseconds window) { pressWindow_ = window; }

    // Relists the devices and keeps or picks the selection (in the
    // background; devicesChanged follows).
    void refreshDevices();
    // Republishes the three newest recordings at once, durations absent, and
    // fills the durations in as they are measured.
    void refreshRecents();
    // The same with the newest recordings listed already (the first three
    // are shown).
    void showRecents(std::vector<RecordingManifest> newest);

    // The shared record toggle of the button, the shortcut, the in-window
    // fallback and the panel. Returns at once.
    void toggleRecording();
    // Directed requests through the same guard.
    void startRecording();
    void stopRecording();
    // Pauses or resumes; dropped while idle and while a stop is pending.
    void togglePause();

    // For quitting: stops this process's recording and waits at most
    // `timeout` for the tracks to be closed. True when nothing of ours
    // records any more. Blocks the caller; used only while the program ends.
    bool stopForQuit(std::chrono::milliseconds timeout);
    // The same without a word to the model or its views: for a program that
    // ends without its display, from whichever thread noticed that.
    bool stopRecorderForExit(std::chrono::milliseconds timeout);

signals:
    void devicesChanged();
    void selectedDeviceIDChanged();
    void titleChanged();
    void isRecordingChanged(bool recording);
    void isPausedChanged(bool paused);
    void recordingStartDateChanged();
    void messagesChanged();
    void lastRecordingChanged();
    void micAccessDeniedChanged();
    void soundServerReachableChanged();
    void recentRecordingsChanged();
    void toggleInFlightChanged();
    // A start, stop or pause request has been answered (for tests and the
    // quit path).
    void operationFinished();

private:
    enum class Operation { start, stop };
    struct DeviceListing;
    struct StartResult;
    struct StopResult;
    struct AutoStopRelay;

    void request(Operation operation);
    void begin(Operation operation);
    void finish();
    void runStart();
    void runStop();
    void applyStart(StartResult result);
    void applyStop(StopResult result);
    // Stops this process's recording on the recorder's thread; true when
    // that ended within `timeout`. Touches nothing of the model.
    bool stopRecorder(std::chrono::milliseconds timeout);
    void handleAutoStop(const StoppedRecording& stopped);
    void applyHealth(const RecordingHealth& health);
    void reportStopped(const StoppedRecording& stopped);
    void removeMessages(RecordingMessage::Kind kind);
    void applyDevices(DeviceListing listing);
    void becomeIdle();
    void addMessage(RecordingMessage::Kind kind, const QString& text);
    void setRecording(bool recording);
    void setPaused(bool paused);

    std::vector<InputDevice> devices_;
    std::optional<std::string> selectedDeviceID_;
    QString title_;
    bool isRecording_ = false;
    bool isPaused_ = false;
    QDateTime recordingStartDate_ = QDateTime::currentDateTimeUtc();
    std::optional<QDateTime> pauseBeganAt_;
    std::vector<RecordingMessage> messages_;
    quint64 nextMessageID_ = 1;
    std::optional<RecordingManifest> lastRecording_;
    bool micAccessDenied_ = false;
    bool soundServerReachable_ = true;
    std::vector<RecentRecording> recentRecordings_;
    std::shared_ptr<LevelStore> levels_ = std::make_shared<LevelStore>();

    std::chrono::milliseconds pressWindow_ = accidentalPressWindow;
    std::optional<std::chrono::steady_clock::time_point> lastPress_;
    std::size_t micSwitchesShown_ = 0; // of the running recording
    std::optional<Operation> inFlight_;
    std::optional<Operation> deferred_;
    int pauseRequests_ = 0;       // pause changes sent and not yet answered
    bool pauseTarget_ = false;    // the state the last sent pause change asks for

    std::shared_ptr<Recorder> recorder_;
    std::shared_ptr<AutoStopRelay> relay_;
    BackgroundThreads recorderThread_{1}; // one thread: the recorder's operations in order
};

// Chooses the microphone after a relisting: the current one while listed,
// else the system default, else the first listed, else none.
std::optional<std::string> chooseDevice(const std::vector<InputDevice>& devices,
                                        const std::optional<std::string>& current,
                                        const std::optional<InputDevice>& systemDefault);

// Why the recorder ended a recording by itself, in the user's words; empty
// for the user's own stop.
QString autoStopMessage(RecordingEnd reason);

// The warning after a stop when a track the recording was started with holds
// no audio; empty when all of them have audio.
QString emptyTrackWarning(const StoppedRecording& stopped);

} // namespace talvoro
