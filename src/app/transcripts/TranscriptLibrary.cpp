/*
 * Keeps the newest recordings, which of them have transcripts, their measured durations and a
 * transcript search index. It also carries out import, rename, delete and transcribe-all on them.
 * Listing, measuring, index building and the import copy run through runInBackground and come back
 * through runOnMainThread with a QPointer, so results for a destroyed library are dropped.
 * listingGeneration_ rises with each shown listing and indexGeneration_ with each index change,
 * and a background result built for an older generation is ignored. Changes that touch files end
 * with a synchronous refreshRecordings(), and the signals tell views what changed.
 */
#include "app/transcripts/TranscriptLibrary.h"

#include "app/common/FailureText.h"
#include "app/common/MainThread.h"
#include "app/common/RecordingPaths.h"
#include "app/common/ShownTitle.h"
#include "app/transcripts/ActiveCapture.h"
#include "app/transcripts/FreedesktopTrash.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "core/AtomicFile.h"
#include "core/DisplayText.h"
#include "core/FileError.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "core/UnfinishedFile.h"

#include <QUuid>

#include <chrono>
#include <set>

namespace talvoro {

namespace {

// The Transcripts tab lists the newest hundred.
constexpr int listedCount = 100;

} // namespace

// Only a saved result marks the id; an unsaved one leaves the transcribed set and the index
// untouched.
TranscriptLibrary::TranscriptLibrary(TranscriptionQueue& queue, QObject* parent) : QObject(parent), queue_(queue)
{
    connect(&queue_, &TranscriptionQueue::transcribed, this,
            [this](const QString& id, const std::vector<Segment>& segments, bool saved) {
                if (saved) markTranscribed(id, segments);
            });
}

// ---- Listing ----------------------------------------------------------------

void TranscriptLibrary::refreshRecordings() { showListing(TalvoroStore::listRecordings(listedCount)); }

void TranscriptLibrary::reloadRecordings()
{
    // A reload already under way takes in this request; showListing clears the flag when any
    // listing lands.
    if (listing_) return;
    listing_ = true;
    // A synchronous refresh in the meantime raises the generation, so this older result is then
    // dropped.
    const std::int64_t generation = listingGeneration_;
    QPointer<TranscriptLibrary> self(this);
    runInBackground([self, generation] {
        // The list is built once and moved out of the shared_ptr on the main thread, so copies of
        // the lambda do not copy it.
        auto manifests = std::make_shared<std::vector<RecordingManifest>>(TalvoroStore::listRecordings(listedCount));
        runOnMainThread(self, [generation, manifests](TranscriptLibrary& library) {
            if (library.listingGeneration_ == generation) library.showListing(std::move(*manifests));
        });
    });
}

void TranscriptLibrary::showListing(std::vector<RecordingManifest> manifests)
{
    // Raising the generation here makes any reload started before this call drop its result.
    ++listingGeneration_;
    listing_ = false;

    // Durations from the old list (the first row per id) carry over, so rows keep their length
    // until they are measured again.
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
        if (TranscriptStore::exists(recording.manifest.id)) transcribed.insert(recording.id());
        list.push_back(std::move(recording));
    }
    recordings_ = std::move(list);
    // Stamps of recordings no longer listed are dropped; if such a recording is listed again
    // later, it is not in known and is measured afresh.
    for (auto it = measuredStamps_.begin(); it != measuredStamps_.end();)
        it = listed.contains(it.key()) ? std::next(it) : measuredStamps_.erase(it);
    emit recordingsChanged();
    // recordingsChanged fires once the new rows are in place; the transcribed set then follows
    // with its own signal.
    setTranscribedIDs(std::move(transcribed));

    // Raising the generation first makes an index still being built for the old set drop itself.
    ++indexGeneration_;
    rebuildSearchIndex();

    fillDurations(std::move(tracks), std::move(known));
}

