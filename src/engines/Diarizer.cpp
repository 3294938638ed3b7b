#include "engines/Diarizer.h"

#include "core/SharedWait.h"
#include "core/ThreadStart.h"
#include "media/AudioFile.h"

#include <algorithm>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>

namespace talvoro {
namespace {

constexpr int kSampleRate = 16000;
// Turns are only sought in at least one second of audio.
constexpr std::size_t kMinimumSamples = 16000;

} // namespace

DiarizerWrapperError::DiarizerWrapperError(Kind kind)
    : Error("The audio could not be read for speaker detection.", "couldNotReadAudio"), kind_(kind) {}

Diarizer::ModelLoader Diarizer::defaultLoader() {
    return [](const models::DownloadProgress& progress) {
        const std::filesystem::path folder = models::ModelStore::downloadDiarizerModels(progress);
        try {
            return diarization::SpeakerEmbeddingModel::load(folder / models::ModelStore::diarizerRequiredEntries[0]);
        } catch (const FileContentError& failure) {
            if (failure.damagedFiles().empty()) throw;
            throw models::ModelStore::discardDamagedDiarizer(failure);
        }
    };
}

bool Diarizer::modelsDownloaded() { return models::ModelStore::diarizerModelsDownloaded(); }

Diarizer::Diarizer() : Diarizer(defaultLoader()) {}

Diarizer::Diarizer(ModelLoader loader) : loader_(std::move(loader)) {}

Diarizer::~Diarizer() = default;

void Diarizer::prepareModels() { (void)loadedModels(); }

void Diarizer::settleFinishedLoadLocked() {
    if (!loadTask_ || loadTask_->wait_for(std::chrono::seconds(0)) != std::future_status::ready) return;
    try {
        models_ = loadTask_->get();
    } catch (...) {
        // Nothing of a failure is remembered: the next call loads afresh.
    }
    loadTask_.reset();
}

Diarizer::ModelSet Diarizer::loadedModels(const models::DownloadProgress& progress, std::stop_token stop) {
    std::unique_lock lock(stateMutex_);
    settleFinishedLoadLocked();
    if (models_) return models_;
    std::shared_ptr<ProgressRelay> relay;
    std::function<void()> load;
    if (!loadTask_) {
        // The load runs on its own thread: a caller that stops waiting leaves
        // it running for the others, and its result is kept for later calls.
        relay = std::make_shared<ProgressRelay>(progress);
        auto promise = std::make_shared<std::promise<ModelSet>>();
        loadTask_ = promise->get_future().share();
        load = [loader = loader_, relay, promise] {
            try {
                promise->set_value(loader([relay](double fraction) { relay->report(fraction); }));
            } catch (...) {
                promise->set_exception(std::current_exception());
            }
        };
    }
    // Another caller's load may be under way: its outcome is shared.
    const std::shared_future<ModelSet> running = *loadTask_;
    lock.unlock();
    // Where the system refuses a thread, this caller loads the models itself.
    if (load) runDetachedOrHere(std::move(load));
    try {
        ModelSet models = awaitShared(running, stop, Cancelled::Work::speakerDetection);
        lock.lock();
        settleFinishedLoadLocked();
        return models;
    } catch (const Cancelled&) {
        if (relay) relay->close();
        throw;
    } catch (...) {
        lock.lock();
        settleFinishedLoadLocked();
        throw;
    }
}

std::vector<Segment> Diarizer::diarizedSegments(const std::filesystem::path& audioPath, std::stop_token stop) {
    std::unique_lock run(runMutex_);
    {
        media::AudioFileReader reader(audioPath, media::AudioFileReader::Output::Mono16k);
        if (reader.format() != media::AudioFormat{kSampleRate, 1}) throw DiarizerWrapperError();

        // The first second decides whether there is anything to diarize; only
        // then are the models needed.
        std::vector<float> first(kMinimumSamples);
        std::size_t have = 0;
        while (have < first.size()) {
            const std::size_t got = reader.read(first.data() + have, first.size() - have);
            if (got == 0) break;
            have += got;
        }
        if (have < kMinimumSamples) return {};
    }

    run.unlock();
    const ModelSet models = loadedModels({}, stop);
    run.lock();

    // The engine reads the file again from its start, as often as it needs.
    return assignFriendlyLabels(diarization::diarizeFile(audioPath, models, stop));
}

std::vector<Segment> Diarizer::assignFriendlyLabels(std::vector<diarization::SpeakerTurn> turns) {
    std::stable_sort(turns.begin(), turns.end(),
                     [](const auto& a, const auto& b) { return a.start < b.start; });
    std::map<int, std::string> labels;
    int next = 1;
    std::vector<Segment> segments;
    segments.reserve(turns.size());
    for (const auto& turn : turns) {
        auto [at, isNew] = labels.try_emplace(turn.speaker);
        if (isNew) at->second = "Speaker " + std::to_string(next++);
        segments.push_back(Segment{turn.start, turn.end, std::string(), at->second});
    }
    return segments;
}

std::vector<Segment> Diarizer::labelTranscript(const std::vector<Segment>& transcript,
                                               const std::vector<Segment>& turns) {
    std::vector<Segment> labelled;
    labelled.reserve(transcript.size());
    for (const Segment& segment : transcript) {
        Segment out = segment;
        if (turns.empty()) {
            out.speaker = "Speaker 1";
        } else {
            // The 0.2 s window around the middle; the turn covering most of
            // it wins, the earliest on ties. A window touching no turn takes
            // the nearest one within a second (a negative overlap above -1).
            const double mid = (segment.start + segment.end) * 0.5;
            const double lo = mid - 0.1, hi = mid + 0.1;
            double best = -1.0;
            out.speaker = turns.front().speaker;
            for (const Segment& turn : turns) {
                const double overlap = std::min(hi, turn.end) - std::max(lo, turn.start);
                if (overlap > best) {
                    best = overlap;
                    out.speaker = turn.speaker;
                }
            }
        }
        labelled.push_back(std::move(out));
    }
    return labelled;
}

} // namespace talvoro
