#pragma once
// TalvoroDiarization: who speaks when, for 16 kHz mono float samples.
//
// Steps: cepstral frame measurements -> voice-activity detection ->
// speaker-change detection, which cut the speech into pieces -> speaker
// embeddings of 1.5 s windows every 0.75 s inside each piece (shorter pieces
// embedded whole) from the downloaded network (SpeakerEmbeddingModel) ->
// agglomerative clustering of the embeddings (SpeakerClustering) -> every
// frame of a piece takes the label of the window whose centre is nearest ->
// turns.
//
// Memory does not grow with the recording beyond a few values per piece and
// one embedding per window (about 1 KB a second of speech): the samples are
// read three times, each reading only moving forward. The first measures
// every frame's level for the speech threshold (a histogram); the second
// finds the pieces; the third embeds their windows, a bounded batch at a
// time. A source that gives other samples on a later reading is a read
// error (media::SampleStream::endedEarly), never a shorter result.
//
// Use:
//   auto network = SpeakerEmbeddingModel::load(file);
//   auto turns = talvoro::diarization::diarize(samples, network);   // in memory
//   auto turns = talvoro::diarization::diarizeFile(path, network);  // from a file
//
// Threads: the network is immutable and may be used by any number of
// diarizations at once; the embeddings and the clustering run on the shared
// compute threads. Cancellation: the stop token is checked between blocks
// read, between small batches of windows and between merges of the
// clustering, then Cancelled (core/Cancelled.h) is thrown.
#include "core/Cancelled.h"
#include "diarization/DiarizationSettings.h"
#include "diarization/SpeakerEmbeddingModel.h"
#include "media/SampleStream.h"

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

// Diarizes the samples of a stream that can be opened (from its start) three
// times. The turns are in time order and do not overlap; no speech gives no
// turns. Errors of the stream pass through.
std::vector<SpeakerTurn> diarizeStream(const media::OpenSampleStream& open,
                                       std::shared_ptr<const SpeakerEmbeddingModel> network,
                                       std::stop_token stop = {}, const DiarizationSettings& settings = {});

// Diarizes samples held in memory.
std::vector<SpeakerTurn> diarize(std::span<const float> samples16k, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                 std::stop_token stop = {});

// Streams any audio or video file through the media layer, decoded straight
// to 16 kHz mono, and diarizes it. Media errors (talvoro::media::MediaError)
// pass through; a file that changes between the readings is a readFailed
// media error.
std::vector<SpeakerTurn> diarizeFile(const std::filesystem::path& path, std::shared_ptr<const SpeakerEmbeddingModel> network,
                                     std::stop_token stop = {});

} // namespace talvoro::diarization
