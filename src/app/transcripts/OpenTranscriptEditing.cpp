// The editing operations on the open transcript: split, cut and trimmed
// copies of the selected recording, text and speaker edits, export, the
// clipboard, the hand-off to Claude Desktop and revealing an export.
#include "app/transcripts/OpenTranscript.h"

#include "app/common/FailureText.h"
#include "app/common/MainThread.h"
#include "app/common/RecordingFiles.h"
#include "app/common/RecordingPaths.h"
#include "app/transcripts/ActiveCapture.h"
#include "app/transcripts/DesktopHandOff.h"
#include "app/transcripts/TranscriptLibrary.h"
#include "app/transcripts/TranscriptionQueue.h"
#include "app/transcripts/TrimmedRecording.h"
#include "core/Exporter.h"
#include "core/SpeakerLabels.h"
#include "core/TranscriptStore.h"
#include "core/ThreadStart.h"

#include <QClipboard>
#include <QGuiApplication>


namespace talvoro {
namespace {

// A piece must be longer than this, before and after a split point.
constexpr double minimumPieceSeconds = 1.0;

// Used by copyTranscript and summarizeInClaude: the clipboard is cleared and then given the
// rendered text as plain text.
void putOnClipboard(const std::string& text)
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromStdString(text));
}

} // namespace

// Ends at once whether or not anything happens. The request is always consumed, and the split
// itself continues in continueSplit after the duration has been read off the main thread.
void OpenTranscript::performSplitRequest()
{
    if (!splitRequest_) return;
    const SplitRequest request = *splitRequest_;
    // Cleared before any check, so the confirmation disappears even when the split is refused
    // below.
    setSplitRequest(std::nullopt);
    const auto source = selectedRecording();
    if (!source) return;
    // A recording the queue is transcribing is left untouched, with no message.
    if (queue_.transcribingID() == source->id()) return;
    if (isActiveCapture(source->manifest)) {
        setErrorMessage(QStringLiteral("This recording is still running — stop it before splitting."));
        return;
    }
    setErrorMessage(std::nullopt);
    playback_.stopPlayback();
    // Measured afresh from the files, not taken from the list; here, where
    // the system refuses a thread (it reads only the files' headers).
    runDetachedOrHere([model = QPointer(this), source = *source, request] {
        const auto duration = RecordingFiles::duration(source.manifest);
        runOnMainThread(model, [source, request, duration](OpenTranscript& self) {
            self.continueSplit(source, request, duration);
        });
    });
}

// Checks the split point against the measured duration, then builds the pieces one after another.
// The source is replaced only after every piece has succeeded.
void OpenTranscript::continueSplit(const RecentRecording& source, SplitRequest request,
                                        std::optional<double> duration)
{
    if (!duration) {
        setErrorMessage(
            QStringLiteral("Could not determine the recording's duration — split refused to avoid losing audio."));
        return;
    }
    const double at = request.position;
    const double d = *duration;
    const std::string& title = source.manifest.title;
    // A cut needs only at > 1 s; it is not compared with the duration. The kept piece is [0, at)
    // under the source's own title.
    if (request.kind == SplitRequest::Kind::truncate) {
        // Written as a negated comparison so that a NaN position is refused too.
        if (!(at > minimumPieceSeconds)) {
            setErrorMessage(QStringLiteral("The cut point is too close to the start."));
            return;
        }
        makeTrimmedRecording(source.manifest, 0.0, at, at, title,
                             [this, source](std::optional<RecordingManifest> piece, QString failure) {
                                 if (!piece) {
                                     setErrorMessage(QStringLiteral("Cut failed: ") + failure);
                                     return;
                                 }
                                 replaceSourceWith(source, piece->id);
                             });
        return;
    }
    // With 60 s measured, 30 passes, 0.5 fails the start check, and 59.5 fails because 60 - 59.5 =
    // 0.5 is not above 1.
    if (!(at > minimumPieceSeconds && d - at > minimumPieceSeconds)) {
        setErrorMessage(QStringLiteral("The split point is too close to the start or end."));
        return;
    }
    // The first piece, [0, at), is built before the second is started, so a failure here leaves
    // nothing new behind.
    makeTrimmedRecording(
        source.manifest, 0.0, at, at, title + " (1)",
        [this, source, at, d, title](std::optional<RecordingManifest> first, QString failure) {
            if (!first) {
                setErrorMessage(QStringLiteral("Split failed: ") + failure);
                return;
            }
            // The second piece runs to the last decoded frame of each track;
            // the measured duration only bounds its transcript.
            makeTrimmedRecording(source.manifest, at, std::nullopt, d, title + " (2)",
                                 [this, source, first](std::optional<RecordingManifest> second, QString failure) {
                                     if (!second) {
                                         // The finished first piece is removed, so a failed split
                                         // leaves only the source.
                                         removeArtifacts(*first);
                                         setErrorMessage(QStringLiteral("Split failed: ") + failure);
                                         return;
                                     }
                                     // The first piece becomes the selection; the second is found
                                     // in the list after the refresh.
                                     replaceSourceWith(source, first->id);
                                 });
        });
}

