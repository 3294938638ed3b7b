#include "app/transcripts/TranscriptViewBinding.h"

#include "app/transcripts/TranscriptStyle.h"
#include "app/transcripts/TranscriptViewModel.h"
#include "core/DisplayText.h"
#include "models/ModelStore.h"

#include <algorithm>

namespace talvoro {

using Snapshot = TranscriptViewSnapshot;
using Kind = TranscriptViewTexts::SplitKind;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// Titles and names as shown: cut before Qt ever holds or measures them.
QString shown(const std::string& text) { return QString::fromStdString(DisplayText::cut(text)); }

Snapshot::RunPhase runPhase(TranscriptionQueue::Phase phase)
{
    using Phase = TranscriptionQueue::Phase;
    switch (phase) {
    case Phase::idle: return Snapshot::RunPhase::idle;
    case Phase::downloadingModel: return Snapshot::RunPhase::downloadingModel;
    case Phase::downloadingDiarizer: return Snapshot::RunPhase::downloadingDiarizer;
    case Phase::loadingModel: return Snapshot::RunPhase::loadingModel;
    case Phase::transcribing: return Snapshot::RunPhase::transcribing;
    }
    return Snapshot::RunPhase::idle;
}

TranscriptViewModel::SplitRequest modelRequest(const Snapshot::SplitRequest& request)
{
    return request.kind == Kind::split ? TranscriptViewModel::SplitRequest::split(request.seconds)
                                       : TranscriptViewModel::SplitRequest::truncate(request.seconds);
}

} // namespace

TranscriptViewBinding::TranscriptViewBinding(TranscriptViewModel& model, QObject* parent)
    : QObject(parent), model_(model)
{
    using M = TranscriptViewModel;
    for (auto signal : {&M::selectedRecordingIDChanged, &M::segmentsChanged, &M::speakerRenamesChanged,
                        &M::errorMessageChanged, &M::statusMessageChanged, &M::lastExportURLChanged,
                        &M::splitRequestChanged})
        connect(&model_, signal, this, &TranscriptViewBinding::changed);
    using L = TranscriptLibrary;
    for (auto signal : {&L::recordingsChanged, &L::searchTextChanged, &L::searchIndexChanged, &L::transcribedIDsChanged})
        connect(&model_.library(), signal, this, &TranscriptViewBinding::changed);
    connect(&model_.library(), &L::recordingDurationChanged, this, &TranscriptViewBinding::changed);
    using Q = TranscriptionQueue;
    for (auto signal : {&Q::modelChoiceChanged, &Q::languageChoiceChanged, &Q::phaseChanged,
                        &Q::downloadFractionChanged, &Q::transcribingIDChanged, &Q::queuedIDsChanged})
        connect(&model_.queue(), signal, this, &TranscriptViewBinding::changed);
    using P = TranscriptPlayback;
    for (auto signal : {&P::isPlayingChanged, &P::playbackTimeChanged, &P::playbackDurationChanged})
        connect(&model_.playback(), signal, this, &TranscriptViewBinding::changed);
    for (auto signal : {&M::segmentsChanged, &M::speakerRenamesChanged, &M::selectedRecordingIDChanged})
        connect(&model_, signal, this, [this] { segmentsDirty_ = true; });
}

Snapshot TranscriptViewBinding::snapshot() const
{
    Snapshot s;
    // Not empty before the first listing has arrived.
    const TranscriptLibrary& library = model_.library();
    s.libraryEmpty = library.recordings().empty() && !library.isListingRecordings();
    s.searchText = library.searchText();
    const TranscriptionQueue& queue = model_.queue();
    s.transcribingID = queue.transcribingID();
    const QStringList& queued = queue.queuedIDs();
    s.queuedCount = int(queued.size());
    for (const RecentRecording* entry : library.filteredEntries()) {
        const RecentRecording& recording = *entry;
        const QString id = qs(recording.manifest.id);
        s.filteredRecordings.push_back({id, shown(recording.manifest.title), recording.manifest.createdAt,
                                        recording.duration, s.transcribingID == id, queued.contains(id),
                                        library.isTranscribed(id)});
    }
    if (const RecentRecording* selected = model_.selectedEntry()) {
        s.selectedRecording = Snapshot::Recording{qs(selected->manifest.id), shown(selected->manifest.title),
                                                  selected->manifest.createdAt, selected->duration};
        s.selectedIsQueued = queued.contains(s.selectedRecording->id);
    }
    if (s.transcribingID)
        s.transcribingTitle = library.recordingTitle(*s.transcribingID);
    s.phase = runPhase(queue.phase());
    s.downloadFraction = queue.downloadFraction();
    s.phaseDescription = queue.phaseDescription();

    s.modelChoice = queue.modelChoice();
    s.languageChoice = queue.languageChoice();
    const models::WhisperModelTier tier = whisperTier(s.modelChoice);
    // Asked afresh on every read, so models downloaded or deleted in the
    // settings window show at once.
    s.modelDownloaded = models::ModelStore::isDownloaded(tier);
    s.approximateSize = qs(models::ModelStore::approximateSize(tier));

    s.errorMessage = model_.errorMessage();
    s.statusMessage = model_.statusMessage();
    if (const auto& exported = model_.lastExportURL())
        s.lastExportName = shown(exported->filename().string());

    // The rows change only with the transcript and the speaker names, not
    // with every tick of playback.
    if (segmentsDirty_) {
        segmentItems_.clear();
        const std::vector<std::string> speakers = model_.detectedSpeakers();
        speakerCount_ = int(speakers.size());
        std::map<std::string, std::pair<QColor, int>> bySpeaker;
        // Straight from the model's segments: a copy of the rows would copy
        // texts that may be megabytes long.
        const std::vector<Segment>& segments = model_.segments();
        const auto& renames = model_.speakerRenames();
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& segment = segments[i];
            auto found = bySpeaker.find(segment.speaker);
            if (found == bySpeaker.end())
                found = bySpeaker
                            .emplace(segment.speaker,
                                     std::pair{TranscriptStyle::speakerColour(model_.color(segment.speaker)),
                                               model_.segmentCount(segment.speaker)})
                            .first;
            const auto renamed = renames.find(segment.speaker);
            const std::string& displayName = renamed != renames.end() ? renamed->second : segment.speaker;
            segmentItems_.push_back({int(i), segment.start, qs(segment.text), qs(segment.speaker), shown(displayName),
                                     found->second.first, found->second.second});
        }
        segmentsDirty_ = false;
    }
    s.segments = segmentItems_;
    s.transcriptLoading = model_.isLoadingTranscript();
    s.speakerCount = speakerCount_;

    const TranscriptPlayback& playback = model_.playback();
    s.isPlaying = playback.isPlaying();
    s.playbackTime = playback.playbackTime();
    s.playbackDuration = playback.playbackDuration();
    s.currentSegmentID = model_.currentSegmentID();
    if (const auto& request = model_.splitRequest())
        s.splitRequest = Snapshot::SplitRequest{
            request->kind == TranscriptViewModel::SplitRequest::Kind::split ? Kind::split : Kind::truncate,
            request->position};
    return s;
}

