/*
 * Works out from the source's tracks which way it is transcribed, then runs the stages in a fixed
 * order. Silence is rejected before anything is downloaded. Next the Whisper tier is downloaded
 * when missing and loaded, and the speaker network is made ready only when speaker turns are
 * needed. Last, the pipeline transcribes either one file or an own two-track recording. The stop
 * token is checked between stages, so a stop request only takes effect at those points.
 */
#include "engines/TranscriptionJob.h"

#include "core/TalvoroStore.h"
#include "whisper/RecognizerErrors.h"

namespace talvoro::engines {
namespace {

namespace fs = std::filesystem;

// Which road a source takes, decided from the sound in its tracks.
struct Road {
    // False makes run throw emptyRecording before any download or model load.
    bool hasSound = false;
    // Speaker turns are needed: an imported file, or other voices on the
    // system track.
    bool needsSpeakers = false;
    // Transcribed as one file; otherwise as an own two-track recording.
    std::optional<fs::path> singleFile;
};

// A missing file name gives no path and counts as silent; hasUsableAudio never throws.
bool usable(const std::optional<fs::path>& path) { return path && TranscriptionPipeline::hasUsableAudio(*path); }

Road roadFor(const RecordingManifest& manifest) {
    const bool micSound = usable(TalvoroStore::recordingFile(manifest.micFileName));
    const bool systemSound = usable(TalvoroStore::recordingFile(manifest.systemFileName));
    // The file a player opens first: the microphone, else the import, else
    // the system track.
    std::optional<fs::path> primary;
    // The first named file wins even when it is silent: a manifest naming both a microphone file
    // and an import takes the microphone file as primary.
    for (const auto* name : {&manifest.micFileName, &manifest.importedFileName, &manifest.systemFileName})
        if (*name) {
            primary = TalvoroStore::recordingFile(*name);
            break;
        }
    const bool imported = manifest.importedFileName.has_value();
    Road road;
    // An import's sound is tested only through primary, which is the microphone file whenever one
    // is named.
    road.hasSound = micSound || systemSound || (imported && usable(primary));
    road.needsSpeakers = imported || systemSound;
    // Only imports get singleFile; an own recording leaves it empty and is sent to
    // transcribeOwnRecording.
    if (imported && primary) road.singleFile = primary;
    return road;
}

// A file given by path always needs speaker turns and is transcribed as itself.
Road roadFor(const fs::path& file) { return {TranscriptionPipeline::hasUsableAudio(file), true, file}; }

} // namespace

TranscriptionJob::TranscriptionJob(TranscriptionServices services) : services_(std::move(services)) {}

std::vector<Segment> TranscriptionJob::run(const Source& source, models::WhisperModelTier tier,
                                           const std::optional<std::string>& language, const TranscriptionReports& reports,
                                           std::stop_token stop) const {
    auto check = [&] {
        throwIfStopped(stop, Cancelled::Work::transcription);
    };
    auto report = [&](TranscriptionStage stage) {
        if (reports.stageStarted) reports.stageStarted(stage);
    };

    const Road road = std::visit([](const auto& what) { return roadFor(what); }, source);
    check();
    if (!road.hasSound) throw TranscriptionPipelineError(TranscriptionPipelineError::Kind::emptyRecording);

    // The downloading stage is reported only when the tier is missing; loadingModel is always
    // reported.
    if (!services_.isModelDownloaded(tier)) {
        report(TranscriptionStage::downloadingModel);
        services_.downloadModel(tier, reports.modelDownload);
    }
    report(TranscriptionStage::loadingModel);
    check();
    services_.pipeline.prepareModel(tier);
    check();

    if (road.needsSpeakers) {
        // With the speaker models on disk, no download stage is reported and no progress callback
        // is passed.
        if (services_.diarizerModelsDownloaded()) {
            services_.pipeline.prepareDiarizer();
        } else {
            report(TranscriptionStage::downloadingDiarizer);
            services_.pipeline.prepareDiarizer(reports.diarizerDownload);
        }
        check();
    }
    report(TranscriptionStage::transcribing);

    // singleFile is empty only for a manifest without an import, because the path overload always
    // sets it, so std::get finds the manifest here.
    std::vector<Segment> segments =
        road.singleFile ? services_.pipeline.transcribeImportedFile(*road.singleFile, tier, language, stop)
                        : services_.pipeline.transcribeOwnRecording(std::get<RecordingManifest>(source), tier, language,
                                                                     meSpeakerLabel, stop);
    // A stop requested during the last stage discards the finished segments and throws Cancelled
    // instead.
    check();
    return segments;
}

} // namespace talvoro::engines