void OpenTranscript::replaceSourceWith(const RecentRecording& source, const std::string& selectID)
{
    // Refused while the source is transcribed or captured: then the source
    // and the new pieces all stay.
    setErrorMessage(std::nullopt);
    // errorMessage_ was cleared just before, so whatever it holds after this call came from the
    // delete.
    library_.deleteRecording(source);
    // Selecting the new piece clears messages; a refused or failed delete of
    // the source is still shown under it.
    const std::optional<QString> deleteFailure = errorMessage_;
    // Refreshed before selecting, so selectedRecording can find the new id in the list.
    library_.refreshRecordings();
    setSelectedRecordingID(QString::fromStdString(selectID));
    if (deleteFailure)
        setErrorMessage(deleteFailure);
}

// Unlike a split, the source stays, and a recording being transcribed is not refused here.
void OpenTranscript::createTrimmedCopy(double start, double end)
{
    const auto source = selectedRecording();
    if (!source) return;
    // Spans shorter than one second, including an end before the start, are ignored without a
    // message: 10.0 to 10.8 gives 0.8 and returns. Exactly 1.0 passes.
    if (end - start < minimumPieceSeconds) return;
    if (isActiveCapture(source->manifest)) {
        setErrorMessage(QStringLiteral("This recording is still running — stop it before trimming."));
        return;
    }
    setErrorMessage(std::nullopt);
    // Both the tracks and the transcript end at end.
    makeTrimmedRecording(source->manifest, start, end, end, source->manifest.title + " (trimmed)",
                         [this](std::optional<RecordingManifest> copy, QString failure) {
                             if (!copy) {
                                 setErrorMessage(QStringLiteral("Trimming failed: ") + failure);
                                 return;
                             }
                             library_.refreshRecordings();
                             setSelectedRecordingID(QString::fromStdString(copy->id));
                         });
}

// The plan and its new id are made on the main thread, the tracks are copied on a detached thread,
// and the small files are written back on the main thread. Every path ends by handing done either
// a manifest or a failure text, on the main thread.
void OpenTranscript::makeTrimmedRecording(const RecordingManifest& source, double start,
                                               std::optional<double> trackEnd, double transcriptEnd,
                                               const std::string& title, PieceDone done)
{
    TrimmedRecordingPlan plan = planTrimmedRecording(source, newRecordingID());
    auto copy = [model = QPointer(this), source, plan = std::move(plan), start, trackEnd, transcriptEnd, title,
                 done]() mutable {
        std::optional<QString> failure;
        try {
            // With trackEnd empty the tracks are copied from start to their end.
            copyTracks(plan, start, trackEnd);
        } catch (const std::exception& error) {
            failure = failureText(error);
        } catch (...) {
            failure = QStringLiteral("The audio could not be copied.");
        }
        // Everything is captured by value, so the main-thread step does not depend on the worker's
        // stack.
        runOnMainThread(model, [=](OpenTranscript&) {
            if (failure) {
                done(std::nullopt, *failure);
                return;
            }
            std::optional<RecordingManifest> piece;
            QString finishFailure;
            try {
                // Stamped with the current time; a thrown std::exception becomes the failure text,
                // and piece stays empty.
                piece = finishTrimmedRecording(source, plan, title, start, transcriptEnd,
                                               std::chrono::system_clock::now());
            } catch (const std::exception& error) {
                finishFailure = failureText(error);
            }
            done(piece, finishFailure);
        });
    };
    if (const auto refused = startDetached(std::move(copy))) {
        // The system refuses a thread: nothing was copied, and the edit says why.
        const QString failure = failureText(*refused);
        // done is still deferred to the main thread, so callers see the same order of events
        // whether or not a thread started.
        runOnMainThread(QPointer(this), [done = std::move(done), failure](OpenTranscript&) { done(std::nullopt, failure); });
    }
}