void TranscriptViewBinding::reloadRecordings() { model_.library().reloadRecordings(); }
void TranscriptViewBinding::select(const QString& id) { model_.setSelectedRecordingID(id); }
void TranscriptViewBinding::setSearchText(const QString& text) { model_.library().setSearchText(text); }
void TranscriptViewBinding::setModelChoice(ModelChoice choice) { model_.queue().setModelChoice(choice); }
void TranscriptViewBinding::setLanguageChoice(LanguageChoice choice) { model_.queue().setLanguageChoice(choice); }
void TranscriptViewBinding::enqueueTranscription(const QString& id) { model_.queue().enqueueTranscription(id); }
void TranscriptViewBinding::cancelTranscription() { model_.queue().cancelTranscription(); }

std::optional<RecentRecording> TranscriptViewBinding::listed(const QString& id) const
{
    if (const RecentRecording* recording = model_.library().entry(id)) return *recording;
    return std::nullopt;
}

void TranscriptViewBinding::deleteTranscript(const QString& id)
{
    if (const auto recording = listed(id))
        model_.library().deleteTranscript(*recording);
}

void TranscriptViewBinding::deleteRecording(const QString& id)
{
    if (const auto recording = listed(id))
        model_.library().deleteRecording(*recording);
}

void TranscriptViewBinding::renameRecording(const QString& id, const QString& title)
{
    if (const auto recording = listed(id))
        model_.library().renameRecording(*recording, title);
}

void TranscriptViewBinding::importFiles(const QList<QUrl>& urls)
{
    // Each file on its own, in the order given; what is not a local file
    // reaches the import as it is, which reports it.
    for (const QUrl& url : urls)
        model_.library().importFile(std::filesystem::path(
            (url.isLocalFile() ? url.toLocalFile() : url.toString()).toStdString()));
}

void TranscriptViewBinding::requestSplit(Kind kind, double seconds)
{
    model_.setSplitRequest(modelRequest({kind, seconds}));
}

void TranscriptViewBinding::clearSplitRequest() { model_.setSplitRequest(std::nullopt); }

void TranscriptViewBinding::performSplit(const Snapshot::SplitRequest& request)
{
    model_.setSplitRequest(modelRequest(request));
    model_.performSplitRequest();
}

void TranscriptViewBinding::createTrimmedCopy(double start, double end) { model_.createTrimmedCopy(start, end); }
void TranscriptViewBinding::summarizeInClaude() { model_.summarizeInClaude(); }
void TranscriptViewBinding::togglePlayback() { model_.playback().togglePlayback(); }
void TranscriptViewBinding::seek(double seconds) { model_.playback().seek(seconds); }
void TranscriptViewBinding::startPlayback(double seconds) { model_.playback().startPlayback(seconds); }
void TranscriptViewBinding::exportTranscript(ExportFormat format) { model_.exportTranscript(format); }
void TranscriptViewBinding::copyTranscript() { model_.copyTranscript(); }
void TranscriptViewBinding::revealLastExport() { model_.revealLastExport(); }

void TranscriptViewBinding::renameSpeaker(const QString& speakerKey, const QString& name)
{
    model_.rename(speakerKey.toStdString(), name);
}

void TranscriptViewBinding::updateSegmentText(int id, const QString& text) { model_.updateSegmentText(id, text); }

} // namespace talvoro