void TranscriptLibrary::fillDurations(std::vector<RecordingManifest> manifests,
                                      QHash<QString, std::optional<double>> known)
{
    // One recording at a time, in list order; each result lands by id on
    // whatever list is current then, or is dropped when the id is gone. A
    // recording listed before is measured again only when its tracks changed
    // since (it was still being recorded, say).
    QPointer<TranscriptLibrary> self(this);
    // stamps is a copy taken now, so stamps stored on the main thread during this walk are not
    // seen by it.
    runInBackground([self, manifests = std::move(manifests), known = std::move(known),
                                          stamps = measuredStamps_] {
        for (const auto& manifest : manifests) {
            const auto id = QString::fromStdString(manifest.id);
            auto stamp = RecordingFiles::tracksStamp(manifest);
            // A recording with a carried-over duration is skipped unless its tracks stamp differs
            // from the one stored at its last measurement.
            if (known.contains(id)) {
                // No stamp yet: its first measurement is still on its way.
                const auto measured = stamps.constFind(id);
                if (measured == stamps.constEnd() || *measured == stamp) continue;
            }
            const auto lengths = RecordingFiles::trackDurations(manifest);
            const auto longest = RecordingFiles::longestDuration(lengths);
            QStringList names;
            QHash<QString, double> tracks;
            for (const auto& track : lengths) {
                names << QString::fromStdString(track.fileName);
                // A track that could not be measured is in names but not in tracks, so its old
                // value is removed and nothing replaces it.
                if (track.seconds) tracks.insert(names.last(), *track.seconds);
            }
            runOnMainThread(self, [id, longest, names, tracks, stamp = std::move(stamp)](TranscriptLibrary& library) {
                // Track durations are updated even when the recording has since left the list.
                for (const auto& name : names) library.trackDurations_.remove(name);
                for (auto it = tracks.constBegin(); it != tracks.constEnd(); ++it)
                    library.trackDurations_.insert(it.key(), it.value());
                for (auto& recording : library.recordings_) {
                    if (recording.id() != id) continue;
                    recording.duration = longest;
                    // The stamp is stored only while the id is still listed, so a vanished
                    // recording leaves none behind.
                    library.measuredStamps_.insert(id, stamp);
                    emit library.recordingDurationChanged(id);
                    break;
                }
            });
        }
    });
}

void TranscriptLibrary::rebuildSearchIndex()
{
    const std::int64_t generation = indexGeneration_;
    QSet<QString> ids = transcribedIDs_;
    QPointer<TranscriptLibrary> self(this);
    runInBackground([self, generation, ids = std::move(ids)] {
        auto index = SearchIndex::build(ids);
        runOnMainThread(self, [generation, index = std::move(index)](TranscriptLibrary& library) mutable {
            // A newer update, removal or rebuild since this build started wins.
            if (library.indexGeneration_ != generation) return;
            library.transcriptIndex_.replace(std::move(index));
            emit library.searchIndexChanged();
        });
    });
}

void TranscriptLibrary::updateSearchIndex(const QString& id, const std::vector<Segment>& segments)
{
    // Raising the generation keeps a full rebuild still in flight from overwriting this
    // incremental update.
    ++indexGeneration_;
    transcriptIndex_.update(id, segments);
    emit searchIndexChanged();
}

std::vector<const RecentRecording*> TranscriptLibrary::filteredEntries() const
{
    std::vector<const RecentRecording*> result;
    result.reserve(recordings_.size());
    // An empty search lists every row without consulting the index.
    if (searchText_.isEmpty()) {
        for (const auto& recording : recordings_) result.push_back(&recording);
        return result;
    }
    const QSet<QString>& inTranscript = transcriptIndex_.transcriptMatches(SearchIndex::loweredQuery(searchText_));
    for (const auto& recording : recordings_) {
        // A row matches by its title or by its transcript text, each tested by its own SearchIndex
        // rule.
        if (SearchIndex::titleMatches(recording.title(), searchText_) || inTranscript.contains(recording.id()))
            result.push_back(&recording);
    }
    return result;
}

std::vector<RecentRecording> TranscriptLibrary::filteredRecordings() const
{
    std::vector<RecentRecording> result;
    // Entries are copied because filteredEntries' pointers last only until recordings_ is
    // replaced.
    for (const RecentRecording* recording : filteredEntries()) result.push_back(*recording);
    return result;
}

void TranscriptLibrary::setSearchText(const QString& text)
{
    searchText_ = text;
    emit searchTextChanged();
}

int TranscriptLibrary::untranscribedCount() const
{
    int count = 0;
    for (const auto& recording : recordings_)
        if (!transcribedIDs_.contains(recording.id())) ++count;
    return count;
}

QString TranscriptLibrary::recordingTitle(const QString& id) const
{
    for (const auto& recording : recordings_)
        if (recording.id() == id) return shownTitle(recording.manifest.title);
    // Fallback title for an id that is not in the current list.
    return QStringLiteral("Recording");
}

