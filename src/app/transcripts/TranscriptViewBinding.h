#pragma once
// The one place where the Transcripts tab meets the transcript model: it
// reads the model into a snapshot, tells when anything the tab shows has
// changed, and hands the tab's actions on to the model's operations.
#include "app/transcripts/TranscriptViewSnapshot.h"
#include "app/common/RecentRecording.h"
#include "core/ExportFormat.h"

#include <QList>
#include <QObject>
#include <QUrl>

namespace talvoro {

class TranscriptModels;

class TranscriptViewBinding : public QObject {
    Q_OBJECT
public:
    TranscriptViewBinding(TranscriptModels& models, QObject* parent = nullptr);

    TranscriptViewSnapshot snapshot() const;

    void reloadRecordings();
    void select(const QString& id);
    void setSearchText(const QString& text);
    void setModelChoice(ModelChoice choice);
    void setLanguageChoice(LanguageChoice choice);
    void enqueueTranscription(const QString& id);
    void cancelTranscription();
    void deleteTranscript(const QString& id);
    void deleteRecording(const QString& id);
    void renameRecording(const QString& id, const QString& title);
    void importFiles(const QList<QUrl>& urls);
    void requestSplit(TranscriptViewTexts::SplitKind kind, double seconds);
    void clearSplitRequest();
    // Carries out exactly the request the dialog showed.
    void performSplit(const TranscriptViewSnapshot::SplitRequest& request);
    void createTrimmedCopy(double start, double end);
    void summarizeInClaude();
    void togglePlayback();
    void seek(double seconds);
    void startPlayback(double seconds);
    void exportTranscript(ExportFormat format);
    void copyTranscript();
    void revealLastExport();
    void renameSpeaker(const QString& speakerKey, const QString& name);
    void updateSegmentText(int id, const QString& text);

signals:
    // Anything the tab shows may have changed.
    void changed();

private:
    std::optional<RecentRecording> listed(const QString& id) const;

    TranscriptModels& models_;
    // The segment rows as last read; rebuilt when the transcript or the
    // speaker names change.
    mutable bool segmentsDirty_ = true;
    mutable std::vector<SegmentListItem> segmentItems_;
    mutable int speakerCount_ = 0;
};

} // namespace talvoro
