#pragma once
// Diarizer: who speaks when in a recording's system track or an imported
// file, as speaker turns labelled "Speaker 1", "Speaker 2", ... in order of
// first appearance, and the labelling of a transcript with those turns.
//
// It drives the diarization engine (src/diarization) with its speaker-
// embedding network, downloaded on first need into the data folder's Models
// (models::ModelStore::downloadDiarizerModels) and loaded once per diarizer by
// one shared load. Offline, a system track cannot be diarized until the
// network has been downloaded once.
//
// Threads: every method may be called from any thread. Diarizations on one
// diarizer run one after the other, except while one waits for the models;
// callers that need the models while they load share that one load.
#include "core/Error.h"
#include "core/Segment.h"
#include "diarization/DiarizationEngine.h"
#include "models/ModelStore.h"

#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <vector>

namespace talvoro {

// The audio could not be turned into 16 kHz mono samples by means other than
// a decoding error (which passes through as the media layer's error).
class DiarizerWrapperError : public Error {
public:
    enum class Kind { couldNotReadAudio };
    explicit DiarizerWrapperError(Kind kind = Kind::couldNotReadAudio);
    Kind kind() const { return kind_; }

private:
    Kind kind_;
};

class Diarizer {
public:
    using ModelSet = std::shared_ptr<const diarization::SpeakerEmbeddingModel>;
    // Loads the network, downloading it when missing; progress (0 to 1) goes
    // to the caller that started the load.
    using ModelLoader = std::function<ModelSet(const models::DownloadProgress&)>;

    // A diarizer with nothing loaded; it loads the downloaded network
    // (defaultLoader()).
    Diarizer();
    // The same with another loader (tests count and fail loads with it).
    explicit Diarizer(ModelLoader loader);
    ~Diarizer();
    Diarizer(const Diarizer&) = delete;
    Diarizer& operator=(const Diarizer&) = delete;

    // Downloads the network when missing (through the hub client), then
    // reads the checkpoint.
    static ModelLoader defaultLoader();

    // Whether the network is on disk (models::ModelStore::diarizerModelsDownloaded).
    static bool modelsDownloaded();

    // Loads the models (once) and discards them.
    void prepareModels();

    // The model set: loaded on the first call, shared by every caller while
    // the load runs, kept afterwards. A failed load (no network for the first
    // download, a damaged file) is passed on and forgotten, so the next call
    // tries again. The pipeline's prepareDiarizer() calls this with its
    // progress; callers that join a running load see no progress. A stop
    // request ends this caller's wait with Cancelled
    // at once and leaves the load running for the others.
    ModelSet loadedModels(const models::DownloadProgress& progress = {}, std::stop_token stop = {});

    // Speaker turns of any audio or video file, sorted by start: text empty,
    // speaker "Speaker N". The file is streamed through the media layer at
    // 16 kHz mono, so its length is not limited. Under one second of audio
    // gives no turns and loads nothing. Media errors pass through unchanged;
    // a stop request ends the run with Cancelled.
    std::vector<Segment> diarizedSegments(const std::filesystem::path& audioPath, std::stop_token stop = {});

    // Each transcript segment gets the speaker of the turn that covers most
    // of the 0.2 s around its middle (the earliest such turn on ties; "Speaker 1"
    // when there are no turns). Order, times and texts are kept. Pure.
    static std::vector<Segment> labelTranscript(const std::vector<Segment>& transcript,
                                                const std::vector<Segment>& turns);

    // The engine's turns as speaker turns: stably sorted by start, engine
    // speaker ids named "Speaker 1", "Speaker 2", ... by first appearance.
    static std::vector<Segment> assignFriendlyLabels(std::vector<diarization::SpeakerTurn> turns);

private:
    void settleFinishedLoadLocked();

    ModelLoader loader_;
    std::mutex stateMutex_;                    // guards models_ and loadTask_
    ModelSet models_;
    std::optional<std::shared_future<ModelSet>> loadTask_;
    std::mutex runMutex_;                      // one diarization at a time
};

} // namespace talvoro