void TranscriptLibrary::setTranscribedIDs(QSet<QString> ids)
{
    transcribedIDs_ = std::move(ids);
    emit transcribedIDsChanged();
}

const RecentRecording* TranscriptLibrary::entry(const QString& id) const
{
    for (const auto& recording : recordings_)
        if (recording.id() == id) return &recording;
    return nullptr;
}

std::optional<double> TranscriptLibrary::trackDuration(const std::string& fileName) const
{
    auto measured = trackDurations_.constFind(QString::fromStdString(fileName));
    if (measured == trackDurations_.constEnd()) return std::nullopt;
    return *measured;
}

void TranscriptLibrary::markTranscribed(const QString& id, const std::vector<Segment>& segments)
{
    // The id is added to a copy, so setTranscribedIDs replaces the set and emits once.
    QSet<QString> ids = transcribedIDs_;
    ids.insert(id);
    setTranscribedIDs(std::move(ids));
    updateSearchIndex(id, segments);
}

// ---- Changes --------------------------------------------------------------

void TranscriptLibrary::importFile(const std::filesystem::path& source)
{
    // An uppercase UUID without braces names both the recording and its file, as in the id
    // followed by _import.mp3.
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1); // the dot
    // A source without an extension is stored with m4a.
    if (extension.empty()) extension = "m4a";
    const std::string fileName = id + "_import." + extension;
    // The title is the source's file name without its extension.
    const std::string title = source.stem().string();
    const auto destination = TalvoroStore::recordingsDirectory() / fileName;
    // The copy takes its name only once its manifest is saved: a kill before
    // that leaves an unfinished file the next start removes, not a copy of
    // any size that nothing lists.
    const auto unfinished = UnfinishedFile::nameFor(destination);

    QPointer<TranscriptLibrary> self(this);
    // Only the directory setup and the copy run in the background; saving the manifest and
    // renaming happen on the main thread.
    runInBackground([self, source, unfinished, destination, id, title, fileName] {
        std::optional<QString> failure;
        try {
            TalvoroStore::ensureDirectoriesExist();
            copyToNewPrivateFile(source, unfinished);
        } catch (const std::exception& error) {
            failure = failureText(error);
        }
        runOnMainThread(self, [failure, unfinished, destination, id, title, fileName](TranscriptLibrary& library) {
            // A failed copy removes nothing here; whatever unfinished file exists is left for the
            // next start.
            if (failure) {
                emit library.failed(QStringLiteral("Import failed: ") + *failure);
                return;
            }
            RecordingManifest manifest;
            manifest.id = id;
            manifest.title = title;
            manifest.createdAt = std::chrono::system_clock::now();
            manifest.importedFileName = fileName;
            std::error_code ignored;
            try {
                TalvoroStore::saveManifest(manifest);
            } catch (const std::exception& error) {
                // Without a manifest the copy would never be listed, so it is removed.
                std::filesystem::remove(unfinished, ignored);
                emit library.failed(QStringLiteral("Import failed: ") + failureText(error));
                return;
            }
            std::error_code renamed;
            std::filesystem::rename(unfinished, destination, renamed);
            if (renamed) {
                std::filesystem::remove(unfinished, ignored);
                // A failed rename removes both the copy and the saved manifest, so nothing
                // half-imported stays listed.
                if (auto manifestPath = RecordingPaths::manifest(id)) std::filesystem::remove(*manifestPath, ignored);
                emit library.failed(QStringLiteral("Import failed: ")
                                      + failureText(FileError("copy", destination, renamed.value())));
                return;
            }
            // The synchronous refresh lists the import before imported is emitted.
            library.refreshRecordings();
            emit library.imported(QString::fromStdString(id));
        });
    });
}

void TranscriptLibrary::renameRecording(const RecentRecording& recording, const QString& title)
{
    const QString trimmed = title.trimmed();
    // An empty or unchanged title returns without a signal.
    if (trimmed.isEmpty()) return;
    const std::string newTitle = trimmed.toStdString();
    if (newTitle == recording.manifest.title) return;
    // A title over the limit is reported, not shortened.
    if (!DisplayText::fits(newTitle)) {
        emit failed(QStringLiteral("Rename failed: a title may have at most %1 characters.")
                            .arg(DisplayText::titleLimit));
        return;
    }
    // A copy of the manifest is saved whole; the row itself changes only through the refresh.
    RecordingManifest manifest = recording.manifest;
    manifest.title = newTitle;
    try {
        TalvoroStore::saveManifest(manifest);
    } catch (const std::exception& error) {
        emit failed(QStringLiteral("Rename failed: ") + failureText(error));
        return;
    }
    refreshRecordings();
}

