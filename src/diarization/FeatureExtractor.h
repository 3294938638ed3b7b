#pragma once
// Turns a stream of 16 kHz mono samples into frame measurements as it
// arrives, handing each frame to a sink and keeping none, so a file of any
// length is measured in the memory of a few thousand samples. Frame t
// describes the 10 ms from t * 10 ms; its windows are centred on that span.
#include "diarization/CepstralTables.h"

#include <complex>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace talvoro::diarization {

// One frame's measurements; the cepstrum (c1.., settings.cepstra values) is
// only valid during the sink's call, and empty when only levels are measured.
struct FrameMeasurement {
    std::int64_t index = 0;
    float energyDb = 0.0f;          // loudness, dB re full scale
    std::span<const float> cepstrum;
};
using FrameSink = std::function<void(const FrameMeasurement&)>;

class FeatureExtractor {
public:
    enum class Measure { levels, levelsAndCepstra };

    FeatureExtractor(const CepstralTables& tables, FrameSink sink, Measure measure = Measure::levelsAndCepstra);

    // Appends samples; measures every frame whose windows are complete.
    void push(std::span<const float> samples);
    // Measures the last frames as if the stream were followed by silence.
    // The number of frames is the sample count / hop, rounded up.
    void finish();

    std::int64_t samplesSeen() const { return samplesSeen_; }

private:
    void computeFrame(std::int64_t frame);

    const CepstralTables& model_;
    const DiarizationSettings& settings_;
    FrameSink sink_;
    Measure measure_;
    std::vector<float> buffer_;      // samples from bufferStart_ on
    std::int64_t bufferStart_;       // absolute index of buffer_[0] (negative: leading silence)
    std::int64_t samplesSeen_ = 0;
    std::int64_t nextFrame_ = 0;
    std::int64_t frameLimit_ = INT64_MAX;   // set by finish(): frames past the samples are not measured
    bool finished_ = false;

    // Scratch, reused for every frame.
    std::vector<float> frame_;
    std::vector<std::complex<float>> spectrum_;
    std::vector<float> power_;
    std::vector<float> logMel_;
    std::vector<float> cepstrum_;
};

} // namespace talvoro::diarization
