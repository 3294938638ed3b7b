#include "diarization/FeatureExtractor.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace talvoro::diarization {

FeatureExtractor::FeatureExtractor(const DiarizationModel& model)
    : model_(model), settings_(model.settings()) {
    features_.cepstra = settings_.cepstra;
    // The pitch window reaches furthest back: start the buffer with the
    // silence before the first sample that it covers.
    const std::int64_t lead = settings_.pitchSamples / 2;
    bufferStart_ = -lead;
    buffer_.assign(std::size_t(lead), 0.0f);
    frame_.resize(std::size_t(settings_.fftSize));
    spectrum_.resize(std::size_t(settings_.fftSize / 2 + 1));
    scratch_.resize(std::size_t(settings_.fftSize / 2));
    power_.resize(spectrum_.size());
    logMel_.resize(std::size_t(settings_.melBands));
    pitchFrame_.resize(std::size_t(settings_.pitchFftSize));
    pitchSpectrum_.resize(std::size_t(settings_.pitchFftSize / 2 + 1));
    pitchScratch_.resize(std::size_t(settings_.pitchFftSize / 2));
    autocorrelationInput_.resize(std::size_t(settings_.pitchFftSize));
    autocorrelation_.resize(std::size_t(settings_.pitchFftSize / 2 + 1));
}

void FeatureExtractor::push(std::span<const float> samples) {
    if (finished_ || samples.empty()) return;
    buffer_.insert(buffer_.end(), samples.begin(), samples.end());
    samplesSeen_ += std::int64_t(samples.size());
    const std::int64_t hop = settings_.hopSamples;
    const std::int64_t reach = hop / 2 + settings_.pitchSamples / 2; // past the frame start
    const std::int64_t bufferEnd = bufferStart_ + std::int64_t(buffer_.size());
    while (nextFrame_ * hop + reach <= bufferEnd) computeFrame(nextFrame_++);
    // Drop samples no later frame needs, in large steps to keep this cheap.
    const std::int64_t keepFrom = nextFrame_ * hop + hop / 2 - settings_.pitchSamples / 2 - 1;
    const std::int64_t drop = keepFrom - bufferStart_;
    if (drop > 65536) {
        buffer_.erase(buffer_.begin(), buffer_.begin() + drop);
        bufferStart_ += drop;
    }
}

void FeatureExtractor::finish() {
    if (finished_) return;
    const std::int64_t hop = settings_.hopSamples;
    const std::int64_t frames = (samplesSeen_ + hop - 1) / hop;
    const std::int64_t total = samplesSeen_;
    std::vector<float> silence(std::size_t(settings_.pitchSamples + hop), 0.0f);
    push(silence);
    samplesSeen_ = total;
    features_.energyDb.resize(std::size_t(frames));
    features_.logPitch.resize(std::size_t(frames));
    features_.cepstrum.resize(std::size_t(frames * settings_.cepstra));
    finished_ = true;
}

void FeatureExtractor::computeFrame(std::int64_t frame) {
    const int hop = settings_.hopSamples;
    const int n = settings_.analysisSamples;
    const std::int64_t centre = frame * hop + hop / 2;
    const float* x = buffer_.data() + (centre - n / 2 - bufferStart_);

    // Loudness of the plain frame.
    double energy = 0.0;
    for (int i = 0; i < n; ++i) energy += double(x[i]) * x[i];
    features_.energyDb.push_back(float(10.0 * std::log10(energy / n + 1e-12)));

    // Cepstrum: pre-emphasis, window, power spectrum, mel bands, log, cosine transform.
    const auto& window = model_.analysisWindow();
    for (int i = 0; i < n; ++i)
        frame_[std::size_t(i)] = (x[i] - settings_.preEmphasis * x[i - 1]) * window[std::size_t(i)];
    std::fill(frame_.begin() + n, frame_.end(), 0.0f);
    model_.cepstralFft().forward(frame_.data(), spectrum_.data(), scratch_.data());
    for (std::size_t b = 0; b < spectrum_.size(); ++b) power_[b] = std::norm(spectrum_[b]);
    const auto& filters = model_.melFilters();
    for (std::size_t m = 0; m < filters.size(); ++m) {
        float sum = 0.0f;
        const float* p = power_.data() + filters[m].firstBin;
        for (std::size_t j = 0; j < filters[m].weights.size(); ++j) sum += p[j] * filters[m].weights[j];
        logMel_[m] = std::log(sum + 1e-8f);
    }
    const auto& dct = model_.cosineTransform();
    const int bands = settings_.melBands;
    for (int k = 0; k < settings_.cepstra; ++k) {
        float c = 0.0f;
        const float* row = dct.data() + std::size_t(k * bands);
        for (int m = 0; m < bands; ++m) c += row[m] * logMel_[std::size_t(m)];
        features_.cepstrum.push_back(c);
    }

    // Pitch moves slowly: measured every pitchEveryFrames frames (a 40 ms
    // window), held in between. It is the costliest measurement.
    if (frame % settings_.pitchEveryFrames == 0)
        features_.logPitch.push_back(pitchOf(buffer_.data() + (centre - settings_.pitchSamples / 2 - bufferStart_)));
    else
        features_.logPitch.push_back(features_.logPitch.back());
}

