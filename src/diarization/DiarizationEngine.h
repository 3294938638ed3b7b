#pragma once
// TalvoroDiarization: who speaks when, for 16 kHz mono float samples.
//
// Steps: cepstral frame features -> voice-activity detection -> speaker-
// change detection, which cut the speech into pieces -> speaker embeddings
// of 1.5 s windows every 0.75 s inside each piece (shorter pieces embedded
// whole) from the downloaded network (SpeakerEmbeddingModel) ->
// agglomerative clustering of the embeddings (SpeakerClustering) -> every
// frame of a piece takes the label of the window whose centre is nearest ->
// turns.
//
// Use:
//   auto network = SpeakerEmbeddingModel::load(file);
//   auto turns = talvoro::diarization::diarize(samples, network);   // in memory
//   auto turns = talvoro::diarization::diarizeFile(path, network);  // from a file
// or, to feed samples as they are decoded:
//   DiarizationEngine engine(network);
//   engine.push(block); ...; auto turns = engine.finish();
//
// Threads: an engine object belongs to one thread at a time; the network is
// immutable and may be used by any number of engines at once; the embeddings
// run on the shared compute threads. Cancellation: finish() checks the stop
// token between steps and between batches of windows, then throws
// DiarizationCancelled (DiarizationError.h).
#include "diarization/DiarizationError.h"
#include "diarization/DiarizationSettings.h"
#include "diarization/SpeakerEmbeddingModel.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <stop_token>
#include <vector>

namespace talvoro::diarization {

// One stretch of one speaker's speech. Times are seconds from the first
// sample; speaker ids are 0, 1, ... numbered in order of first appearance.
struct SpeakerTurn {
    double start = 0.0;
    double end = 0.0;
    int speaker = 0;
    bool operator==(const SpeakerTurn&) const = default;
};

class DiarizationEngine {
public:
    explicit DiarizationEngine(std::shared_ptr<const SpeakerEmbeddingModel> network, DiarizationSettings settings = {});
    ~DiarizationEngine();
    DiarizationEngine(DiarizationEngine&&) noexcept;
    DiarizationEngine& operator=(DiarizationEngine&&) noexcept;

    // Appends samples (16 kHz mono, any block size). The samples are kept as
    // 16-bit values (115 MB an hour) for the embeddings.
    void push(std::span<const float> samples16k);
    // Samples pushed so far (64-bit: no limit on the length of a recording).
    std::int64_t samplesSeen() const;
    // Diarizes everything pushed; the turns are in time order and do not
    // overlap. No speech gives no turns. The engine is spent afterwards.
    std::vector<SpeakerTurn> finish(std::stop_token stop = {});

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Diarizes samples held in memory.
std::vector<SpeakerTurn> diarize(std::span<const float> samples16k, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                 std::stop_token stop = {});

// Streams any audio or video file through the media layer, decoded straight
// to 16 kHz mono, and diarizes it. Media errors (talvoro::media::MediaError)
// pass through.
std::vector<SpeakerTurn> diarizeFile(const std::filesystem::path& path, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                     std::stop_token stop = {});

} // namespace talvoro::diarization
