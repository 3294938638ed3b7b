// Import, rename and delete: the operations that change the library.
#include "app/transcripts/TranscriptViewModel.h"

#include "app/transcripts/ActiveCapture.h"
#include "app/transcripts/FreedesktopTrash.h"
#include "app/common/MainThread.h"
#include "app/common/RecordingPaths.h"
#include "core/AtomicFile.h"
#include "core/DisplayText.h"
#include "core/FileError.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "core/UnfinishedFile.h"

#include <QThreadPool>
#include <QUuid>

#include <chrono>
#include <set>

namespace talvoro {

namespace {

// Turns any exception into the text shown after a failure prefix. An Error supplies its user
// message, and anything else supplies its what() string, read as UTF-8.
QString errorText(const std::exception& error)
{
    if (auto* own = dynamic_cast<const Error*>(&error)) return QString::fromStdString(own->userMessage());
    return QString::fromUtf8(error.what());
}

} // namespace

// Copies the file on a pool thread. Saving the manifest, renaming the copy and selecting the new
// recording all happen afterwards on the main thread.
void TranscriptViewModel::importFile(const std::filesystem::path& source)
{
    // The id is a fresh upper-case UUID without braces, and it also starts the file name: a source
    // "talk.wav" becomes "<ID>_import.wav" with the title "talk".
    const std::string id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
    std::string extension = source.extension().string();
    if (!extension.empty()) extension.erase(0, 1); // the dot
    // A source with no extension, or whose name ends in a bare dot, is stored with "m4a".
    if (extension.empty()) extension = "m4a";
    const std::string fileName = id + "_import." + extension;
    const std::string title = source.stem().string();
    const auto destination = TalvoroStore::recordingsDirectory() / fileName;
    // The copy takes its name only once its manifest is saved: a kill before
    // that leaves an unfinished file the next start removes, not a copy of
    // any size that nothing lists.
    const auto unfinished = UnfinishedFile::nameFor(destination);

    // The worker holds the model only through a QPointer, which turns null if the model is
    // destroyed while the copy runs.
    QPointer<TranscriptViewModel> self(this);
    QThreadPool::globalInstance()->start([self, source, unfinished, destination, id, title, fileName] {
        std::optional<QString> failure;
        try {
            TalvoroStore::ensureDirectoriesExist();
            // A failure to create the directories or to copy is kept as text and reported on the
            // main thread. The manifest is not touched in that case.
            copyToNewPrivateFile(source, unfinished);
        } catch (const std::exception& error) {
            failure = errorText(error);
        }
        runOnMainThread(self, [failure, unfinished, destination, id, title, fileName](TranscriptViewModel& model) {
            if (failure) {
                model.setErrorMessage(QStringLiteral("Import failed: ") + *failure);
                return;
            }
            RecordingManifest manifest;
            manifest.id = id;
            manifest.title = title;
            manifest.createdAt = std::chrono::system_clock::now();
            manifest.importedFileName = fileName;
            std::error_code ignored;
            try {
                // The manifest is saved before the copy is renamed. If saving fails, the
                // unfinished copy is removed, so neither a listed entry nor a stray file remains.
                TalvoroStore::saveManifest(manifest);
            } catch (const std::exception& error) {
                std::filesystem::remove(unfinished, ignored);
                model.setErrorMessage(QStringLiteral("Import failed: ") + errorText(error));
                return;
            }
            std::error_code renamed;
            // If the rename fails, both the unfinished copy and the manifest just saved are
            // removed, which leaves the library as it was before the import. The error is reported
            // as a copy error on the destination path.
            std::filesystem::rename(unfinished, destination, renamed);
            if (renamed) {
                std::filesystem::remove(unfinished, ignored);
                if (auto manifestPath = RecordingPaths::manifest(id)) std::filesystem::remove(*manifestPath, ignored);
                model.setErrorMessage(QStringLiteral("Import failed: ")
                                      + errorText(FileError("copy", destination, renamed.value())));
                return;
            }
            // The list is reread first so that the new id is listed before it is selected.
            model.refreshRecordings();
            model.setSelectedRecordingID(QString::fromStdString(id));
        });
    });
}

// A title that is blank after trimming, or that is unchanged, does nothing. A title that is too
// long is refused with the limit in the message. Only a copy of the manifest gets the new title,
// and the list is refreshed only after a successful save.
void TranscriptViewModel::renameRecording(const RecentRecording& recording, const QString& title)
{
    const QString trimmed = title.trimmed();
    if (trimmed.isEmpty()) return;
    const std::string newTitle = trimmed.toStdString();
    if (newTitle == recording.manifest.title) return;
    if (!DisplayText::fits(newTitle)) {
        setErrorMessage(QStringLiteral("Rename failed: a title may have at most %1 characters.")
                            .arg(DisplayText::titleLimit));
        return;
    }
    RecordingManifest manifest = recording.manifest;
    manifest.title = newTitle;
    try {
        TalvoroStore::saveManifest(manifest);
    } catch (const std::exception& error) {
        setErrorMessage(QStringLiteral("Rename failed: ") + errorText(error));
        return;
    }
    refreshRecordings();
}

void TranscriptViewModel::deleteRecording(const RecentRecording& recording)
{
    const QString id = recording.id();
    const RecordingManifest& manifest = recording.manifest;
    // Deleting the recording that is being transcribed is ignored silently, while a running
    // capture is refused with a message.
    if (queue_.transcribingID() == id) return;
    if (isActiveCapture(manifest)) {
        setErrorMessage(QStringLiteral("This recording is still running — stop it before deleting."));
        return;
    }
    if (selectedRecordingID_ == id) playback_.stopPlayback();

    // Tracks first and the manifest last: a failure part-way leaves the
    // recording listed with what it still has, never a track nobody lists.
    // A track that another listed recording names too (a copied manifest)
    // stays with it, and so does a manifest file that holds another
    // recording.
    std::set<std::string> namedElsewhere;
    // Gathers the file names of every other listed recording. If a copied manifest names the same
    // mic file, that file is left out of the trash list below.
    for (const auto& other : recordings_) {
        if (other.manifest.id == manifest.id) continue;
        for (const auto* name : {&other.manifest.micFileName, &other.manifest.systemFileName,
                                 &other.manifest.importedFileName})
            if (*name) namedElsewhere.insert(**name);
    }
    std::vector<std::filesystem::path> files;
    for (const auto* name : {&manifest.micFileName, &manifest.systemFileName, &manifest.importedFileName})
        if (auto path = RecordingPaths::file(*name); path && !namedElsewhere.contains(**name)) files.push_back(*path);
    if (auto manifestPath = RecordingPaths::manifest(manifest.id)) {
        files.push_back(TranscriptStore::fileURL(manifest.id));
        files.push_back(SpeakerLabels::sidecarURL(*manifestPath));
        const auto held = TalvoroStore::loadManifest(manifest.id);
        // A manifest file that cannot be loaded is still trashed. One that loads with a different
        // id is kept.
        if (!held || held->id == manifest.id) files.push_back(*manifestPath);
    }

    for (const auto& file : files) {
        std::error_code error;
        // Absent files, such as a transcript that was never made, are skipped. symlink_status lets
        // a dangling link count as present, and a status that cannot be read counts as absent.
        if (!std::filesystem::exists(std::filesystem::symlink_status(file, error))) continue;
        try {
            FreedesktopTrash::moveToTrash(file);
        } catch (const std::exception& failure) {
            // The user was promised the Trash: the file stays rather than
            // being removed for good.
            setErrorMessage(QStringLiteral("Delete failed: ") + errorText(failure));
            // The loop stops at the first failure. Files already moved stay in the Trash, and the
            // refresh shows what the recording still has.
            refreshRecordings();
            return;
        }
    }

    // The selection is cleared only after every file has gone to the Trash.
    if (selectedRecordingID_ == id) setSelectedRecordingID(std::nullopt);
    refreshRecordings();
}

// Unlike deleteRecording, this removes the transcript and its speaker-label sidecar for good,
// ignoring errors. It does nothing while that recording is being transcribed.
void TranscriptViewModel::deleteTranscript(const RecentRecording& recording)
{
    const QString id = recording.id();
    if (queue_.transcribingID() == id) return;
    std::error_code ignored;
    std::filesystem::remove(TranscriptStore::fileURL(recording.manifest.id), ignored);
    if (auto manifestPath = RecordingPaths::manifest(recording.manifest.id))
        std::filesystem::remove(SpeakerLabels::sidecarURL(*manifestPath), ignored);

    QSet<QString> ids = transcribedIDs_;
    ids.remove(id);
    setTranscribedIDs(std::move(ids));
    ++indexGeneration_;
    transcriptIndex_.remove(id);
    emit searchIndexChanged();

    // When the recording is selected, its loaded transcript view, speaker renames and last export
    // are cleared, and playback stops.
    if (selectedRecordingID_ == id) {
        playback_.stopPlayback();
        setSegments({});
        setSpeakerRenames({});
        setLastExportURL(std::nullopt);
    }
}

} // namespace talvoro
