/*
 * Makes a trimmed copy of a recording as a new recording, in three steps. First,
 * planTrimmedRecording names a destination and an unfinished file for each track the source names.
 * Next, copyTracks writes the chosen time range of every resolvable track into its unfinished
 * file. Last, finishTrimmedRecording saves the new manifest, renames the copies into place and
 * carries over the overlapping transcript and speaker labels. The plan is the state these steps
 * share; when copying or finishing throws, removePlanArtifacts deletes every file the plan could
 * have produced before the exception propagates. removeArtifacts deletes a finished recording in
 * the same way.
 */
#include "app/transcripts/TrimmedRecording.h"

#include "app/common/RecordingPaths.h"
#include "core/FileError.h"
#include "core/SpeakerLabels.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptStore.h"
#include "core/UnfinishedFile.h"
#include "media/TrackRange.h"

#include <QUuid>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <system_error>
#include <thread>

namespace talvoro {
namespace {

void removeQuietly(const std::filesystem::path& path)
{
    // Empty paths are skipped and removal errors are swallowed, so cleanup carries on past files
    // that never existed.
    if (path.empty()) return;
    std::error_code ec;
    std::filesystem::remove(path, ec);
}

// A track file inside Recordings, or an empty path for a name that could lead
// elsewhere.
std::filesystem::path trackPath(const std::optional<std::string>& name)
{
    // The empty path makes copyTracks skip the track and removeQuietly ignore it.
    return RecordingPaths::file(name).value_or(std::filesystem::path());
}

void removeRecordingFiles(const std::string& id)
{
    const auto manifest = RecordingPaths::manifest(id);
    // When no manifest path can be formed for the id, none of its files are touched.
    if (!manifest) return;
    removeQuietly(TranscriptStore::filePath(id));
    removeQuietly(SpeakerLabels::sidecarPath(*manifest));
    removeQuietly(*manifest);
}

} // namespace

const char* trackKindName(TrackKind kind)
{
    switch (kind) {
    case TrackKind::mic: return "mic";
    case TrackKind::system: return "system";
    case TrackKind::import: return "import";
    }
    return "";
}

std::string newRecordingID()
{
    // A random UUID, in upper case and without braces.
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper().toStdString();
}

TrimmedRecordingPlan planTrimmedRecording(const RecordingManifest& source, const std::string& newID)
{
    TrimmedRecordingPlan plan{newID, {}};
    // The fixed order is mic, system, import. It decides the order of the jobs, and so which
    // failure copyTracks reports.
    const std::pair<TrackKind, const std::optional<std::string>*> tracks[] = {
        {TrackKind::mic, &source.micFileName},
        {TrackKind::system, &source.systemFileName},
        {TrackKind::import, &source.importedFileName},
    };
    for (const auto& [kind, name] : tracks) {
        if (!*name) continue;
        // For a new id ABC, the mic track becomes ABC_mic.wav in the recordings directory.
        const std::string fileName = newID + "_" + trackKindName(kind) + ".wav";
        const auto destination = TalvoroStore::recordingsDirectory() / fileName;
        // A job is planned even when the source name gives no path, so the new manifest still
        // names that track.
        plan.jobs.push_back({kind, trackPath(*name), destination, UnfinishedFile::nameFor(destination), fileName});
    }
    return plan;
}

void copyTracks(const TrimmedRecordingPlan& plan, double start, std::optional<double> end)
{
    // The tracks are independent files: copying them side by side keeps a
    // split of a long two-track recording within seconds. The first failure,
    // in track order, is the one reported.
    std::vector<std::exception_ptr> failures(plan.jobs.size());
    try {
        TalvoroStore::ensureDirectoriesExist();
        // The jthreads join when this vector leaves the try block, so the failures are read only
        // after every copy has ended. On an exception they join during unwinding, before the
        // cleanup runs.
        std::vector<std::jthread> workers;
        for (std::size_t i = 0; i < plan.jobs.size(); ++i) {
            if (plan.jobs[i].sourcePath.empty()) continue;
            const auto copy = [&, i] {
                try {
                    media::copyTrackRange(plan.jobs[i].sourcePath, plan.jobs[i].unfinishedPath, start, end);
                } catch (...) {
                    failures[i] = std::current_exception();
                }
            };
            try {
                workers.emplace_back(copy);
            } catch (const std::system_error&) {
                copy(); // the system refuses a thread: this one copies the track
            }
        }
    } catch (...) {
        removePlanArtifacts(plan);
        throw;
    }
    // A single failure discards every track, including those that copied without error.
    for (const auto& failure : failures) {
        if (!failure) continue;
        removePlanArtifacts(plan);
        std::rethrow_exception(failure);
    }
}

std::vector<Segment> segmentsInRange(const std::vector<Segment>& segments, double start, double end)
{
    std::vector<Segment> kept;
    for (const auto& segment : segments) {
        // Only segments that overlap the range are kept; touching an edge is not enough. For the
        // range 10 to 20, a segment from 5 to 10 or from 20 to 22 is dropped.
        if (!(start < segment.end && end > segment.start)) continue;
        Segment shifted = segment;
        // Times become relative to start and are clipped to the new length. For the range 10 to
        // 20, a segment from 8 to 12 becomes 0 to 2, and one from 18 to 25 becomes 8 to 10; end
        // never falls below start.
        shifted.start = std::max(0.0, segment.start - start);
        shifted.end = std::min(end - start, std::max(shifted.start, segment.end - start));
        kept.push_back(std::move(shifted));
    }
    return kept;
}

RecordingManifest finishTrimmedRecording(const RecordingManifest& source, const TrimmedRecordingPlan& plan,
                                         const std::string& title, double start, double transcriptEnd,
                                         std::chrono::system_clock::time_point createdAt)
{
    RecordingManifest manifest;
    manifest.id = plan.id;
    manifest.title = title;
    manifest.createdAt = createdAt;
    // Every track of the source is named, also one whose range held no frame:
    // a missing file reads as a silent track, and an own recording needs its
    // system track named to be transcribed.
    for (const auto& job : plan.jobs) {
        switch (job.kind) {
        case TrackKind::mic: manifest.micFileName = job.fileName; break;
        case TrackKind::system: manifest.systemFileName = job.fileName; break;
        case TrackKind::import: manifest.importedFileName = job.fileName; break;
        }
    }
    try {
        TalvoroStore::saveManifest(manifest);
        // Only now do the copies take their names: a kill before this leaves
        // unfinished files that the next start removes, never full-size
        // tracks that no manifest lists.
        for (const auto& job : plan.jobs) {
            std::error_code missing;
            // A track with no unfinished file, such as one whose source path was empty, is
            // skipped. symlink_status does not follow links, so a dangling link still counts as
            // present.
            if (!std::filesystem::exists(std::filesystem::symlink_status(job.unfinishedPath, missing))) continue;
            std::error_code renamed;
            std::filesystem::rename(job.unfinishedPath, job.destinationPath, renamed);
            // A failed rename throws a write error carrying the system's error code, which sends
            // control to the cleanup below.
            if (renamed) throw FileError("write", job.destinationPath, renamed.value());
        }
        const auto transcript = TranscriptStore::load(source.id);
        // With no source transcript, the new recording holds only its tracks.
        if (!transcript) return manifest;
        const auto carried = segmentsInRange(*transcript, start, transcriptEnd);
        // When no segment falls in the range, no transcript file is written and no speaker labels
        // are copied.
        if (carried.empty()) return manifest;
        TranscriptStore::save(carried, plan.id);
        const auto sourceManifest = RecordingPaths::manifest(source.id);
        // Speaker names come from the source's sidecar, or start empty when no manifest path can
        // be formed for the source.
        const SpeakerLabels names = sourceManifest ? SpeakerLabels::load(*sourceManifest) : SpeakerLabels{};
        const auto pieceManifest = RecordingPaths::manifest(plan.id);
        if (!pieceManifest) throw FileError("write", TalvoroStore::recordingsDirectory() / plan.id, EINVAL);
        names.save(*pieceManifest);
    } catch (...) {
        // The cleanup also removes the manifest saved above, so a failure leaves no half-made
        // recording.
        removePlanArtifacts(plan);
        throw;
    }
    return manifest;
}

void removePlanArtifacts(const TrimmedRecordingPlan& plan)
{
    // Both paths are removed, because a failure may come before or after the rename.
    for (const auto& job : plan.jobs) {
        removeQuietly(job.unfinishedPath);
        removeQuietly(job.destinationPath);
    }
    removeRecordingFiles(plan.id);
}

void removeArtifacts(const RecordingManifest& manifest)
{
    // Names that resolve to no path inside Recordings give an empty path and are skipped.
    for (const auto* name : {&manifest.micFileName, &manifest.systemFileName, &manifest.importedFileName})
        removeQuietly(trackPath(*name));
    removeRecordingFiles(manifest.id);
}

} // namespace talvoro
