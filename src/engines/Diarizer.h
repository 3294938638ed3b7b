#pragma once
// Diarizer: who speaks when in a recording's system track or an imported
// file, as speaker turns labelled "Speaker 1", "Speaker 2", ... in order of
// first appearance, and the labelling of a transcript with those turns.
//
// It drives the diarization engine (src/diarization), which is built from
// constants and downloads nothing: its "models" are the shared tables of
// DiarizationModel, loaded once per diarizer on first need by one shared
// load, and always present on disk (modelsDownloaded()).
//
// Threads: every method may be called from any thread. Diarizations on one
// diarizer run one after the other, except while one waits for the models;
// callers that need the models while they load share that one load.
#include "core/Error.h"
#include "core/Segment.h"
#include "diarization/DiarizationEngine.h"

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
    using ModelSet = std::shared_ptr<const diarization::DiarizationModel>;
    using ModelLoader = std::function<ModelSet()>;

    // A diarizer with nothing loaded; it loads DiarizationModel::load().
    Diarizer();
    // The same with another loader (tests count and fail loads with it).
    explicit Diarizer(ModelLoader loader);
    ~Diarizer();
    Diarizer(const Diarizer&) = delete;
    Diarizer& operator=(const Diarizer&) = delete;

    // True: the engine ships inside the program and downloads nothing, so the
    // "downloading speaker detection" stage never applies.
    static constexpr bool modelsDownloaded() { return true; }

    // Loads the models (once) and discards them.
    void prepareModels();

    // The model set: loaded on the first call, shared by every caller while
    // the load runs, kept afterwards. A failed load is forgotten, so the
    // next call tries again. The pipeline's prepareDiarizer() calls this.
    ModelSet loadedModels();

    // Speaker turns of any audio or video file, sorted by start: text empty,
    // speaker "Speaker N". The file is streamed through the media layer at
    // 16 kHz mono, so its length is not limited. Under one second of audio
    // gives no turns and loads nothing. Media errors pass through unchanged;
    // a stop request ends the run with diarization::DiarizationCancelled.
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
    ModelLoader loader_;
    std::mutex stateMutex_;                    // guards models_ and loadTask_
    ModelSet models_;
    std::optional<std::shared_future<ModelSet>> loadTask_;
    std::mutex runMutex_;                      // one diarization at a time
};

} // namespace talvoro
