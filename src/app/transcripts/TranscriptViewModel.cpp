/*
 * Keeps the Transcripts tab's list of recent recordings, which of them have transcripts, their
 * measured durations, the search index and the selected recording's transcript and speaker names.
 * Slow work (listing, measuring tracks, building the index, reading a large transcript) runs on
 * the global thread pool. It returns through runOnMainThread with a QPointer to the model, and
 * there a generation counter (listing, index or transcript) drops any result that newer state has
 * replaced. Queue and playback signals feed the error message, the transcribed set, the index and
 * the selection's segments. Changing the selection clears the messages, stops playback and rereads
 * the transcript.
 */
#include "app/transcripts/TranscriptViewModel.h"

#include "app/common/RecordingFiles.h"
#include "app/common/MainThread.h"
#include "app/common/RecordingPaths.h"
#include "app/transcripts/ActiveCapture.h"
#include "app/transcripts/SearchIndex.h"
#include "core/DisplayText.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "engines/Transcriber.h"

#include <QThreadPool>

namespace talvoro {

namespace {

// The Transcripts tab lists the newest hundred.
constexpr int listedCount = 100;

// A selection's transcript and speaker names up to this size are read at
// once; larger ones (megabytes of text take a noticeable time to parse) are
// read in the background.
constexpr std::uintmax_t readAtOnceLimit = 512 * 1024;

// What one read of the selection yields: cleaned segments and speaker display names. A background
// read hands it to the main thread inside a shared_ptr.
struct SelectionTranscript {
    std::vector<Segment> segments;
    std::map<std::string, std::string> names;
};

// Returns 0 on any filesystem error, so a missing transcript or sidecar counts as empty and keeps
// the total under the read-at-once limit.
std::uintmax_t fileSize(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

TranscriptViewModel::TranscriptViewModel(QObject* parent)
    : TranscriptViewModel(engines::TranscriptionServices::standard(), parent)
{
}

// The playback callback asks for selectedTracks() each time it needs tracks, so it follows the
// current selection. Playback and queue failures both land in errorMessage, and a new enqueue
// clears it.
TranscriptViewModel::TranscriptViewModel(engines::TranscriptionServices services, QObject* parent)
    : QObject(parent), queue_(std::move(services)), playback_([this] { return selectedTracks(); })
{
    auto showError = [this](const QString& message) { setErrorMessage(message); };
    connect(&playback_, &TranscriptPlayback::failed, this, showError);
    connect(&queue_, &TranscriptionQueue::failed, this, showError);
    connect(&queue_, &TranscriptionQueue::enqueued, this, [this] { setErrorMessage(std::nullopt); });
    connect(&queue_, &TranscriptionQueue::transcribed, this, &TranscriptViewModel::showTranscribed);
    connect(&queue_, &TranscriptionQueue::runFailed, this, &TranscriptViewModel::showRunFailure);
}

TranscriptViewModel::~TranscriptViewModel() = default;

// A saved result copies the transcribed set with the id added and sets it, so
// transcribedIDsChanged fires, and patches the search index in place. The segments and names are
// replaced only when the finished id is the selection; names are reread from the speaker sidecar
// beside its manifest.
void TranscriptViewModel::showTranscribed(const QString& id, const std::vector<Segment>& segments, bool saved)
{
    if (saved) {
        QSet<QString> ids = transcribedIDs_;
        ids.insert(id);
        setTranscribedIDs(std::move(ids));
        updateSearchIndex(id, segments);
    }
    if (selectedRecordingID_ != id) return;
    setSegments(segments);
    std::map<std::string, std::string> names;
    if (auto manifestPath = RecordingPaths::manifest(id.toStdString()))
        names = SpeakerLabels::load(*manifestPath).displayNames;
    setSpeakerRenames(std::move(names));
}

// Shown under whichever recording is selected, so one that is not the
// failed one names it.
void TranscriptViewModel::showRunFailure(const QString& id, const QString& title, const QString& failure)
{
    // Example: selection "a", and a run for "b" titled Talk fails with "no audio": the message
    // reads Transcription of “Talk” failed: no audio.
    setErrorMessage((selectedRecordingID_ == id
                         ? QStringLiteral("Transcription failed: ")
                         : QStringLiteral("Transcription of “") + title + QStringLiteral("” failed: ")) +
                    failure);
}

void TranscriptViewModel::transcribeAllUntranscribed()
{
    // A copy: queueing may start a run, which never changes the list, but
    // the walk should not depend on that.
    const auto listed = recordings_;
    for (const auto& recording : listed) {
        // Skips recordings that already have a transcript and the one still being captured.
        if (transcribedIDs_.contains(recording.id())) continue;
        if (isActiveCapture(recording.manifest)) continue;
        queue_.enqueueTranscription(recording.id());
    }
}

// ---- Recording list -------------------------------------------------------

void TranscriptViewModel::refreshRecordings() { showListing(TalvoroStore::listRecordings(listedCount)); }

// listing_ stops a second background listing while one is pending. The captured generation makes
// this result drop when a refreshRecordings call has shown a listing meanwhile, since showListing
// bumps it.
void TranscriptViewModel::reloadRecordings()
{
    if (listing_) return;
    listing_ = true;
    const std::int64_t generation = listingGeneration_;
    QPointer<TranscriptViewModel> self(this);
    QThreadPool::globalInstance()->start([self, generation] {
        // Held in a shared_ptr so the main-thread lambda can move the manifests out instead of
        // copying them.
        auto manifests = std::make_shared<std::vector<RecordingManifest>>(TalvoroStore::listRecordings(listedCount));
        runOnMainThread(self, [generation, manifests](TranscriptViewModel& model) {
            if (model.listingGeneration_ == generation) model.showListing(std::move(*manifests));
        });
    });
}

void TranscriptViewModel::showListing(std::vector<RecordingManifest> manifests)
{
    // Any background listing started before this one is now stale; clearing listing_ lets
    // reloadRecordings start again.
    ++listingGeneration_;
    listing_ = false;

    // Durations from the previous list, by id; for a duplicate id the first one wins. A listed id
    // found here keeps its duration until remeasured.
    QHash<QString, std::optional<double>> known;
    for (const auto& recording : recordings_)
        if (!known.contains(recording.id())) known.insert(recording.id(), recording.duration);

    std::vector<RecentRecording> list;
    list.reserve(manifests.size());
    QSet<QString> transcribed;
    // The measuring below needs ids and track names only; titles (which may
    // be megabytes long) move into the list instead of being copied.
    std::vector<RecordingManifest> tracks;
    tracks.reserve(manifests.size());
    QSet<QString> listed;
    for (auto& manifest : manifests) {
        tracks.push_back({manifest.id, {}, manifest.createdAt, manifest.micFileName, manifest.systemFileName,
                          manifest.importedFileName});
        RecentRecording recording{std::move(manifest), std::nullopt};
        listed.insert(recording.id());
        auto found = known.constFind(recording.id());
        if (found != known.constEnd()) recording.duration = *found;
        // A recording counts as transcribed when TranscriptStore has a file for its id.
        if (TranscriptStore::exists(recording.manifest.id)) transcribed.insert(recording.id());
        list.push_back(std::move(recording));
    }
    recordings_ = std::move(list);
    // Drops the stamps of recordings that are no longer listed.
    for (auto it = measuredStamps_.begin(); it != measuredStamps_.end();)
        it = listed.contains(it.key()) ? std::next(it) : measuredStamps_.erase(it);
    emit recordingsChanged();
    setTranscribedIDs(std::move(transcribed));

    // Invalidates older index builds; the new build uses the freshly computed transcribed set.
    ++indexGeneration_;
    rebuildSearchIndex();

    // With no selection, the first listed recording is selected, which loads its transcript.
    if (!selectedRecordingID_ && !recordings_.empty()) setSelectedRecordingID(recordings_.front().id());

    fillDurations(std::move(tracks), std::move(known));
}

void TranscriptViewModel::fillDurations(std::vector<RecordingManifest> manifests,
                                        QHash<QString, std::optional<double>> known)
{
    // One recording at a time, in list order; each result lands by id on
    // whatever list is current then, or is dropped when the id is gone. A
    // recording listed before is measured again only when its tracks changed
    // since (it was still being recorded, say).
    QPointer<TranscriptViewModel> self(this);
    // The stamps are a copy taken now, and the worker reads only that copy, never the model's map.
    QThreadPool::globalInstance()->start([self, manifests = std::move(manifests), known = std::move(known),
                                          stamps = measuredStamps_] {
        for (const auto& manifest : manifests) {
            const auto id = QString::fromStdString(manifest.id);
            auto stamp = RecordingFiles::tracksStamp(manifest);
            // A recording not listed before is always measured. A known one is measured again only
            // when it has a stamp and its tracks' stamp differs from it.
            if (known.contains(id)) {
                // No stamp yet: its first measurement is still on its way.
                const auto measured = stamps.constFind(id);
                if (measured == stamps.constEnd() || *measured == stamp) continue;
            }
            const auto lengths = RecordingFiles::trackDurations(manifest);
            const auto longest = RecordingFiles::longestDuration(lengths);
            QStringList names;
            QHash<QString, double> tracks;
            // Every track name is collected, but a seconds value only where it was measured. The
            // main thread removes each name's old duration first, so a track that can no longer be
            // measured loses its stale value.
            for (const auto& track : lengths) {
                names << QString::fromStdString(track.fileName);
                if (track.seconds) tracks.insert(names.last(), *track.seconds);
            }
            runOnMainThread(self, [id, longest, names, tracks, stamp = std::move(stamp)](TranscriptViewModel& model) {
                for (const auto& name : names) model.trackDurations_.remove(name);
                for (auto it = tracks.constBegin(); it != tracks.constEnd(); ++it)
                    model.trackDurations_.insert(it.key(), it.value());
                // Applied only if the id is still listed; the stamp is recorded only then, so a
                // dropped result leaves the recording due for measuring.
                for (auto& recording : model.recordings_) {
                    if (recording.id() != id) continue;
                    recording.duration = longest;
                    model.measuredStamps_.insert(id, stamp);
                    emit model.recordingDurationChanged(id);
                    break;
                }
            });
        }
    });
}

// Builds the whole index off the main thread from a copy of the transcribed ids. updateSearchIndex
// bumps indexGeneration_, so a build started before that update, whose ids lack the new
// transcript, cannot overwrite the patched index.
void TranscriptViewModel::rebuildSearchIndex()
{
    const std::int64_t generation = indexGeneration_;
    QSet<QString> ids = transcribedIDs_;
    QPointer<TranscriptViewModel> self(this);
    QThreadPool::globalInstance()->start([self, generation, ids = std::move(ids)] {
        auto index = SearchIndex::build(ids);
        runOnMainThread(self, [generation, index = std::move(index)](TranscriptViewModel& model) mutable {
            if (model.indexGeneration_ != generation) return;
            model.transcriptIndex_.replace(std::move(index));
            emit model.searchIndexChanged();
        });
    });
}

void TranscriptViewModel::updateSearchIndex(const QString& id, const std::vector<Segment>& segments)
{
    ++indexGeneration_;
    transcriptIndex_.update(id, segments);
    emit searchIndexChanged();
}

// With no search text every recording is returned. Otherwise a recording matches on its title or
// on its id in the transcript index. The pointers point into recordings_ and go stale when the
// list is replaced.
std::vector<const RecentRecording*> TranscriptViewModel::filteredEntries() const
{
    std::vector<const RecentRecording*> result;
    result.reserve(recordings_.size());
    if (searchText_.isEmpty()) {
        for (const auto& recording : recordings_) result.push_back(&recording);
        return result;
    }
    const QSet<QString>& inTranscript = transcriptIndex_.transcriptMatches(SearchIndex::loweredQuery(searchText_));
    for (const auto& recording : recordings_) {
        if (SearchIndex::titleMatches(recording.title(), searchText_) || inTranscript.contains(recording.id()))
            result.push_back(&recording);
    }
    return result;
}

std::vector<RecentRecording> TranscriptViewModel::filteredRecordings() const
{
    std::vector<RecentRecording> result;
    for (const RecentRecording* recording : filteredEntries()) result.push_back(*recording);
    return result;
}

void TranscriptViewModel::setSearchText(const QString& text)
{
    searchText_ = text;
    emit searchTextChanged();
}

// Counts every listed recording outside the transcribed set, the one being captured included.
int TranscriptViewModel::untranscribedCount() const
{
    int count = 0;
    for (const auto& recording : recordings_)
        if (!transcribedIDs_.contains(recording.id())) ++count;
    return count;
}

// The title is shortened by DisplayText::cut; an id that is not listed gets the generic Recording.
QString TranscriptViewModel::recordingTitle(const QString& id) const
{
    for (const auto& recording : recordings_)
        if (recording.id() == id) return QString::fromStdString(DisplayText::cut(recording.manifest.title));
    return QStringLiteral("Recording");
}

void TranscriptViewModel::setTranscribedIDs(QSet<QString> ids)
{
    transcribedIDs_ = std::move(ids);
    emit transcribedIDsChanged();
}

// ---- Selection --------------------------------------------------------------

void TranscriptViewModel::setSelectedRecordingID(const std::optional<QString>& id)
{
    // Selecting the same id again returns here, so messages, playback and the transcript stay as
    // they are.
    if (id == selectedRecordingID_) return;
    selectedRecordingID_ = id;
    emit selectedRecordingIDChanged();
    loadSelection();
}

const RecentRecording* TranscriptViewModel::selectedEntry() const
{
    if (!selectedRecordingID_) return nullptr;
    for (const auto& recording : recordings_)
        if (recording.id() == *selectedRecordingID_) return &recording;
    return nullptr;
}

std::optional<RecentRecording> TranscriptViewModel::selectedRecording() const
{
    if (const RecentRecording* selected = selectedEntry()) return *selected;
    return std::nullopt;
}

// Tracks in the order imported, mic, system; a name without a resolvable path is skipped. A
// measured duration is looked up by file name in trackDurations_.
std::vector<TranscriptPlayback::Track> TranscriptViewModel::selectedTracks() const
{
    std::vector<TranscriptPlayback::Track> tracks;
    const RecentRecording* selected = selectedEntry();
    if (!selected) return tracks;
    const auto& manifest = selected->manifest;
    for (const auto* name : {&manifest.importedFileName, &manifest.micFileName, &manifest.systemFileName}) {
        auto path = RecordingPaths::file(*name);
        if (!path) continue;
        std::optional<double> known;
        auto measured = trackDurations_.constFind(QString::fromStdString(**name));
        if (measured != trackDurations_.constEnd()) known = *measured;
        tracks.push_back({std::move(*path), known});
    }
    return tracks;
}

// Stopped at time 0 or before means no current segment. Otherwise the scan runs from the end and
// returns the last index whose start is at or before the time. Example: starts 0, 4, 9 at time 5
// give index 1, and at time 10 index 2.
std::optional<int> TranscriptViewModel::currentSegmentID() const
{
    const double time = playback_.playbackTime();
    if (!playback_.isPlaying() && time <= 0) return std::nullopt;
    for (int i = static_cast<int>(segments_.size()) - 1; i >= 0; --i)
        if (segments_[static_cast<std::size_t>(i)].start <= time) return i;
    return std::nullopt;
}

void TranscriptViewModel::loadSelection()
{
    // Messages belong to the previous selection and are cleared before anything is read.
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    setLastExportURL(std::nullopt);
    playback_.stopPlayback();

    const RecentRecording* selected = selectedEntry();
    if (!selected) {
        setSegments({});
        setSpeakerRenames({});
        return;
    }
    // The id alone: the entry may hold a title of megabytes.
    const std::string id = selected->manifest.id;
    const auto transcriptFile = TranscriptStore::fileURL(id);
    const auto manifestPath = RecordingPaths::manifest(id);
    auto read = [manifestPath, id] {
        SelectionTranscript loaded;
        loaded.segments = TranscriptStore::load(id).value_or(std::vector<Segment>{});
        for (auto& segment : loaded.segments)
            segment.text = engines::Transcriber::cleanSegmentText(segment.text);
        if (manifestPath) loaded.names = SpeakerLabels::load(*manifestPath).displayNames;
        return loaded;
    };
    // Example: a 400 KiB transcript and a 100 KiB sidecar total 500 KiB, at most the 512 KiB
    // limit, so they are read at once. At 600 KiB the read goes to the background.
    if (fileSize(transcriptFile) + (manifestPath ? fileSize(SpeakerLabels::sidecarURL(*manifestPath)) : 0)
        <= readAtOnceLimit) {
        SelectionTranscript loaded = read();
        setSegments(std::move(loaded.segments));
        setSpeakerRenames(std::move(loaded.names));
        return;
    }

    // setSegments bumps transcriptGeneration_ and clears loadingTranscript_, so the flag is set
    // after it and the generation is captured after the bump.
    setSegments({});
    loadingTranscript_ = true;
    setSpeakerRenames({});
    const std::int64_t generation = transcriptGeneration_;
    QPointer<TranscriptViewModel> self(this);
    // read captures only the id and the manifest path, so the worker touches no model state.
    QThreadPool::globalInstance()->start([self, generation, read] {
        auto loaded = std::make_shared<SelectionTranscript>(read());
        runOnMainThread(self, [generation, loaded](TranscriptViewModel& model) {
            // Another selection, an edit, a finished run or a deleted
            // transcript has replaced what this read was for.
            if (model.transcriptGeneration_ != generation) return;
            model.setSegments(std::move(loaded->segments));
            model.setSpeakerRenames(std::move(loaded->names));
        });
    });
}

void TranscriptViewModel::setSegments(std::vector<Segment> segments)
{
    // Any background read still pending for an earlier transcript finds its generation outdated
    // and drops its result.
    ++transcriptGeneration_;
    loadingTranscript_ = false;
    segments_ = std::move(segments);
    emit segmentsChanged();
}

void TranscriptViewModel::setSpeakerRenames(std::map<std::string, std::string> renames)
{
    speakerRenames_ = std::move(renames);
    emit speakerRenamesChanged();
}

void TranscriptViewModel::setErrorMessage(const std::optional<QString>& message)
{
    errorMessage_ = message;
    emit errorMessageChanged();
}

void TranscriptViewModel::setStatusMessage(const std::optional<QString>& message)
{
    statusMessage_ = message;
    emit statusMessageChanged();
}

void TranscriptViewModel::setLastExportURL(const std::optional<std::filesystem::path>& url)
{
    lastExportURL_ = url;
    emit lastExportURLChanged();
}

void TranscriptViewModel::setSplitRequest(const std::optional<SplitRequest>& request)
{
    splitRequest_ = request;
    emit splitRequestChanged();
}

} // namespace talvoro