void TranscriptLibrary::deleteRecording(const RecentRecording& recording)
{
    const QString id = recording.id();
    const RecordingManifest& manifest = recording.manifest;
    // A recording the queue is transcribing is left alone without a signal.
    if (queue_.transcribingID() == id) return;
    if (isActiveCapture(manifest)) {
        emit failed(QStringLiteral("This recording is still running — stop it before deleting."));
        return;
    }
    // Listeners hear of the delete before any file moves.
    emit aboutToTrash(id);

    // Tracks first and the manifest last: a failure part-way leaves the
    // recording listed with what it still has, never a track nobody lists.
    // A track that another listed recording names too (a copied manifest)
    // stays with it, and so does a manifest file that holds another
    // recording.
    std::set<std::string> namedElsewhere;
    for (const auto& other : recordings_) {
        if (other.manifest.id == manifest.id) continue;
        for (const auto* name : {&other.manifest.micFileName, &other.manifest.systemFileName,
                                 &other.manifest.importedFileName})
            if (*name) namedElsewhere.insert(**name);
    }
    std::vector<std::filesystem::path> files;
    // A track is skipped when RecordingPaths::file gives no path for its name or another listed
    // recording names it.
    for (const auto* name : {&manifest.micFileName, &manifest.systemFileName, &manifest.importedFileName})
        if (auto path = RecordingPaths::file(*name); path && !namedElsewhere.contains(**name)) files.push_back(*path);
    // The transcript and the speaker-name sidecar are collected only when a manifest path exists.
    if (auto manifestPath = RecordingPaths::manifest(manifest.id)) {
        files.push_back(TranscriptStore::filePath(manifest.id));
        files.push_back(SpeakerLabels::sidecarPath(*manifestPath));
        const auto held = TalvoroStore::loadManifest(manifest.id);
        // The manifest file goes when it cannot be loaded or holds this id; a file holding another
        // recording's id stays.
        if (!held || held->id == manifest.id) files.push_back(*manifestPath);
    }

    for (const auto& file : files) {
        std::error_code error;
        // symlink_status looks at a link itself, so a dangling link is still trashed while a
        // missing file is skipped.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) continue;
        try {
            FreedesktopTrash::moveToTrash(file);
        } catch (const std::exception& failure) {
            // The user was promised the Trash: the file stays rather than
            // being removed for good.
            emit failed(QStringLiteral("Delete failed: ") + failureText(failure));
            refreshRecordings();
            return;
        }
    }

    emit trashed(id);
    refreshRecordings();
}

void TranscriptLibrary::deleteTranscript(const RecentRecording& recording)
{
    const QString id = recording.id();
    // A recording the queue is transcribing keeps its transcript.
    if (queue_.transcribingID() == id) return;
    std::error_code ignored;
    // Removal errors are ignored; the id leaves the transcribed set and the index either way.
    std::filesystem::remove(TranscriptStore::filePath(recording.manifest.id), ignored);
    if (auto manifestPath = RecordingPaths::manifest(recording.manifest.id))
        std::filesystem::remove(SpeakerLabels::sidecarPath(*manifestPath), ignored);

    QSet<QString> ids = transcribedIDs_;
    ids.remove(id);
    setTranscribedIDs(std::move(ids));
    // Raising the generation makes an index still being built with this id drop its result.
    ++indexGeneration_;
    transcriptIndex_.remove(id);
    emit searchIndexChanged();

    emit transcriptDeleted(id);
}

void TranscriptLibrary::transcribeAllUntranscribed()
{
    // A copy: queueing may start a run, which never changes the list, but
    // the walk should not depend on that.
    const auto listed = recordings_;
    for (const auto& recording : listed) {
        // Transcribed recordings and those still being captured are skipped; every other one is
        // handed to the queue.
        if (transcribedIDs_.contains(recording.id())) continue;
        if (isActiveCapture(recording.manifest)) continue;
        queue_.enqueueTranscription(recording.id());
    }
}

} // namespace talvoro
