// Time of each spectral front end over synthetic speech-like audio (a gliding
// tone under a slow envelope with noise, the level of ordinary speech), as
// seconds per hour of audio: the best of several runs, since the machine is
// shared. The model work after the front ends is not part of it.
//
//   talvoro-front-end-bench [--minutes 20] [--threads 4] [--runs 5]
#include "diarization/CepstralTables.h"
#include "diarization/DiarizationSettings.h"
#include "diarization/FeatureExtractor.h"
#include "diarization/KaldiFbank.h"
#include "media/SampleStream.h"
#include "whisper/LogMel.h"
#include "whisper/StreamedLogMel.h"
#include "compute/ThreadPool.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

using namespace talvoro;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

std::vector<float> speechLike(long long count) {
    std::vector<float> samples(static_cast<std::size_t>(count));
    std::mt19937 rng(7);
    std::normal_distribution<float> noise(0.0f, 0.02f);
    double phase = 0.0;
    for (long long i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        phase += 2.0 * 3.14159265358979 * (180.0 + 60.0 * std::sin(t * 1.7)) / 16000.0;
        const double envelope = 0.5 + 0.5 * std::sin(t * 3.1);
        samples[static_cast<std::size_t>(i)] = static_cast<float>(0.25 * envelope * std::sin(phase)) + noise(rng);
    }
    return samples;
}

// Best wall time of `runs` calls; `sink` keeps each result observable.
double best(int runs, const std::function<double()>& body, double& sink) {
    double fastest = 1e300;
    for (int r = 0; r < runs; ++r) {
        const double start = now();
        sink += body();
        fastest = std::min(fastest, now() - start);
    }
    return fastest;
}

void report(const char* name, int threads, double seconds, double audioSeconds) {
    std::printf("%-34s %2d thread%s %8.3f s  = %7.2f s per hour of audio (%6.0fx real time)\n", name, threads,
                threads == 1 ? " " : "s", seconds, seconds * 3600.0 / audioSeconds, audioSeconds / seconds);
}

} // namespace

int main(int argc, char** argv) {
    int minutes = 20, threads = 4, runs = 5;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::stoi(argv[i + 1]);
        if (option == "--minutes") minutes = value;
        else if (option == "--threads") threads = value;
        else if (option == "--runs") runs = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", option.c_str());
            return 2;
        }
    }
    const std::vector<float> samples = speechLike(static_cast<long long>(minutes) * 60 * 16000);
    const double audioSeconds = static_cast<double>(samples.size()) / 16000.0;
    std::printf("%d min of 16 kHz audio, best of %d runs\n", minutes, runs);
    double sink = 0.0;

    for (int count : {1, threads}) {
        const compute::ThreadPool pool(count);
        report("Whisper log-mel, whole file", count, best(runs, [&] {
            const auto mel = whisper::computeLogMel(samples, 80, {}, pool);
            return static_cast<double>(mel.data[mel.data.size() / 2]);
        }, sink), audioSeconds);
        // Both passes of the streamed front end: the maximum, then every
        // decoding window in order.
        report("Whisper log-mel, streamed", count, best(runs, [&] {
            const media::OpenSampleStream open = [&] { return std::make_unique<media::SpanSampleStream>(samples); };
            whisper::StreamedLogMel mel(open, 80, {}, pool);
            std::vector<float> window(static_cast<std::size_t>(80) * whisper::kWindowFrames);
            for (int frame = 0; frame < mel.contentFrames(); frame += whisper::kWindowFrames)
                mel.decodingWindow(frame, window);
            return static_cast<double>(window[0]);
        }, sink), audioSeconds);
    }

    // The speaker network's filterbank and the cepstral features run on the
    // calling thread. The filterbank is computed as the engine asks for it:
    // one window after another, overlapping (each second of speech twice).
    const auto& fbank = diarization::KaldiFbank::shared();
    const diarization::DiarizationSettings settings;
    const auto window = static_cast<std::size_t>(settings.windowSamples);
    const auto step = static_cast<std::size_t>(settings.windowStepSamples);
    std::vector<float> features(static_cast<std::size_t>(diarization::KaldiFbank::frames(window)) *
                                diarization::KaldiFbank::kBands);
    report("speaker network filterbank", 1, best(runs, [&] {
        double total = 0.0;
        for (std::size_t at = 0; at + window <= samples.size(); at += step) {
            fbank.compute(std::span(samples).subspan(at, window), features.data());
            total += features[features.size() / 2];
        }
        return total;
    }, sink), audioSeconds);

    const auto tables = diarization::CepstralTables::shared();
    report("cepstral features", 1, best(runs, [&] {
        double last = 0.0;
        diarization::FeatureExtractor extractor(*tables, [&](const diarization::FrameMeasurement& frame) {
            last = frame.energyDb + (frame.cepstrum.empty() ? 0.0f : frame.cepstrum[0]);
        });
        for (std::size_t at = 0; at < samples.size(); at += 65536)
            extractor.push(std::span(samples).subspan(at, std::min<std::size_t>(65536, samples.size() - at)));
        extractor.finish();
        return last;
    }, sink), audioSeconds);
    std::printf("(checksum %g)\n", sink);
    return 0;
}
