#pragma once
// Where the Transcripts tab meets its models: it reads them into a snapshot,
// tells when anything the tab shows has changed, and turns the few actions
// whose terms differ from the models' (a listed id, a dropped URL, a split
// the dialog showed) into their operations. Every other action of the tab
// is connected to the model that carries it out.
#include "app/transcripts/TranscriptViewSnapshot.h"
#include "app/common/RecentRecording.h"

#include <QList>
#include <QObject>
#include <QUrl>

namespace talvoro {

class TranscriptModels;

class TranscriptViewBinding : public QObject {
    Q_OBJECT
public:
    TranscriptViewBinding(TranscriptModels& models, QObject* parent = nullptr);

    TranscriptModels& models() const { return models_; }
    TranscriptViewSnapshot snapshot() const;

    void select(const QString& id);
    void deleteTranscript(const QString& id);
    void deleteRecording(const QString& id);
    void renameRecording(const QString& id, const QString& title);
    void importFiles(const QList<QUrl>& urls);
    void requestSplit(TranscriptViewTexts::SplitKind kind, double seconds);
    void clearSplitRequest();
    // Carries out exactly the request the dialog showed.
    void performSplit(const TranscriptViewSnapshot::SplitRequest& request);
    void renameSpeaker(const QString& speakerKey, const QString& name);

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
