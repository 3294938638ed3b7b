#pragma once
// TalvoroDiarization: who speaks when, for 16 kHz mono float samples.
//
// The engine needs no downloaded model. Its steps: frame features (mel
// cepstra, loudness, pitch) -> voice-activity detection -> speaker-change
// detection -> BIC clustering that finds the number of speakers itself (at
// most 8) -> Viterbi re-segmentation with per-speaker models -> turns.
//
// Use:
//   auto turns = talvoro::diarization::diarize(samples);          // in memory
//   auto turns = talvoro::diarization::diarizeFile(path);         // streamed
// or, to feed samples as they are decoded:
//   DiarizationEngine engine(DiarizationModel::load());
//   engine.push(block); ...; auto turns = engine.finish();
//
// Threads: an engine object belongs to one thread at a time; the shared
// DiarizationModel is immutable and may be used by any number of engines at
// once. Cancellation: finish() and the helpers check the stop token between
// steps and then throw DiarizationCancelled (DiarizationError.h).
#include "diarization/DiarizationError.h"
#include "diarization/DiarizationModel.h"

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
    explicit DiarizationEngine(std::shared_ptr<const DiarizationModel> model);
    ~DiarizationEngine();
    DiarizationEngine(DiarizationEngine&&) noexcept;
    DiarizationEngine& operator=(DiarizationEngine&&) noexcept;

    // Appends samples (16 kHz mono, any block size). Only ~84 bytes per
    // 10 ms are kept, not the samples.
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

// Diarizes samples held in memory, with the shared default model.
std::vector<SpeakerTurn> diarize(std::span<const float> samples16k, std::stop_token stop = {});

// Streams any audio or video file through the media layer, decoded straight
// to 16 kHz mono, and diarizes it. Media errors (talvoro::media::MediaError)
// pass through.
std::vector<SpeakerTurn> diarizeFile(const std::filesystem::path& path, std::stop_token stop = {});

} // namespace talvoro::diarization