// Pitch from the frame's autocorrelation (the inverse transform of its power
// spectrum), corrected for the window's taper. Returns log2(Hz) or NaN.
float FeatureExtractor::pitchOf(const float* x) {
    const int n = settings_.pitchSamples;
    const int size = settings_.pitchFftSize;
    const auto& window = model_.pitchWindow();
    for (int i = 0; i < n; ++i) pitchFrame_[std::size_t(i)] = x[i] * window[std::size_t(i)];
    std::fill(pitchFrame_.begin() + n, pitchFrame_.end(), 0.0f);
    model_.pitchFft().forward(pitchFrame_.data(), pitchSpectrum_.data(), pitchScratch_.data());
    // The power spectrum is real and even, so its forward transform is the
    // (scaled) autocorrelation.
    const int half = size / 2;
    for (int k = 0; k <= half; ++k) autocorrelationInput_[std::size_t(k)] = std::norm(pitchSpectrum_[std::size_t(k)]);
    for (int k = half + 1; k < size; ++k) autocorrelationInput_[std::size_t(k)] = autocorrelationInput_[std::size_t(size - k)];
    model_.pitchFft().forward(autocorrelationInput_.data(), autocorrelation_.data(), pitchScratch_.data());
    const float r0 = autocorrelation_[0].real();
    if (!(r0 > 1e-9f)) return std::numeric_limits<float>::quiet_NaN();

    const int minLag = int(std::floor(settings_.sampleRate / settings_.pitchMaxHz));
    const int maxLag = std::min(int(std::ceil(settings_.sampleRate / settings_.pitchMinHz)), half - 1);
    const auto& taper = model_.pitchWindowAutocorrelation();
    auto normalised = [&](int lag) {
        return autocorrelation_[std::size_t(lag)].real() / r0 / taper[std::size_t(lag)];
    };
    float best = 0.0f;
    int bestLag = -1;
    float previous = normalised(minLag - 1);
    float current = normalised(minLag);
    for (int lag = minLag; lag <= maxLag; ++lag) {
        const float next = normalised(lag + 1);
        if (current >= previous && current > next && current > best) {
            best = current;
            bestLag = lag;
        }
        previous = current;
        current = next;
    }
    if (bestLag < 0 || best < settings_.voicingThreshold) return std::numeric_limits<float>::quiet_NaN();
    // Octave errors: a peak at a shorter lag that is nearly as strong is the
    // true period, the longer one a multiple of it.
    for (int divisor = 4; divisor >= 2; --divisor) {
        const int candidate = int(std::lround(double(bestLag) / divisor));
        if (candidate - 1 < minLag) continue;
        int lag = candidate;
        for (int l = candidate - 1; l <= candidate + 1; ++l)
            if (normalised(l) > normalised(lag)) lag = l;
        if (normalised(lag) > 0.85f * best && normalised(lag) >= normalised(lag - 1) &&
            normalised(lag) >= normalised(lag + 1)) {
            bestLag = lag;
            break;
        }
    }
    // Parabolic interpolation between neighbouring lags.
    const float a = normalised(bestLag - 1), b = normalised(bestLag), c = normalised(bestLag + 1);
    const float denominator = a - 2.0f * b + c;
    double lag = bestLag;
    if (denominator < 0.0f) lag += std::clamp(0.5f * (a - c) / denominator, -0.5f, 0.5f);
    return float(std::log2(settings_.sampleRate / lag));
}

} // namespace talvoro::diarization
