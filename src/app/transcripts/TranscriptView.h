#pragma once
// The Transcripts tab: the recording sidebar beside the detail area, and
// every dialog of the tab (rename, delete, split or cut, trim, import). The
// main window builds it anew on every visit to the tab, so its dialog state
// starts afresh each time. All data and every operation belong to the
// Transcripts models: read through TranscriptViewBinding's snapshot, and
// acted on through the binding or the model that carries the action out.
#include "app/transcripts/TranscriptViewSnapshot.h"

#include <QPointer>
#include <QWidget>

#include <optional>

class QFileDialog;
class QLabel;
class QSplitter;
class QStackedWidget;

namespace talvoro {

class AppState;
class ModelStageCard;
class NoRecordingsState;
class NoTranscriptState;
class RecordingSidebar;
class TranscribingState;
class TranscriptPane;
class TranscriptViewBinding;
class TranscriptModels;
class TrimSheet;

class TranscriptView : public QWidget {
    Q_OBJECT
public:
    TranscriptView(AppState& appState, TranscriptModels& models, QWidget* parent = nullptr);
    ~TranscriptView() override;

    // Which content the detail area shows.
    enum class Detail { noRecordings, selectRecording, modelStage, transcribing, transcript, noTranscript };
    Detail detail() const { return detail_; }

    // Reads the model and shows it now (changes are otherwise shown on the
    // next pass of the event loop, once per burst of changes).
    void renderNow();
    const TranscriptViewSnapshot& snapshot() const { return snapshot_; }

    // The dialogs' presentation state.
    bool isImporting() const;
    bool isTrimming() const;
    std::optional<QString> deleteCandidate() const { return deleteCandidate_; }
    std::optional<QString> renameCandidate() const { return renameCandidate_; }
    QString renameDraft() const { return renameDraft_; }

    void setImporting(bool importing);
    void setTrimming(bool trimming);
    void setDeleteCandidate(const std::optional<QString>& id);
    void setRenameCandidate(const std::optional<QString>& id);

    // Where the keyboard starts on this tab: the recording list.
    QWidget* mainControl() const;

    RecordingSidebar* sidebar() const { return sidebar_; }
    NoRecordingsState* noRecordingsState() const { return noRecordings_; }
    NoTranscriptState* noTranscriptState() const { return noTranscript_; }
    ModelStageCard* modelStageCard() const { return stageCard_; }
    TranscribingState* transcribingState() const { return transcribing_; }
    TranscriptPane* transcriptPane() const { return pane_; }
    QWidget* openDialog() const;
    TrimSheet* trimSheet() const;
    QFileDialog* importer() const;
    QSplitter* splitter() const { return splitter_; }
    TranscriptViewBinding* binding() const { return binding_; }

signals:
    // "Manage Whisper models…": the settings window should open.
    void settingsRequested();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void scheduleRender();
    void render();
    void renderSidebar();
    void renderDetail();
    // Shows the detail page that holds this content.
    void showDetailPage(QWidget* content);
    void updateSplitDialog();
    void connectSidebar();
    void connectDetail();

    AppState& appState_;
    TranscriptViewBinding* binding_;
    TranscriptViewSnapshot snapshot_;
    bool renderScheduled_ = false;
    Detail detail_ = Detail::noRecordings;
    std::optional<QString> shownRecordingID_;

    QSplitter* splitter_;
    RecordingSidebar* sidebar_;
    QStackedWidget* detailStack_;
    NoRecordingsState* noRecordings_;
    QLabel* selectPlaceholder_;
    ModelStageCard* stageCard_;
    TranscribingState* transcribing_;
    TranscriptPane* pane_;
    NoTranscriptState* noTranscript_;

    QPointer<QFileDialog> importer_;
    QPointer<TrimSheet> trimSheet_;
    std::optional<QString> deleteCandidate_;
    QPointer<QWidget> deleteDialog_;
    std::optional<QString> renameCandidate_;
    QString renameDraft_;
    QPointer<QWidget> renameDialog_;
    QPointer<QWidget> splitDialog_;
    std::optional<TranscriptViewSnapshot::SplitRequest> shownSplit_;
};

} // namespace talvoro
