#include "app/transcripts/TranscriptViewBinding.h"

#include "app/transcripts/TranscriptViewModel.h"
#include "engines/WhisperModels.h"

namespace talvoro {

using Snapshot = TranscriptViewSnapshot;

namespace {
QString qs(const std::string& text) { return QString::fromStdString(text); }
} // namespace

TranscriptViewBinding::TranscriptViewBinding(TranscriptViewModel& model, QObject* parent)
    : QObject(parent), model_(model)
{
    for (auto signal : {&TranscriptViewModel::modelChoiceChanged, &TranscriptViewModel::languageChoiceChanged,
                        &TranscriptViewModel::recordingsChanged, &TranscriptViewModel::selectedRecordingIDChanged})
        connect(&model_, signal, this, &TranscriptViewBinding::changed);
}

Snapshot TranscriptViewBinding::snapshot() const
{
    Snapshot s;
    const auto& recordings = model_.recordings();
    s.libraryEmpty = recordings.empty();
    const std::optional<QString>& selected = model_.selectedRecordingID();
    for (const RecentRecording& recording : recordings) {
        const RecordingManifest& manifest = recording.manifest;
        SidebarRecording row;
        row.id = qs(manifest.id);
        row.title = qs(manifest.title);
        row.createdAt = manifest.createdAt;
        s.filteredRecordings.push_back(row);
        if (selected && *selected == row.id)
            s.selectedRecording = Snapshot::Recording{row.id, row.title, row.createdAt, row.duration};
    }
    s.modelChoice = model_.modelChoice();
    s.languageChoice = model_.languageChoice();
    const engines::WhisperModelTier tier = whisperTier(s.modelChoice);
    s.modelDownloaded = engines::WhisperModels::isDownloaded(tier);
    s.approximateSize = qs(engines::WhisperModels::approximateSize(tier));
    return s;
}

void TranscriptViewBinding::refreshRecordings() { model_.refreshRecordings(); }
void TranscriptViewBinding::select(const QString& id) { model_.setSelectedRecordingID(id); }
void TranscriptViewBinding::setSearchText(const QString&) {}
void TranscriptViewBinding::setModelChoice(ModelChoice choice) { model_.setModelChoice(choice); }
void TranscriptViewBinding::setLanguageChoice(LanguageChoice choice) { model_.setLanguageChoice(choice); }
void TranscriptViewBinding::enqueueTranscription(const QString&) {}
void TranscriptViewBinding::cancelTranscription() {}
void TranscriptViewBinding::deleteTranscript(const QString&) {}
void TranscriptViewBinding::deleteRecording(const QString&) {}
void TranscriptViewBinding::renameRecording(const QString&, const QString&) {}
void TranscriptViewBinding::importFiles(const QList<QUrl>&) {}
void TranscriptViewBinding::requestSplit(TranscriptViewTexts::SplitKind, double) {}
void TranscriptViewBinding::clearSplitRequest() {}
void TranscriptViewBinding::performSplit(const Snapshot::SplitRequest&) {}
void TranscriptViewBinding::createTrimmedCopy(double, double) {}
void TranscriptViewBinding::summarizeInClaude() {}
void TranscriptViewBinding::togglePlayback() {}
void TranscriptViewBinding::seek(double) {}
void TranscriptViewBinding::startPlayback(double) {}
void TranscriptViewBinding::exportTranscript(ExportFormat) {}
void TranscriptViewBinding::copyTranscript() {}
void TranscriptViewBinding::revealLastExport() {}
void TranscriptViewBinding::renameSpeaker(const QString&, const QString&) {}
void TranscriptViewBinding::updateSegmentText(int, const QString&) {}

} // namespace talvoro
