/*
 * Holds the transcript pane's state for the selected recording: its id, segments, speaker renames,
 * error and status messages, last export path and split request. Each setter emits its own change
 * signal. The constructor wires the library, the transcription queue and playback into that state.
 * Failures become the error message, an import or a first recording becomes the selection, and
 * trashing or deleting the selected transcript stops playback and clears the pane. Changing the
 * selection runs loadSelection, which reads small transcripts at once and larger ones in the
 * background. transcriptGeneration_ drops a background result once anything else has set the
 * segments.
 */
#include "app/transcripts/OpenTranscript.h"

#include "app/common/RecordingFiles.h"
#include "app/common/MainThread.h"
#include "app/common/RecordingPaths.h"
#include "app/transcripts/TranscriptLibrary.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "core/SpeakerLabels.h"
#include "core/TranscriptStore.h"
#include "engines/Transcriber.h"


namespace talvoro {

namespace {

// A selection's transcript and speaker names up to this size are read at
// once; larger ones (megabytes of text take a noticeable time to parse) are
// read in the background.
constexpr std::uintmax_t readAtOnceLimit = 512 * 1024;

// What one read yields: cleaned segments and speaker display names, carried together to the main
// thread.
struct SelectionTranscript {
    std::vector<Segment> segments;
    std::map<std::string, std::string> names;
};

// Returns the size in bytes, or 0 when the size cannot be read. A missing transcript or sidecar
// therefore counts as small and is read at once.
std::uintmax_t fileSize(const std::filesystem::path& path)
{
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

} // namespace

OpenTranscript::OpenTranscript(TranscriptLibrary& library, TranscriptionQueue& queue, TranscriptPlayback& playback,
                               QObject* parent)
    : QObject(parent), library_(library), queue_(queue), playback_(playback)
{
    // One handler serves the failure signals of playback, the queue and the library. Each message
    // replaces the current error.
    auto showError = [this](const QString& message) { setErrorMessage(message); };
    connect(&playback_, &TranscriptPlayback::failed, this, showError);
    connect(&queue_, &TranscriptionQueue::failed, this, showError);
    // A newly enqueued job clears any earlier error.
    connect(&queue_, &TranscriptionQueue::enqueued, this, [this] { setErrorMessage(std::nullopt); });
    connect(&queue_, &TranscriptionQueue::transcribed, this,
            [this](const QString& id, const std::vector<Segment>& segments) { showTranscribed(id, segments); });
    connect(&queue_, &TranscriptionQueue::runFailed, this, &OpenTranscript::showRunFailure);
    connect(&library_, &TranscriptLibrary::failed, this, showError);
    connect(&library_, &TranscriptLibrary::recordingsChanged, this, [this] {
        // Selects the first recording only while nothing is selected and the library is not empty.
        // A list change never moves an existing selection.
        if (!selectedRecordingID_ && !library_.recordings().empty())
            setSelectedRecordingID(library_.recordings().front().id());
    });
    connect(&library_, &TranscriptLibrary::imported, this,
            [this](const QString& id) { setSelectedRecordingID(id); });
    connect(&library_, &TranscriptLibrary::aboutToTrash, this, [this](const QString& id) {
        // Playback of the selected recording stops before its files are moved to the Trash.
        if (selectedRecordingID_ == id) playback_.stopPlayback();
    });
    connect(&library_, &TranscriptLibrary::trashed, this, [this](const QString& id) {
        // Clearing the selection runs loadSelection, which empties the pane.
        if (selectedRecordingID_ == id) setSelectedRecordingID(std::nullopt);
    });
    connect(&library_, &TranscriptLibrary::transcriptDeleted, this, [this](const QString& id) {
        // Only the selected recording's pane reacts. The selection itself stays; its segments,
        // names and export path are cleared and playback stops.
        if (selectedRecordingID_ != id) return;
        playback_.stopPlayback();
        setSegments({});
        setSpeakerRenames({});
        setLastExportPath(std::nullopt);
    });
}

// Shown when it is the selection's, also when saving it failed.
void OpenTranscript::showTranscribed(const QString& id, const std::vector<Segment>& segments)
{
    // A result for any recording other than the selection is ignored here.
    if (selectedRecordingID_ != id) return;
    // setSegments bumps the generation, so a background read still pending for this selection is
    // dropped instead of overwriting this result.
    setSegments(segments);
    std::map<std::string, std::string> names;
    // Names come from the speaker labels kept with the manifest. Without a manifest path they stay
    // empty.
    if (auto manifestPath = RecordingPaths::manifest(id.toStdString()))
        names = SpeakerLabels::load(*manifestPath).displayNames;
    setSpeakerRenames(std::move(names));
}

// Shown under whichever recording is selected, so one that is not the
// failed one names it.
void OpenTranscript::showRunFailure(const QString& id, const QString& title, const QString& failure)
{
    // For the selected recording this reads "Transcription failed: " plus the failure. For another
    // recording the title is quoted: title Standup and failure "out of memory" give "Transcription
    // of “Standup” failed: out of memory".
    setErrorMessage((selectedRecordingID_ == id
                         ? QStringLiteral("Transcription failed: ")
                         : QStringLiteral("Transcription of “") + title + QStringLiteral("” failed: ")) +
                    failure);
}

// ---- Selection --------------------------------------------------------------

void OpenTranscript::setSelectedRecordingID(const std::optional<QString>& id)
{
    // Setting the current id again does nothing: no signal, no reload and no stopped playback.
    if (id == selectedRecordingID_) return;
    selectedRecordingID_ = id;
    emit selectedRecordingIDChanged();
    loadSelection();
}

const RecentRecording* OpenTranscript::selectedEntry() const
{
    // Null when nothing is selected or when library_.entry gives null for the id.
    return selectedRecordingID_ ? library_.entry(*selectedRecordingID_) : nullptr;
}

std::optional<RecentRecording> OpenTranscript::selectedRecording() const
{
    if (const RecentRecording* selected = selectedEntry()) return *selected;
    return std::nullopt;
}

std::vector<TranscriptPlayback::Track> OpenTranscript::selectedTracks() const
{
    std::vector<TranscriptPlayback::Track> tracks;
    const RecentRecording* selected = selectedEntry();
    if (!selected) return tracks;
    const auto& manifest = selected->manifest;
    // The imported, mic and system files are tried in that order. A name that RecordingPaths::file
    // cannot resolve is skipped, so a recording yields zero to three tracks.
    for (const auto* name : {&manifest.importedFileName, &manifest.micFileName, &manifest.systemFileName}) {
        auto path = RecordingPaths::file(*name);
        if (!path) continue;
        tracks.push_back({std::move(*path), library_.trackDuration(**name)});
    }
    return tracks;
}

std::optional<int> OpenTranscript::currentSegmentID() const
{
    const double time = playback_.playbackTime();
    // Nothing is current while stopped at time 0 or earlier. Once playback has moved past 0, a
    // paused position still marks a segment.
    if (!playback_.isPlaying() && time <= 0) return std::nullopt;
    // Scans from the end for the last segment starting at or before time. With starts 0, 4.2 and
    // 9, time 5 gives index 1, and a time before the first start gives nullopt.
    for (int i = static_cast<int>(segments_.size()) - 1; i >= 0; --i)
        if (segments_[static_cast<std::size_t>(i)].start <= time) return i;
    return std::nullopt;
}

void OpenTranscript::loadSelection()
{
    // Messages, export path and playback are reset before anything else, so nothing from the
    // previous selection survives, even when the new selection is empty.
    setErrorMessage(std::nullopt);
    setStatusMessage(std::nullopt);
    setLastExportPath(std::nullopt);
    playback_.stopPlayback();

    const RecentRecording* selected = selectedEntry();
    if (!selected) {
        setSegments({});
        setSpeakerRenames({});
        return;
    }
    // The id alone: the entry may hold a title of megabytes.
    const std::string id = selected->manifest.id;
    const auto transcriptFile = TranscriptStore::filePath(id);
    const auto manifestPath = RecordingPaths::manifest(id);
    // Captures only copies of the id and manifest path, never this, so it can run off the main
    // thread. A missing transcript loads as no segments, and each segment's text is cleaned as it
    // is read.
    auto read = [manifestPath, id] {
        SelectionTranscript loaded;
        loaded.segments = TranscriptStore::load(id).value_or(std::vector<Segment>{});
        for (auto& segment : loaded.segments)
            segment.text = engines::Transcriber::cleanSegmentText(std::move(segment.text));
        if (manifestPath) loaded.names = SpeakerLabels::load(*manifestPath).displayNames;
        return loaded;
    };
    // The transcript and speaker sidecar sizes are added together against 512 KiB. For example,
    // 400 KiB plus 50 KiB is read at once, while 500 KiB plus 20 KiB goes to the background.
    if (fileSize(transcriptFile) + (manifestPath ? fileSize(SpeakerLabels::sidecarPath(*manifestPath)) : 0)
        <= readAtOnceLimit) {
        SelectionTranscript loaded = read();
        setSegments(std::move(loaded.segments));
        setSpeakerRenames(std::move(loaded.names));
        return;
    }

    setSegments({});
    // This must follow setSegments({}), which resets loadingTranscript_ to false. The flag then
    // stays set until the background result or another setSegments call arrives.
    loadingTranscript_ = true;
    setSpeakerRenames({});
    // Read after setSegments({}) has bumped the counter, so only a later setSegments call makes
    // this read stale.
    const std::int64_t generation = transcriptGeneration_;
    // The guarded pointer becomes null if this model is destroyed before the read finishes.
    QPointer<OpenTranscript> self(this);
    runInBackground([self, generation, read] {
        // The shared pointer lets the copied callback carry the loaded data to the main thread,
        // where it is moved out.
        auto loaded = std::make_shared<SelectionTranscript>(read());
        runOnMainThread(self, [generation, loaded](OpenTranscript& model) {
            // Another selection, an edit, a finished run or a deleted
            // transcript has replaced what this read was for.
            if (model.transcriptGeneration_ != generation) return;
            model.setSegments(std::move(loaded->segments));
            model.setSpeakerRenames(std::move(loaded->names));
        });
    });
}

void OpenTranscript::setSegments(std::vector<Segment> segments)
{
    // Every change of segments bumps the generation, which makes any background read in flight
    // stale, and ends the loading state.
    ++transcriptGeneration_;
    loadingTranscript_ = false;
    segments_ = std::move(segments);
    emit segmentsChanged();
}

void OpenTranscript::setSpeakerRenames(std::map<std::string, std::string> renames)
{
    speakerRenames_ = std::move(renames);
    emit speakerRenamesChanged();
}

void OpenTranscript::setErrorMessage(const std::optional<QString>& message)
{
    // Emits even when the value is unchanged. The other setters below behave the same way.
    errorMessage_ = message;
    emit errorMessageChanged();
}

void OpenTranscript::setStatusMessage(const std::optional<QString>& message)
{
    statusMessage_ = message;
    emit statusMessageChanged();
}

void OpenTranscript::setLastExportPath(const std::optional<std::filesystem::path>& path)
{
    // Reset to nullopt on each selection change and on deletion of the selected transcript.
    lastExportPath_ = path;
    emit lastExportPathChanged();
}

void OpenTranscript::setSplitRequest(const std::optional<SplitRequest>& request)
{
    splitRequest_ = request;
    emit splitRequestChanged();
}

} // namespace talvoro
