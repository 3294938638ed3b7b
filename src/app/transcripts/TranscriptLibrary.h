#pragma once
// The recordings the Transcripts tab lists: the newest hundred with their
// durations, which of them have a transcript, the search over titles and
// transcripts, and the operations that change the library (import, rename,
// delete, deleting a transcript). Listing, measuring, indexing and copying
// an import run on other threads and hand their result back to the main
// thread, where a generation number decides whether it still applies.
// Main thread only.
#include "app/common/RecentRecording.h"
#include "app/common/RecordingFiles.h"
#include "app/transcripts/SearchIndex.h"
#include "core/RecordingManifest.h"
#include "core/Segment.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

namespace talvoro {

class TranscriptionQueue;

class TranscriptLibrary : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int untranscribedCount READ untranscribedCount NOTIFY recordingsChanged)
public:
    // The queue is asked which recording it transcribes (that one is not
    // deleted) and is given the untranscribed ones; its finished runs mark
    // their recordings transcribed.
    explicit TranscriptLibrary(TranscriptionQueue& queue, QObject* parent = nullptr);

    // The 100 newest recordings, newest first, with their durations once
    // measured.
    const std::vector<RecentRecording>& recordings() const { return recordings_; }
    // The listed recording of the id; null when it is not listed. Points
    // into recordings() (valid until it changes).
    const RecentRecording* entry(const QString& id) const;
    // Reloads the list, keeping the durations of ids listed before (measured
    // again when their tracks changed since); the flags are in place on
    // return, durations and the search index follow.
    void refreshRecordings();
    // The same, listed off the main thread: the list changes when the
    // listing arrives, unless a refreshRecordings came first. A request
    // while one is on its way is answered by that one.
    void reloadRecordings();
    // Whether a reloadRecordings is on its way.
    bool isListingRecordings() const { return listing_; }
    // The list narrowed by searchText: titles (case-insensitive) and
    // transcripts (indexed, lower-cased). An empty text lists everything.
    std::vector<RecentRecording> filteredRecordings() const;
    // The same, pointing into recordings() (valid until it changes): a
    // listed manifest may hold a title of megabytes, not to be copied on
    // every repaint.
    std::vector<const RecentRecording*> filteredEntries() const;
    QString searchText() const { return searchText_; }
    void setSearchText(const QString& text);
    // Ids of listed recordings with a stored transcript.
    const QSet<QString>& transcribedIDs() const { return transcribedIDs_; }
    bool isTranscribed(const QString& id) const { return transcribedIDs_.contains(id); }
    // Listed recordings without a stored transcript.
    int untranscribedCount() const;
    // The listed title of the id, cut for display, or "Recording".
    QString recordingTitle(const QString& id) const;
    // The length of a track file as the list measured it, if it has.
    std::optional<double> trackDuration(const std::string& fileName) const;
    // Sets the recording's search text from the segments (a saved edit).
    void updateSearchIndex(const QString& id, const std::vector<Segment>& segments);

    // Queues every listed recording without a transcript, except one still
    // being captured; returns at once.
    void transcribeAllUntranscribed();
    // Copies the file into Recordings in the background as a new recording
    // titled by the file name, then lists it (see imported).
    void importFile(const std::filesystem::path& source);
    // Trimmed title; empty or unchanged titles write nothing.
    void renameRecording(const RecentRecording& recording, const QString& title);
    // Moves the recording's files to the Trash (tracks first, the manifest
    // last, stopping at the first failure, which is reported and keeps the
    // file) and reloads the list.
    void deleteRecording(const RecentRecording& recording);
    // Removes the transcript and speaker names; the recording stays.
    void deleteTranscript(const RecentRecording& recording);

signals:
    // The list was replaced (a refresh).
    void recordingsChanged();
    // One listed recording's duration arrived.
    void recordingDurationChanged(const QString& id);
    void searchTextChanged();
    // The search index changed; filteredRecordings() may list other rows.
    void searchIndexChanged();
    void transcribedIDsChanged();
    // An import is listed; it is the one to show.
    void imported(const QString& id);
    // The recording's files are about to go to the Trash: whatever plays
    // them stops.
    void aboutToTrash(const QString& id);
    // The recording's files are in the Trash.
    void trashed(const QString& id);
    // The recording's transcript and speaker names were removed.
    void transcriptDeleted(const QString& id);
    // For the message line: a refusal or a failure.
    void failed(const QString& message);

private:
    void showListing(std::vector<RecordingManifest> manifests);
    void rebuildSearchIndex();
    void fillDurations(std::vector<RecordingManifest> manifests, QHash<QString, std::optional<double>> known);
    void markTranscribed(const QString& id, const std::vector<Segment>& segments);
    void setTranscribedIDs(QSet<QString> ids);

    TranscriptionQueue& queue_;
    std::vector<RecentRecording> recordings_;
    // Bumped by every new list, so a background listing that another one
    // overtook is dropped.
    std::int64_t listingGeneration_ = 0;
    bool listing_ = false;
    QString searchText_;
    QSet<QString> transcribedIDs_;
    SearchIndex transcriptIndex_;
    std::int64_t indexGeneration_ = 0;
    // Track durations measured by the media layer, by file name, so playback
    // does not measure a file the list has measured already.
    QHash<QString, double> trackDurations_;
    // How each listed recording's tracks stood when its duration was
    // measured, by id.
    QHash<QString, RecordingFiles::TracksStamp> measuredStamps_;
};

} // namespace talvoro
