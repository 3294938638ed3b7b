#pragma once
// Turns a stream of 16 kHz mono samples into frame features as it arrives,
// so a file can be diarized without holding its samples. Frame t describes
// the 10 ms from t * 10 ms; its windows are centred on that span.
#include "diarization/CepstralTables.h"
#include "diarization/FrameFeatures.h"

#include <complex>
#include <cstdint>
#include <span>
#include <vector>

namespace talvoro::diarization {

class FeatureExtractor {
public:
    explicit FeatureExtractor(const CepstralTables& tables);

    // Appends samples; computes every frame whose windows are complete.
    void push(std::span<const float> samples);
    // Completes the last frames as if the stream were followed by silence.
    // The number of frames is the sample count / hop, rounded up.
    void finish();

    std::int64_t samplesSeen() const { return samplesSeen_; }
    const FrameFeatures& features() const { return features_; }
    FrameFeatures takeFeatures() { return std::move(features_); }

private:
    void computeFrame(std::int64_t frame);

    const CepstralTables& model_;
    const DiarizationSettings& settings_;
    FrameFeatures features_;
    std::vector<float> buffer_;      // samples from bufferStart_ on
    std::int64_t bufferStart_;       // absolute index of buffer_[0] (negative: leading silence)
    std::int64_t samplesSeen_ = 0;
    std::int64_t nextFrame_ = 0;
    bool finished_ = false;

    // Scratch, reused for every frame.
    std::vector<float> frame_;
    std::vector<std::complex<float>> spectrum_;
    std::vector<float> power_;
    std::vector<float> logMel_;
};

} // namespace talvoro::diarization
