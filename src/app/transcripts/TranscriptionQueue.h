#pragma once
// The app's transcription queue: the model and language the next run uses,
// and the runs themselves, one at a time, first in first out. A run is the
// engines' job on its own thread; it hands every visible change to the main
// thread, where it applies only while the run is current (its generation)
// and not cancelled, so an abandoned run never writes a transcript or a
// phase. Main thread only.
#include "app/transcripts/TranscriptChoices.h"
#include "core/Segment.h"
#include "engines/TranscriptionJob.h"
#include "engines/TranscriptionServices.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace talvoro {

class TranscriptionQueue : public QObject {
    Q_OBJECT
    Q_PROPERTY(talvoro::TranscriptionQueue::Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString phaseDescription READ phaseDescription NOTIFY phaseChanged)
public:
    // The stage of the run that owns the queue.
    enum class Phase { idle, downloadingModel, downloadingDiarizer, loadingModel, transcribing };
    Q_ENUM(Phase)

    // Reads the choices from the defaults (a stored value, else the best
    // downloaded tier, else balanced; language auto); starts no work.
    explicit TranscriptionQueue(engines::TranscriptionServices services, QObject* parent = nullptr);
    // Whatever the abandoned run still produces is dropped.
    ~TranscriptionQueue() override;

    ModelChoice modelChoice() const { return modelChoice_; }
    // Every assignment, also of the current value, is remembered.
    void setModelChoice(ModelChoice choice);
    LanguageChoice languageChoice() const { return languageChoice_; }
    void setLanguageChoice(LanguageChoice choice);

    Phase phase() const { return phase_; }
    // Progress of the model download, 0 to 1, while one runs.
    std::optional<double> downloadFraction() const { return downloadFraction_; }
    // The recording the queue works on.
    const std::optional<QString>& transcribingID() const { return transcribingID_; }
    // Waiting recordings, oldest first.
    const QStringList& queuedIDs() const { return queuedIDs_; }
    // The status line of the phase ("Preparing model…", ...); empty when idle.
    QString phaseDescription() const;

    // Appends the recording to the queue unless it runs or waits already;
    // refuses one still being captured with a message.
    void enqueueTranscription(const QString& id);
    // Empties the queue and abandons the running run: whatever it still
    // produces is dropped.
    void cancelTranscription();
    // Loads the chosen model (and the speaker models) once per process, in
    // the background, when idle and downloaded.
    void prewarmModels();

signals:
    void modelChoiceChanged();
    void languageChoiceChanged();
    void phaseChanged();
    void downloadFractionChanged();
    void transcribingIDChanged();
    void queuedIDsChanged();
    // A run's transcript; in the store unless saving it failed (reported).
    void transcribed(const QString& id, const std::vector<Segment>& segments, bool saved);
    // A run failed: the recording, its title and the cause as shown.
    void runFailed(const QString& id, const QString& title, const QString& failure);
    // The recording joined the queue.
    void enqueued(const QString& id);
    // For the message line: a refusal or a failure.
    void failed(const QString& message);

private:
    struct Run;
    void processQueue();
    void startRun(RecordingManifest manifest, std::int64_t generation);
    models::DownloadProgress downloadProgress(std::shared_ptr<Run> run, Phase phase);
    void finishRun(const std::shared_ptr<Run>& run, std::optional<std::vector<Segment>> segments,
                   std::optional<QString> failure);
    void setPhase(Phase phase);
    void showStage(engines::TranscriptionStage stage);
    void setDownloadFraction(std::optional<double> fraction);
    void setTranscribingID(const std::optional<QString>& id);

    engines::TranscriptionServices services_;
    ModelChoice modelChoice_ = ModelChoice::balanced;
    LanguageChoice languageChoice_ = LanguageChoice::auto_;
    Phase phase_ = Phase::idle;
    std::optional<double> downloadFraction_;
    std::optional<QString> transcribingID_;
    QStringList queuedIDs_;
    std::shared_ptr<Run> currentRun_;
    std::int64_t runGeneration_ = 0;
    bool didPrewarm_ = false;
};

} // namespace talvoro
