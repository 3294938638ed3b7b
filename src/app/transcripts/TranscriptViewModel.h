#pragma once
// The Transcripts tab's model: the recording list, the selection and its
// transcript, the transcription queue, playback and the editing operations.
// One instance per process, created by the application and shared by the main
// window, the tray panel and the settings window; main thread only.
//
// The members below are what the rest of the application uses; the
// Transcripts tab adds its own.
#include "app/transcripts/TranscriptChoices.h"
#include "core/RecordingManifest.h"

#include <QObject>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>
#include <vector>

namespace talvoro {

namespace engines {
class TranscriptionPipeline;
}

class TranscriptViewModel : public QObject {
    Q_OBJECT
public:
    // Reads the choices from the defaults (a stored value, else the best
    // downloaded tier, else balanced; language auto); starts no work.
    explicit TranscriptViewModel(QObject* parent = nullptr);
    ~TranscriptViewModel() override;

    ModelChoice modelChoice() const { return modelChoice_; }
    void setModelChoice(ModelChoice choice);
    LanguageChoice languageChoice() const { return languageChoice_; }
    void setLanguageChoice(LanguageChoice choice);

    const std::vector<RecordingManifest>& recordings() const { return recordings_; }
    // Listed recordings without a stored transcript.
    int untranscribedCount() const;
    // Queues every listed recording without a transcript, except one still
    // being captured; returns at once.
    void transcribeAllUntranscribed();
    // Loads the chosen model (and the speaker models) once per run, in the
    // background, when idle and downloaded.
    void prewarmModels();
    // Reloads the 100 newest recordings and selects the first when nothing is.
    void refreshRecordings();

    const std::optional<QString>& selectedRecordingID() const { return selectedRecordingID_; }
    void setSelectedRecordingID(const std::optional<QString>& id);

signals:
    void modelChoiceChanged();
    void languageChoiceChanged();
    void recordingsChanged();
    void selectedRecordingIDChanged();

private:
    ModelChoice modelChoice_ = ModelChoice::balanced;
    LanguageChoice languageChoice_ = LanguageChoice::auto_;
    std::vector<RecordingManifest> recordings_;
    QSet<QString> transcribedIDs_;
    std::optional<QString> selectedRecordingID_;
    bool prewarmStarted_ = false;
    std::shared_ptr<engines::TranscriptionPipeline> pipeline_;
};

} // namespace talvoro
