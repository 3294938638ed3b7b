#pragma once
// The Transcripts tab's model: the recording list, the search, the selection
// and its transcript, import, rename and delete and the editing operations;
// it holds the transcription queue and the playback, which are objects of
// their own. One instance per process, created by
// the application and shared by the main window, the tray panel and the
// settings window; main thread only. Work that blocks (probing and
// transcribing, copying an import, measuring durations, building the search
// index) runs on other threads and hands its result back to the main thread,
// where a generation number decides whether it still applies.
#include "app/common/RecordingFiles.h"
#include "app/common/RecentRecording.h"
#include "app/transcripts/SearchIndex.h"
#include "app/transcripts/TranscriptChoices.h"
#include "app/transcripts/TranscriptEditing.h"
#include "app/transcripts/TranscriptPlayback.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "core/RecordingManifest.h"
#include "core/Segment.h"
#include "engines/TranscriptionServices.h"

#include <QByteArray>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

class TranscriptViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString searchText READ searchText WRITE setSearchText NOTIFY searchTextChanged)
    Q_PROPERTY(int untranscribedCount READ untranscribedCount NOTIFY recordingsChanged)
public:
    // A pending split or cut of the selected recording, at a position in
    // seconds; shown as a confirmation while set.
    struct SplitRequest {
        enum class Kind { split, truncate };
        Kind kind = Kind::split;
        double position = 0.0;

        static SplitRequest split(double at) { return {Kind::split, at}; }
        static SplitRequest truncate(double at) { return {Kind::truncate, at}; }
        friend bool operator==(const SplitRequest&, const SplitRequest&) = default;
    };

    // Reads the choices from the defaults (a stored value, else the best
    // downloaded tier, else balanced; language auto); starts no work.
    explicit TranscriptViewModel(QObject* parent = nullptr);
    // The same with the transcription services replaced (tests script the
    // engines, the model download and the speaker-model check).
    explicit TranscriptViewModel(engines::TranscriptionServices services, QObject* parent = nullptr);
    ~TranscriptViewModel() override;

    // ---- Transcription queue and the choices its runs use --------------------
    TranscriptionQueue& queue() { return queue_; }
    const TranscriptionQueue& queue() const { return queue_; }

    // ---- Recording list and search ---------------------------------------
    // The 100 newest recordings, newest first, with their durations once
    // measured.
    const std::vector<RecentRecording>& recordings() const { return recordings_; }
    // Reloads the list, keeping the durations of ids listed before (measured
    // again when their tracks changed since); the flags and the selection
    // are in place on return, durations and the search index follow.
    // Selects the first recording when none is.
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

    // ---- Selection and its transcript ------------------------------------
    const std::optional<QString>& selectedRecordingID() const { return selectedRecordingID_; }
    // A different value loads that recording: messages and the last export
    // cleared, playback stopped, transcript (cleaned texts) and speaker
    // names read from disk; when they are large, in the background (see
    // isLoadingTranscript), and only if the selection is still theirs then.
    void setSelectedRecordingID(const std::optional<QString>& id);
    // The listed recording of the selected id, if it is listed.
    std::optional<RecentRecording> selectedRecording() const;
    // The same, pointing into recordings(); null when none.
    const RecentRecording* selectedEntry() const;
    // The selected recording's transcript (texts cleaned on load).
    const std::vector<Segment>& segments() const { return segments_; }
    // Whether the selection's transcript is still being read: a large one is
    // read off the main thread, and segments() stays empty until it arrives.
    bool isLoadingTranscript() const { return loadingTranscript_; }
    // The selected recording's display names: raw speaker key -> name.
    const std::map<std::string, std::string>& speakerRenames() const { return speakerRenames_; }

    // The last failure (shown in red) and the last confirmation (green).
    const std::optional<QString>& errorMessage() const { return errorMessage_; }
    const std::optional<QString>& statusMessage() const { return statusMessage_; }
    // The file of the last successful export of the selection.
    const std::optional<std::filesystem::path>& lastExportURL() const { return lastExportURL_; }

    // ---- Library ---------------------------------------------------------
    // Queues every listed recording without a transcript, except one still
    // being captured; returns at once.
    void transcribeAllUntranscribed();
    // Copies the file into Recordings in the background as a new recording
    // titled by the file name, then lists and selects it.
    void importFile(const std::filesystem::path& source);
    // Trimmed title; empty or unchanged titles write nothing.
    void renameRecording(const RecentRecording& recording, const QString& title);
    // Moves the recording's files to the Trash (tracks first, the manifest
    // last, stopping at the first failure, which is reported and keeps the
    // file), deselects it when selected and reloads the list.
    void deleteRecording(const RecentRecording& recording);
    // Removes the transcript and speaker names; the recording stays.
    void deleteTranscript(const RecentRecording& recording);

    // ---- Playback ----------------------------------------------------------
    // Plays the selection's tracks; stopped whenever the selection changes.
    TranscriptPlayback& playback() { return playback_; }
    const TranscriptPlayback& playback() const { return playback_; }
    // The index of the segment being spoken, if any.
    std::optional<int> currentSegmentID() const;

    // ---- Split and cut request -----------------------------------------------
    const std::optional<SplitRequest>& splitRequest() const { return splitRequest_; }
    void setSplitRequest(const std::optional<SplitRequest>& request);

    // ==== Editing operations (TranscriptViewModelEditing.cpp) ====
    // Carries out and clears splitRequest on the selected recording. The new
    // recordings are complete before the source goes to the Trash, so a
    // failure leaves the source as it was. Returns at once; the result shows
    // as a new selection or an errorMessage.
    void performSplitRequest();
    // A new recording of [start, end) of the selection (at least 1 s), then
    // selected; the source stays. Returns at once.
    void createTrimmedCopy(double start, double end);
    // One row per segment with the user's speaker names.
    std::vector<SegmentRow> rows() const;
    // Distinct non-empty raw speaker keys, in order of first appearance.
    std::vector<std::string> detectedSpeakers() const;
    SpeakerColor color(const std::string& speakerKey) const;
    int segmentCount(const std::string& speakerKey) const;
    // Trimmed; an empty or unchanged text changes nothing. Saves the
    // transcript of the selection at once.
    void updateSegmentText(int index, const QString& text);
    // Trimmed of spaces and tabs; an empty name changes nothing. Saves the
    // speaker names beside the manifest (a failure is not reported).
    void rename(const std::string& speakerKey, const QString& name);
    // Writes the selection's transcript with speaker names into Exports.
    void exportTranscript(ExportFormat format);
    // Shows the last export in the file manager.
    void revealLastExport();
    // The plain-text transcript on the clipboard.
    void copyTranscript();
    // The analysis prompt and the Markdown transcript on the clipboard, then
    // Claude Desktop started when installed.
    void summarizeInClaude();