// These four read segments_, which stays empty while a large transcript is still loading.
std::vector<SegmentRow> OpenTranscript::rows() const
{
    return segmentRows(segments_, speakerRenames_);
}

std::vector<std::string> OpenTranscript::detectedSpeakers() const
{
    return talvoro::detectedSpeakers(segments_);
}

SpeakerColor OpenTranscript::color(const std::string& speakerKey) const
{
    return speakerColor(speakerKey, segments_);
}

int OpenTranscript::segmentCount(const std::string& speakerKey) const
{
    return talvoro::segmentCount(segments_, speakerKey);
}

void OpenTranscript::updateSegmentText(int index, const QString& text)
{
    // An out-of-range index, negative or past the end, changes nothing.
    if (index < 0 || static_cast<std::size_t>(index) >= segments_.size()) return;
    const auto stored = editedSegmentText(segments_[static_cast<std::size_t>(index)].text, text.toStdString());
    if (!stored) return;
    // A modified copy goes through setSegments, so segmentsChanged fires once for the edit.
    auto edited = segments_;
    edited[static_cast<std::size_t>(index)].text = *stored;
    setSegments(std::move(edited));
    const auto selected = selectedRecording();
    if (!selected) return;
    try {
        // On a failed save the edit stays on screen but not on disk, and the search index keeps
        // the old text.
        TranscriptStore::save(segments_, selected->manifest.id);
    } catch (const std::exception& error) {
        setErrorMessage(QStringLiteral("Edit could not be saved: ") + failureText(error));
        return;
    }
    // The search index follows only a saved transcript.
    library_.updateSearchIndex(selected->id(), segments_);
}

void OpenTranscript::rename(const std::string& speakerKey, const QString& name)
{
    const auto stored = speakerNameToStore(name.toStdString());
    // While the names are still being read, saving would drop them.
    if (!stored || loadingTranscript_) return;
    auto renames = speakerRenames_;
    // A key renamed twice keeps only its latest name.
    renames[speakerKey] = *stored;
    setSpeakerRenames(std::move(renames));
    const auto selected = selectedRecording();
    if (!selected) return;
    // Without a manifest path the new name lives only in memory for this selection.
    const auto manifest = RecordingPaths::manifest(selected->manifest.id);
    if (!manifest) return;
    try {
        SpeakerLabels{speakerRenames_}.save(*manifest);
    } catch (const std::exception&) {
        // The name holds for this selection; the file keeps the old names.
    }
}

void OpenTranscript::exportTranscript(ExportFormat format)
{
    const auto selected = selectedRecording();
    // Not an empty file for a transcript still being read.
    if (!selected || loadingTranscript_) return;
    try {
        // The path the exporter returns becomes lastExportPath; on failure the previous path
        // stays.
        setLastExportPath(talvoro::exportTranscript(withDisplayNames(segments_, speakerRenames_),
                                                   selected->manifest.title, format,
                                                   std::chrono::system_clock::now()));
    } catch (const std::exception& error) {
        setErrorMessage(QStringLiteral("Export failed: ") + failureText(error));
    }
}

void OpenTranscript::revealLastExport()
{
    if (!lastExportPath_) return;
    revealInFileManager(QString::fromStdString(lastExportPath_->string()), this);
}

void OpenTranscript::copyTranscript()
{
    const auto selected = selectedRecording();
    // Nothing is copied and no message is set when the transcript is empty, including while it is
    // loading.
    if (!selected || segments_.empty()) return;
    putOnClipboard(Exporter::render(withDisplayNames(segments_, speakerRenames_), selected->manifest.title,
                                    ExportFormat::text));
    setStatusMessage(QStringLiteral("Transcript copied to the clipboard."));
}

void OpenTranscript::summarizeInClaude()
{
    const auto selected = selectedRecording();
    if (!selected || segments_.empty()) return;
    putOnClipboard(claudeHandOffText(withDisplayNames(segments_, speakerRenames_), selected->manifest.title,
                                     std::chrono::system_clock::now()));
    // The text is already on the clipboard either way; only the launch and the message depend on
    // finding the entry.
    if (const auto entry = findClaudeDesktopEntry()) {
        launchDesktopEntry(*entry);
        setStatusMessage(QStringLiteral("Transcript + prompt copied — paste into Claude with Ctrl+V."));
    } else {
        setStatusMessage(
            QStringLiteral("Transcript + prompt copied to the clipboard (Claude Desktop not found — paste it anywhere)."));
    }
}

} // namespace talvoro
