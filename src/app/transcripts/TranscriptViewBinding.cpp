/*
 * Turns the Transcripts models into one TranscriptViewSnapshot of Qt values, and forwards the
 * view's actions back to those models. The constructor routes the change signals of
 * OpenTranscript, TranscriptLibrary, TranscriptionQueue and TranscriptPlayback into the single
 * changed signal. The view answers by calling snapshot, which reads all four models afresh each
 * time. Segment rows are the one cached part: they are rebuilt only after a segment,
 * speaker-rename or selection change sets segmentsDirty_, so playback ticks reuse them. Actions on
 * a recording look up its id in the library first and do nothing for an id no longer listed.
 */
#include "app/transcripts/TranscriptViewBinding.h"

#include "app/common/ShownTitle.h"
#include "app/transcripts/TranscriptStyle.h"
#include "app/transcripts/TranscriptModels.h"
#include "core/DisplayText.h"
#include "models/ModelStore.h"

#include <algorithm>

namespace talvoro {

using Snapshot = TranscriptViewSnapshot;
using Kind = TranscriptViewTexts::SplitKind;

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }
// Names as shown: cut before Qt ever holds or measures them.
QString shown(const std::string& text) { return QString::fromStdString(DisplayText::cut(text)); }

// Maps each queue phase one to one. The trailing return covers a value outside the enum.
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

OpenTranscript::SplitRequest modelRequest(const Snapshot::SplitRequest& request)
{
    return request.kind == Kind::split ? OpenTranscript::SplitRequest::split(request.seconds)
                                       : OpenTranscript::SplitRequest::truncate(request.seconds);
}

} // namespace

TranscriptViewBinding::TranscriptViewBinding(TranscriptModels& models, QObject* parent)
    : QObject(parent), models_(models)
{
    OpenTranscript& open = models_.openTranscript();
    using M = OpenTranscript;
    // Every listed signal only triggers changed. What changed is not passed on, because the view
    // re-reads everything through snapshot.
    for (auto signal : {&M::selectedRecordingIDChanged, &M::segmentsChanged, &M::speakerRenamesChanged,
                        &M::errorMessageChanged, &M::statusMessageChanged, &M::lastExportPathChanged,
                        &M::splitRequestChanged})
        connect(&open, signal, this, &TranscriptViewBinding::changed);
    using L = TranscriptLibrary;
    for (auto signal : {&L::recordingsChanged, &L::searchTextChanged, &L::searchIndexChanged, &L::transcribedIDsChanged})
        connect(&models_.library(), signal, this, &TranscriptViewBinding::changed);
    connect(&models_.library(), &L::recordingDurationChanged, this, &TranscriptViewBinding::changed);
    using Q = TranscriptionQueue;
    for (auto signal : {&Q::modelChoiceChanged, &Q::languageChoiceChanged, &Q::phaseChanged,
                        &Q::downloadFractionChanged, &Q::transcribingIDChanged, &Q::queuedIDsChanged})
        connect(&models_.queue(), signal, this, &TranscriptViewBinding::changed);
    using P = TranscriptPlayback;
    for (auto signal : {&P::isPlayingChanged, &P::playbackTimeChanged, &P::playbackDurationChanged})
        connect(&models_.playback(), signal, this, &TranscriptViewBinding::changed);
    // Connected after the changed connections above, so for these signals changed runs first. A
    // snapshot read synchronously inside that slot would still see the old rows; the view's
    // deferred render reads them after both slots have run.
    for (auto signal : {&M::segmentsChanged, &M::speakerRenamesChanged, &M::selectedRecordingIDChanged})
        connect(&open, signal, this, [this] { segmentsDirty_ = true; });
}