private:
    using PieceDone = std::function<void(std::optional<RecordingManifest> piece, QString failure)>;
    void continueSplit(const RecentRecording& source, SplitRequest request, std::optional<double> duration);
    // Builds one piece: tracks off the main thread, then the small files.
    void makeTrimmedRecording(const RecordingManifest& source, double start, std::optional<double> trackEnd,
                              double transcriptEnd, const std::string& title, PieceDone done);
    void replaceSourceWith(const RecentRecording& source, const std::string& selectID);

public:
    // ==== End of editing operations ====

signals:
    // The list was replaced (a refresh).
    void recordingsChanged();
    // One listed recording's duration arrived.
    void recordingDurationChanged(const QString& id);
    void searchTextChanged();
    // The search index changed; filteredRecordings() may list other rows.
    void searchIndexChanged();
    void selectedRecordingIDChanged();
    void segmentsChanged();
    void speakerRenamesChanged();
    void errorMessageChanged();
    void statusMessageChanged();
    void lastExportURLChanged();
    void transcribedIDsChanged();
    void splitRequestChanged();

protected:
    // For the model's own operations (and the editing ones).
    void setErrorMessage(const std::optional<QString>& message);
    void setStatusMessage(const std::optional<QString>& message);
    void setLastExportURL(const std::optional<std::filesystem::path>& url);
    void setSegments(std::vector<Segment> segments);
    void setSpeakerRenames(std::map<std::string, std::string> renames);
    // Sets the recording's search text from the segments (a saved edit or run).
    void updateSearchIndex(const QString& id, const std::vector<Segment>& segments);

private:
    void loadSelection();
    void showListing(std::vector<RecordingManifest> manifests);
    void rebuildSearchIndex();
    void fillDurations(std::vector<RecordingManifest> manifests, QHash<QString, std::optional<double>> known);
    void showTranscribed(const QString& id, const std::vector<Segment>& segments, bool saved);
    void showRunFailure(const QString& id, const QString& title, const QString& failure);
    void setTranscribedIDs(QSet<QString> ids);
    std::vector<TranscriptPlayback::Track> selectedTracks() const;

    TranscriptionQueue queue_;
    std::vector<RecentRecording> recordings_;
    // Bumped by every new list, so a background listing that another one
    // overtook is dropped.
    std::int64_t listingGeneration_ = 0;
    bool listing_ = false;
    std::optional<QString> selectedRecordingID_;
    QString searchText_;
    QSet<QString> transcribedIDs_;
    std::vector<Segment> segments_;
    std::map<std::string, std::string> speakerRenames_;
    // Bumped whenever the shown transcript is replaced, so a background read
    // of an earlier selection finds itself superseded.
    std::int64_t transcriptGeneration_ = 0;
    bool loadingTranscript_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> statusMessage_;
    std::optional<std::filesystem::path> lastExportURL_;
    SearchIndex transcriptIndex_;
    std::int64_t indexGeneration_ = 0;
    std::optional<SplitRequest> splitRequest_;
    // Track durations measured by the media layer, by file name, so playback
    // does not measure a file the list has measured already.
    QHash<QString, double> trackDurations_;
    // How each listed recording's tracks stood when its duration was
    // measured, by id.
    QHash<QString, RecordingFiles::TracksStamp> measuredStamps_;
    TranscriptPlayback playback_;
};

} // namespace talvoro
