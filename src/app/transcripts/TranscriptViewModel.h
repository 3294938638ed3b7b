#pragma once
// The Transcripts tab's model: the selection and its transcript and the
// editing operations; it holds the transcription queue, the library and the
// playback, which are objects of their own. One instance per process, created by
// the application and shared by the main window, the tray panel and the
// settings window; main thread only. Work that blocks (probing and
// transcribing, copying an import, measuring durations, building the search
// index) runs on other threads and hands its result back to the main thread,
// where a generation number decides whether it still applies.
#include "app/common/RecordingFiles.h"
#include "app/common/RecentRecording.h"
#include "app/transcripts/TranscriptLibrary.h"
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

    // ---- Recordings, their search and the changes to the library -----------
    TranscriptLibrary& library() { return library_; }
    const TranscriptLibrary& library() const { return library_; }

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
    void selectedRecordingIDChanged();
    void segmentsChanged();
    void speakerRenamesChanged();
    void errorMessageChanged();
    void statusMessageChanged();
    void lastExportURLChanged();
    void splitRequestChanged();

protected:
    // For the model's own operations (and the editing ones).
    void setErrorMessage(const std::optional<QString>& message);
    void setStatusMessage(const std::optional<QString>& message);
    void setLastExportURL(const std::optional<std::filesystem::path>& url);
    void setSegments(std::vector<Segment> segments);
    void setSpeakerRenames(std::map<std::string, std::string> renames);

private:
    void loadSelection();
    void showTranscribed(const QString& id, const std::vector<Segment>& segments);
    void showRunFailure(const QString& id, const QString& title, const QString& failure);
    std::vector<TranscriptPlayback::Track> selectedTracks() const;

    TranscriptionQueue queue_;
    TranscriptLibrary library_{queue_};
    std::optional<QString> selectedRecordingID_;
    std::vector<Segment> segments_;
    std::map<std::string, std::string> speakerRenames_;
    // Bumped whenever the shown transcript is replaced, so a background read
    // of an earlier selection finds itself superseded.
    std::int64_t transcriptGeneration_ = 0;
    bool loadingTranscript_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> statusMessage_;
    std::optional<std::filesystem::path> lastExportURL_;
    std::optional<SplitRequest> splitRequest_;
    TranscriptPlayback playback_;
};

} // namespace talvoro
