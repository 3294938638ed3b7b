#include "engines/TranscriptionPipeline.h"

#include "compute/Gemm.h"
#include "compute/RealFft.h"
#include "core/AtomicFile.h"
#include "core/Cancelled.h"
#include "core/TalvoroStore.h"
#include "core/TranscriptMerger.h"
#include "diarization/DiarizationSettings.h"
#include "diarization/KaldiFbank.h"
#include "engines/Diarizer.h"
#include "engines/Transcriber.h"
#include "media/AudioFile.h"
#include "media/Mono16kCopy.h"
#include "whisper/LogMel.h"
#include "whisper/RecognizerErrors.h"

#include <chrono>
#include <cmath>
#include <future>
#include <system_error>
#include <utility>

namespace talvoro::engines {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kProbeBlockFrames = 65536;
constexpr float kSoundThreshold = 0.001f;
constexpr double kShortestUsableSeconds = 0.2;
constexpr double kMergeGapSeconds = 2.0;

// One job of a transcription, on its own thread, stoppable on its own. When
// the system refuses a thread (a limit on the user's processes), the job runs
// on the caller as it takes the result: the tracks one after the other.
class Job {
public:
    template <class Work>
    explicit Job(Work work) : result_(started(std::move(work), source_.get_token())) {}
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;

    std::vector<Segment> take() { return result_.get(); }
    void stop() { source_.request_stop(); }
    // Waits for the end and drops the result or the error; a job that never
    // got a thread is not run any more.
    void finish() {
        if (result_.valid() && result_.wait_for(std::chrono::seconds(0)) != std::future_status::deferred)
            result_.wait();
    }
    std::stop_source& source() { return source_; }

private:
    template <class Work>
    static std::future<std::vector<Segment>> started(Work work, std::stop_token stop) {
        try {
            return std::async(std::launch::async, work, stop);
        } catch (const std::system_error&) {
            return std::async(std::launch::deferred, std::move(work), std::move(stop));
        }
    }

    std::stop_source source_;
    std::future<std::vector<Segment>> result_;
};

// Waits for the jobs strictly in order. The first failure decides: every job
// not yet waited for is stopped and waited for, and that failure is thrown.
std::vector<std::vector<Segment>> awaitInOrder(std::vector<Job*> jobs, std::stop_token caller) {
    std::stop_callback forward(caller, [&] {
        for (Job* job : jobs) job->stop();
    });
    std::vector<std::vector<Segment>> results;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        try {
            results.push_back(jobs[i]->take());
        } catch (...) {
            for (std::size_t k = i + 1; k < jobs.size(); ++k) jobs[k]->stop();
            for (std::size_t k = i + 1; k < jobs.size(); ++k) jobs[k]->finish();
            throw;
        }
    }
    return results;
}

float peakAmplitude(const float* samples, std::size_t count) {
    float peak = 0.0f;
    for (std::size_t i = 0; i < count; ++i) peak = std::max(peak, std::fabs(samples[i]));
    return peak;
}

bool hasAudio(const fs::path& path) {
    try {
        // The file's own rate and channels: the thresholds apply to the real
        // samples, not to a resampled mix of them.
        media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
        const media::AudioFormat format = reader.format();
        if (format.sampleRate < media::kLowestAudioRateHz || format.channels <= 0) return false;
        const double rate = format.sampleRate;
        bool longEnough = false;
        if (auto frames = reader.frameCount()) {
            if (static_cast<double>(*frames) / rate < kShortestUsableSeconds) return false;
            longEnough = true;
        }
        // Fewer frames a block for files of many channels; samples that are
        // not finite numbers read as 0.
        const std::size_t blockFrames = media::blockFrames(kProbeBlockFrames, format.channels);
        std::vector<float> block(blockFrames * static_cast<std::size_t>(format.channels));
        std::int64_t framesRead = 0;
        bool loud = false;
        for (;;) {
            const std::size_t frames = reader.read(block.data(), blockFrames);
            if (frames == 0) return false;
            framesRead += static_cast<std::int64_t>(frames);
            if (!loud) loud = peakAmplitude(block.data(), frames * static_cast<std::size_t>(format.channels)) > kSoundThreshold;
            // Without a length up front, the frames read so far must show it.
            if (loud && (longEnough || static_cast<double>(framesRead) / rate >= kShortestUsableSeconds)) return true;
        }
    } catch (...) {
        return false;
    }
}

bool trackHasAudio(const std::optional<fs::path>& path) { return path && hasAudio(*path); }

// A compressed file decoded once for both engines, which between them read
// it five times; nothing when the file is read directly instead.
std::optional<media::Mono16kCopy> decodedOnce(const fs::path& audioPath, std::stop_token stop) {
    const fs::path folder = TalvoroStore::cacheDirectory();
    try {
        createPrivateDirectories(folder);
    } catch (const Error&) {
        return std::nullopt;
    }
    auto copy = media::Mono16kCopy::decode(audioPath, folder, stop);
    throwIfStopped(stop, Cancelled::Work::transcription);
    return copy;
}

