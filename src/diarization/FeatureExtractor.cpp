/*
 * Measures frames from samples pushed in pieces of any size. push appends samples to a sliding
 * buffer, measures every frame whose window is now fully buffered, and trims samples no later
 * frame can reach. finish pads with silence and caps the frame count. Each measurement goes to the
 * sink from computeFrame. Its cepstrum is a span over a scratch vector that the next frame
 * overwrites.
 */
#include "diarization/FeatureExtractor.h"

#include "media/BoundedSample.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvoro::diarization {

FeatureExtractor::FeatureExtractor(const CepstralTables& tables, FrameSink sink, Measure measure)
    : model_(tables), settings_(tables.settings()), sink_(std::move(sink)), measure_(measure) {
    // Start the buffer with the silence before the first sample that the
    // first frame's window (and its pre-emphasis) covers.
    const std::int64_t lead = settings_.analysisSamples / 2 + 1;
    // With a 400-sample window the lead is 201. Frame 0 is centred on sample 80, so its window
    // starts at -120 and its pre-emphasis reads -121, both inside a buffer that starts at -201.
    bufferStart_ = -lead;
    buffer_.assign(std::size_t(lead), 0.0f);
    frame_.resize(std::size_t(settings_.fftSize));
    spectrum_.resize(std::size_t(settings_.fftSize / 2 + 1));
    power_.resize(spectrum_.size());
    logMel_.resize(std::size_t(settings_.melBands));
    cepstrum_.resize(std::size_t(settings_.cepstra));
}

void FeatureExtractor::push(std::span<const float> samples) {
    if (finished_ || samples.empty()) return;
    const auto added = buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    // Every new sample passes through media::boundedSample before any frame reads it.
    std::transform(added, buffer_.end(), added, media::boundedSample);
    samplesSeen_ += std::int64_t(samples.size());
    const std::int64_t hop = settings_.hopSamples;
    // A frame reads from its centre - 200 to its centre + 199, so frame t is complete once samples
    // up to t*160 + 280 are buffered. For example, frame 0 waits for the first 280 samples.
    const std::int64_t reach = hop / 2 + settings_.analysisSamples / 2; // past the frame start
    const std::int64_t bufferEnd = bufferStart_ + std::int64_t(buffer_.size());
    while (nextFrame_ < frameLimit_ && nextFrame_ * hop + reach <= bufferEnd) computeFrame(nextFrame_++);
    // Drop samples no later frame needs, in large steps to keep this cheap.
    const std::int64_t keepFrom = nextFrame_ * hop + hop / 2 - settings_.analysisSamples / 2 - 1;
    const std::int64_t drop = keepFrom - bufferStart_;
    // Trimming only past 65536 stale samples (about 4 s) keeps the erase rare while the buffer
    // stays bounded.
    if (drop > 65536) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
        bufferStart_ += drop;
    }
}

void FeatureExtractor::finish() {
    if (finished_) return;
    const std::int64_t hop = settings_.hopSamples;
    // The frame count is rounded up: 16001 samples give 101 frames, and zero samples give none.
    frameLimit_ = (samplesSeen_ + hop - 1) / hop;
    const std::int64_t total = samplesSeen_;
    std::vector<float> silence(std::size_t(settings_.analysisSamples + hop), 0.0f);
    // The 560 samples of silence complete the last capped frame's window. push also counts them as
    // seen, hence the restore below; finished_ is set only afterwards because push ignores calls
    // once it is set.
    push(silence);
    samplesSeen_ = total;
    finished_ = true;
}

void FeatureExtractor::computeFrame(std::int64_t frame) {
    const int hop = settings_.hopSamples;
    const int n = settings_.analysisSamples;
    const std::int64_t centre = frame * hop + hop / 2;
    // x[-1] is read by the pre-emphasis below; the lead and keepFrom's extra sample keep it in the
    // buffer.
    const float* x = buffer_.data() + (centre - n / 2 - bufferStart_);

    // Loudness of the plain frame.
    double energy = 0.0;
    for (int i = 0; i < n; ++i) energy += double(x[i]) * x[i];
    // The offset keeps digital silence finite at -120 dB; a square wave at ±1 gives 0 dB.
    FrameMeasurement measured{frame, float(10.0 * std::log10(energy / n + 1e-12)), {}};
    // Level-only measuring skips all spectral work and leaves the cepstrum empty.
    if (measure_ == Measure::levels) {
        sink_(measured);
        return;
    }

    // Cepstrum: pre-emphasis, window, power spectrum, mel bands, log, cosine transform.
    const auto& window = model_.analysisWindow();
    for (int i = 0; i < n; ++i)
        frame_[std::size_t(i)] = (x[i] - settings_.preEmphasis * x[i - 1]) * window[std::size_t(i)];
    // This zero-pads the window up to the FFT length.
    std::fill(frame_.begin() + n, frame_.end(), 0.0f);
    model_.fft().forward(frame_, spectrum_);
    for (std::size_t b = 0; b < spectrum_.size(); ++b) power_[b] = std::norm(spectrum_[b]);
    const auto& filters = model_.melFilters();
    for (std::size_t m = 0; m < filters.size(); ++m) {
        float sum = 0.0f;
        const float* p = power_.data() + filters[m].firstBin;
        for (std::size_t j = 0; j < filters[m].weights.size(); ++j) sum += p[j] * filters[m].weights[j];
        // The offset keeps the log finite for a band with no power.
        logMel_[m] = std::log(sum + 1e-8f);
    }
    const auto& dct = model_.cosineTransform();
    const int bands = settings_.melBands;
    // Row k yields c(k+1), so c0 is never produced.
    for (int k = 0; k < settings_.cepstra; ++k) {
        float c = 0.0f;
        const float* row = dct.data() + std::size_t(k * bands);
        for (int m = 0; m < bands; ++m) c += row[m] * logMel_[std::size_t(m)];
        cepstrum_[std::size_t(k)] = c;
    }
    measured.cepstrum = cepstrum_;
    sink_(measured);
}

} // namespace talvoro::diarization
