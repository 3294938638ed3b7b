#pragma once
// The open transcript: which recording is selected, its transcript and
// speaker names, the message line under it, and the editing operations on
// it (split, cut, trimmed copies, text and speaker edits, export, the
// clipboard). It shows what the queue, the library and the playback report
// about the selection. Main thread only. A large transcript is read on
// another thread and handed back to the main thread, where a generation
// number decides whether it still applies.
#include "app/common/RecentRecording.h"
#include "app/transcripts/TranscriptEditing.h"
#include "app/transcripts/TranscriptPlayback.h"
#include "core/ExportFormat.h"
#include "core/RecordingManifest.h"
#include "core/Segment.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvoro {

class TranscriptLibrary;
class TranscriptionQueue;

class OpenTranscript : public QObject {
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

    // Follows the library's list, the queue's runs and the playback's
    // failures; stops the playback when the selection changes.
    OpenTranscript(TranscriptLibrary& library, TranscriptionQueue& queue, TranscriptPlayback& playback,
                   QObject* parent = nullptr);

    // ---- Selection and its transcript ------------------------------------
    const std::optional<QString>& selectedRecordingID() const { return selectedRecordingID_; }
    // A different value loads that recording: messages and the last export
    // cleared, playback stopped, transcript (cleaned texts) and speaker
    // names read from disk; when they are large, in the background (see
    // isLoadingTranscript), and only if the selection is still theirs then.
    void setSelectedRecordingID(const std::optional<QString>& id);
    // The listed recording of the selected id, if it is listed.
    std::optional<RecentRecording> selectedRecording() const;
    // The same, pointing into the library's list; null when none.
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
    const std::optional<std::filesystem::path>& lastExportPath() const { return lastExportPath_; }

    // ---- Playback of the selection ---------------------------------------------
    // The selection's track files that exist, with the lengths the list
    // measured: what the playback plays.
    std::vector<TranscriptPlayback::Track> selectedTracks() const;
    // The index of the segment being spoken, if any.
    std::optional<int> currentSegmentID() const;

    // ---- Split and cut request -----------------------------------------------
    const std::optional<SplitRequest>& splitRequest() const { return splitRequest_; }
    void setSplitRequest(const std::optional<SplitRequest>& request);

    // ==== Editing operations (OpenTranscriptEditing.cpp) ====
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
    void lastExportPathChanged();
    void splitRequestChanged();

protected:
    // For its own operations (and the editing ones).
    void setErrorMessage(const std::optional<QString>& message);
    void setStatusMessage(const std::optional<QString>& message);
    void setLastExportPath(const std::optional<std::filesystem::path>& path);
    void setSegments(std::vector<Segment> segments);
    void setSpeakerRenames(std::map<std::string, std::string> renames);

private:
    void loadSelection();
    void showTranscribed(const QString& id, const std::vector<Segment>& segments);
    void showRunFailure(const QString& id, const QString& title, const QString& failure);

    TranscriptLibrary& library_;
    TranscriptionQueue& queue_;
    TranscriptPlayback& playback_;
    std::optional<QString> selectedRecordingID_;
    std::vector<Segment> segments_;
    std::map<std::string, std::string> speakerRenames_;
    // Bumped whenever the shown transcript is replaced, so a background read
    // of an earlier selection finds itself superseded.
    std::int64_t transcriptGeneration_ = 0;
    bool loadingTranscript_ = false;
    std::optional<QString> errorMessage_;
    std::optional<QString> statusMessage_;
    std::optional<std::filesystem::path> lastExportPath_;
    std::optional<SplitRequest> splitRequest_;
};

} // namespace talvoro