// What the engines make once per process and that ends the process where it
// finds no memory (the products' kernels, the transforms' plans of both front
// ends) is made before the work that runs on several threads at once (a
// model's warm-up beside the other model's load, the tracks side by side):
// made alongside it, another thread could take the room it needs.
void prepareSharedWork() {
    compute::prepareProducts();
    compute::prepareTransforms({whisper::kFftSize, diarization::KaldiFbank::kFftSize, diarization::DiarizationSettings{}.fftSize});
}

} // namespace

TranscriptionPipelineError::TranscriptionPipelineError(Kind kind)
    : Error(kind == Kind::recordingHasNoTracks
                ? "This recording has no audio tracks."
                : "This recording contains no audio (0 seconds captured). Check that the sound server's monitor of the "
                  "system output is available and that audio was actually playing, then record again.",
            kind == Kind::recordingHasNoTracks ? "recordingHasNoTracks" : "emptyRecording"),
      kind_(kind) {}

TranscriptionPipeline::TranscriptionPipeline()
    : engines_(makePipelineEngines(std::make_shared<Transcriber>(), std::make_shared<Diarizer>())) {}

TranscriptionPipeline::TranscriptionPipeline(std::shared_ptr<PipelineEngines> engines) : engines_(std::move(engines)) {}

void TranscriptionPipeline::prepareModel(models::WhisperModelTier tier) const {
    prepareSharedWork();
    engines_->prepareModel(tier);
}

void TranscriptionPipeline::prepareDiarizer(const models::DownloadProgress& progress) const {
    prepareSharedWork();
    engines_->prepareDiarizer(progress);
}

std::vector<Segment> TranscriptionPipeline::transcribeOwnRecording(const RecordingManifest& manifest, models::WhisperModelTier tier,
                                                                   const std::optional<std::string>& language,
                                                                   const std::string& meLabel, std::stop_token stop) const {
    if (!manifest.systemFileName) throw TranscriptionPipelineError(TranscriptionPipelineError::Kind::recordingHasNoTracks);
    const std::optional<fs::path> systemPath = TalvoroStore::recordingFile(manifest.systemFileName);
    const std::optional<fs::path> micPath = TalvoroStore::recordingFile(manifest.micFileName);

    // Both tests run before the road is chosen.
    const bool systemSound = trackHasAudio(systemPath);
    const bool micSound = trackHasAudio(micPath);

    if (systemSound && !micSound) return transcribeImportedFile(*systemPath, tier, language, stop);
    if (!systemSound && !micSound) throw TranscriptionPipelineError(TranscriptionPipelineError::Kind::emptyRecording);
    prepareSharedWork();
    if (!systemSound && micSound) return engines_->transcribe(*micPath, tier, language, meLabel, stop);

    auto engines = engines_;
    Job mic([=](std::stop_token token) { return engines->transcribe(*micPath, tier, language, meLabel, token); });
    Job system([=](std::stop_token token) { return engines->transcribe(*systemPath, tier, language, "", token); });
    Job turns([=](std::stop_token token) { return engines->diarize(*systemPath, token); });
    auto results = awaitInOrder({&mic, &system, &turns}, stop);

    std::vector<Segment> labelled = Diarizer::labelTranscript(results[1], results[2]);
    return TranscriptMerger::merge(results[0], labelled, meLabel, kMergeGapSeconds);
}

std::vector<Segment> TranscriptionPipeline::transcribeImportedFile(const fs::path& audioPath, models::WhisperModelTier tier,
                                                                   const std::optional<std::string>& language,
                                                                   std::stop_token stop) const {
    if (!hasAudio(audioPath)) throw TranscriptionPipelineError(TranscriptionPipelineError::Kind::emptyRecording);
    prepareSharedWork();

    const std::optional<media::Mono16kCopy> copy = decodedOnce(audioPath, stop);
    const fs::path samples = copy ? copy->path() : audioPath;
    auto engines = engines_;
    Job transcript([=](std::stop_token token) { return engines->transcribe(samples, tier, language, "", token); });
    Job turns([=](std::stop_token token) { return engines->diarize(samples, token); });
    auto results = awaitInOrder({&transcript, &turns}, stop);

    return TranscriptMerger::sortedSingleTrack(Diarizer::labelTranscript(results[0], results[1]));
}

bool TranscriptionPipeline::hasUsableAudio(const fs::path& path) { return hasAudio(path); }

bool TranscriptionPipeline::hasUsableAudio(const RecordingManifest& manifest) {
    for (const auto* name : {&manifest.micFileName, &manifest.systemFileName, &manifest.importedFileName})
        if (trackHasAudio(TalvoroStore::recordingFile(*name))) return true;
    return false;
}

} // namespace talvoro::engines
