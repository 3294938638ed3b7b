#pragma once
// The one entry through which both programs transcribe: a two-track
// recording (microphone and system audio) or a single imported file becomes
// one list of segments, the microphone's speech labelled with the caller's
// label and the other voices with the diarizer's "Speaker N" labels.
//
// A pipeline is a small value: copies share the same two engines, which keep
// the models they load. Every operation blocks until done and may be called
// from any thread; overlapping transcriptions share the engines.
#include "core/Error.h"
#include "core/RecordingManifest.h"
#include "core/Segment.h"
#include "engines/PipelineEngines.h"
#include "models/WhisperModelTier.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace talvoro::engines {

class TranscriptionPipelineError : public Error {
public:
    enum class Kind { recordingHasNoTracks, emptyRecording };

    explicit TranscriptionPipelineError(Kind kind);
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

class TranscriptionPipeline {
public:
    // A new Transcriber and a new Diarizer; nothing is loaded yet.
    TranscriptionPipeline();
    explicit TranscriptionPipeline(std::shared_ptr<PipelineEngines> engines);

    // Download (when needed) and load ahead of the first transcription.
    void prepareModel(models::WhisperModelTier tier) const;
    // The diarizer's network is downloaded when missing, with progress (0 to
    // 1, on any thread) to this caller when it starts the download.
    void prepareDiarizer(const models::DownloadProgress& progress = {}) const;

    // By which tracks hold sound: both → the microphone transcript (labelled
    // meLabel), the system transcript and its speaker turns run together and
    // are merged; system only → as an imported file; microphone only → its
    // transcript alone; neither → emptyRecording. No system track named →
    // recordingHasNoTracks. When a job fails, those not yet awaited are
    // stopped, and the first failure in the order microphone, system,
    // diarization is the one thrown.
    std::vector<Segment> transcribeOwnRecording(const RecordingManifest& manifest, models::WhisperModelTier tier,
                                                const std::optional<std::string>& language, const std::string& meLabel,
                                                std::stop_token stop = {}) const;

    // The file's transcript labelled by its speaker turns, sorted by start;
    // emptyRecording when it holds no sound.
    std::vector<Segment> transcribeImportedFile(const std::filesystem::path& audioPath, models::WhisperModelTier tier,
                                                const std::optional<std::string>& language,
                                                std::stop_token stop = {}) const;

    // True when the file opens as audio with a rate above 0, lasts at least
    // 0.2 seconds and holds a sample louder than 0.001 (in its own rate and
    // channels). Never throws: anything unreadable is silent.
    static bool hasUsableAudio(const std::filesystem::path& path);
    // The first of the microphone, system and imported files that has sound.
    static bool hasUsableAudio(const RecordingManifest& manifest);

private:
    std::shared_ptr<PipelineEngines> engines_;
};

} // namespace talvoro::engines