Snapshot TranscriptViewBinding::snapshot() const
{
    Snapshot s;
    const OpenTranscript& open = models_.openTranscript();
    // Not empty before the first listing has arrived.
    const TranscriptLibrary& library = models_.library();
    // The library counts as empty only once a listing has finished with no entries. While the
    // first listing runs, the no-recordings page is not shown.
    s.libraryEmpty = library.recordings().empty() && !library.isListingRecordings();
    s.searchText = library.searchText();
    const TranscriptionQueue& queue = models_.queue();
    s.transcribingID = queue.transcribingID();
    const QStringList& queued = queue.queuedIDs();
    s.queuedCount = int(queued.size());
    // Each row is marked as transcribing, queued and transcribed from the same reads, so the
    // sidebar's flags agree with the queue fields above.
    for (const RecentRecording* entry : library.filteredEntries()) {
        const RecentRecording& recording = *entry;
        const QString id = qs(recording.manifest.id);
        s.filteredRecordings.push_back({id, shownTitle(recording.manifest.title), recording.manifest.createdAt,
                                        recording.duration, s.transcribingID == id, queued.contains(id),
                                        library.isTranscribed(id)});
    }
    // With no selected entry, selectedRecording stays empty and selectedIsQueued keeps its
    // default.
    if (const RecentRecording* selected = open.selectedEntry()) {
        s.selectedRecording = Snapshot::Recording{qs(selected->manifest.id), shownTitle(selected->manifest.title),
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

    s.errorMessage = open.errorMessage();
    s.statusMessage = open.statusMessage();
    // Only the file name of the last export is shown, never its folder.
    if (const auto& exported = open.lastExportPath())
        s.lastExportName = shownTitle(exported->filename().string());

    // The rows change only with the transcript and the speaker names, not
    // with every tick of playback.
    if (segmentsDirty_) {
        segmentItems_.clear();
        const std::vector<std::string> speakers = open.detectedSpeakers();
        speakerCount_ = int(speakers.size());
        // Colour and segment count are looked up once per speaker per rebuild. For example, 200
        // segments from 2 speakers call color and segmentCount twice each, not 200 times.
        std::map<std::string, std::pair<QColor, int>> bySpeaker;
        // Straight from the model's segments: a copy of the rows would copy
        // texts that may be megabytes long.
        const std::vector<Segment>& segments = open.segments();
        const auto& renames = open.speakerRenames();
        for (std::size_t i = 0; i < segments.size(); ++i) {
            const Segment& segment = segments[i];
            auto found = bySpeaker.find(segment.speaker);
            if (found == bySpeaker.end())
                found = bySpeaker
                            .emplace(segment.speaker,
                                     std::pair{TranscriptStyle::speakerColour(open.color(segment.speaker)),
                                               open.segmentCount(segment.speaker)})
                            .first;
            const auto renamed = renames.find(segment.speaker);
            // The rename if there is one, else the raw speaker key. The row also keeps the raw
            // key, so a later rename still targets the key.
            const std::string& displayName = renamed != renames.end() ? renamed->second : segment.speaker;
            // The index in the model's segment list becomes the row's id.
            segmentItems_.push_back({int(i), segment.start, QByteArray::fromStdString(segment.text),
                                     qs(segment.speaker), shown(displayName),
                                     found->second.first, found->second.second});
        }
        // Cleared only after a full rebuild, so a later read reuses these rows until the next
        // segment, rename or selection signal.
        segmentsDirty_ = false;
    }
    // The cached rows are returned on every read. Their texts are QByteArray, which Qt shares
    // implicitly.
    s.segments = segmentItems_;
    s.transcriptLoading = open.isLoadingTranscript();
    s.speakerCount = speakerCount_;

    const TranscriptPlayback& playback = models_.playback();
    s.isPlaying = playback.isPlaying();
    s.playbackTime = playback.playbackTime();
    s.playbackDuration = playback.playbackDuration();
    s.currentSegmentID = open.currentSegmentID();
    if (const auto& request = open.splitRequest())
        s.splitRequest = Snapshot::SplitRequest{
            request->kind == OpenTranscript::SplitRequest::Kind::split ? Kind::split : Kind::truncate,
            request->position};
    return s;
}

void TranscriptViewBinding::select(const QString& id) { models_.openTranscript().setSelectedRecordingID(id); }

// Returns the library's entry by value, or nullopt when the id is not listed.
std::optional<RecentRecording> TranscriptViewBinding::listed(const QString& id) const
{
    if (const RecentRecording* recording = models_.library().entry(id)) return *recording;
    return std::nullopt;
}

void TranscriptViewBinding::deleteTranscript(const QString& id)
{
    if (const auto recording = listed(id))
        models_.library().deleteTranscript(*recording);
}

void TranscriptViewBinding::deleteRecording(const QString& id)
{
    if (const auto recording = listed(id))
        models_.library().deleteRecording(*recording);
}

void TranscriptViewBinding::renameRecording(const QString& id, const QString& title)
{
    if (const auto recording = listed(id))
        models_.library().renameRecording(*recording, title);
}

// Each URL is handed to the library's import separately.
void TranscriptViewBinding::importFiles(const QList<QUrl>& urls)
{
    // Each file on its own, in the order given; what is not a local file
    // reaches the import as it is, which reports it.
    for (const QUrl& url : urls)
        models_.library().importFile(std::filesystem::path(
            (url.isLocalFile() ? url.toLocalFile() : url.toString()).toStdString()));
}

void TranscriptViewBinding::requestSplit(Kind kind, double seconds)
{
    models_.openTranscript().setSplitRequest(modelRequest({kind, seconds}));
}

void TranscriptViewBinding::clearSplitRequest() { models_.openTranscript().setSplitRequest(std::nullopt); }

// The request shown in the dialog is written back first, so the split performs that request even
// if the model's request changed or was cleared while the box closed.
void TranscriptViewBinding::performSplit(const Snapshot::SplitRequest& request)
{
    models_.openTranscript().setSplitRequest(modelRequest(request));
    models_.openTranscript().performSplitRequest();
}


void TranscriptViewBinding::renameSpeaker(const QString& speakerKey, const QString& name)
{
    // The speaker key goes over as a std::string, and the name stays a QString.
    models_.openTranscript().rename(speakerKey.toStdString(), name);
}


} // namespace talvoro
