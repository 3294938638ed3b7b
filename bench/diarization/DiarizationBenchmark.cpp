// diarization-benchmark [MINUTES] [--cores N] [--work DIR]: time and peak
// memory of diarizing a long recording with the speaker network at its real
// shapes (random weights: the cost does not depend on the values), reported
// per hour of audio, and the share of the matrix product's peak that the
// network's convolutions reach.
//
// A four-voice conversation of LibriSpeech voices is repeated to the
// requested length (default 60 minutes) as a 16 kHz 16-bit WAV file and
// diarized from the file through the media layer, as the Diarizer does.
// --cores N pins the process to N processors and runs N compute threads
// (default: every processor). Targets: one hour in at most 25 s on 8 threads
// and 90 s on 2 cores; four hours in at most four times the one hour's time.
// (The pipeline's memory: talvoro-pipeline-memory.)
#include "LibriConversation.h"
#include "ConversationBuilder.h"
#include "diarization/DiarizationEngine.h"
#include "diarization/ResNetLayout.h"
#include "diarization/SpeakerClustering.h"
#include "support/SpeakerModelFiles.h"
#include "compute/Gemm.h"
#include "compute/ThreadPool.h"

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

using namespace talvoro;
using namespace talvoro::diarization;
namespace fs = std::filesystem;

namespace {

double seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

// Multiply-adds x 2 of one window of `frames` filterbank frames.
double windowFlops(int frames) {
    double flops = 0.0;
    int height = resnet::kBands, width = frames, in = 1;
    auto conv = [&](int out, int kernel, int stride) {
        const int pad = kernel / 2;
        const int h = (height + 2 * pad - kernel) / stride + 1, w = (width + 2 * pad - kernel) / stride + 1;
        flops += 2.0 * h * w * out * in * kernel * kernel;
        return std::pair{h, w};
    };
    std::tie(height, width) = conv(resnet::kStemChannels, 3, 1);
    in = resnet::kStemChannels;
    for (std::size_t layer = 0; layer < resnet::kBlocks.size(); ++layer) {
        for (int b = 0; b < resnet::kBlocks[layer]; ++b) {
            const int out = resnet::kChannels[layer], stride = layer > 0 && b == 0 ? 2 : 1;
            const auto [h, w] = conv(out, 3, stride);
            if (stride != 1 || in != out) conv(out, 1, stride);   // the shortcut, on the same input
            height = h, width = w, in = out;
            conv(out, 3, 1);
        }
    }
    return flops + 2.0 * resnet::kStatistics * resnet::kEmbedding;
}

// The matrix product's rate on every compute thread at once, each on its own
// 1024 x 1024 x 1024 product (GFLOP/s).
double gemmPeak(const compute::ThreadPool& pool) {
    const int threads = pool.threads();
    const int n = 1024;
    std::vector<std::vector<float>> a(std::size_t(threads), std::vector<float>(std::size_t(n) * n, 0.5f));
    std::vector<std::vector<float>> c(std::size_t(threads), std::vector<float>(std::size_t(n) * n));
    const int rounds = 3;
    const auto start = std::chrono::steady_clock::now();
    pool.parallelFor(threads, [&](int begin, int end) {
        for (int t = begin; t < end; ++t)
            for (int r = 0; r < rounds; ++r)
                compute::gemmOnThreadTransposedB(n, n, n, 1.0f, a[std::size_t(t)].data(), n, a[std::size_t(t)].data(), n,
                                                 0.0f, c[std::size_t(t)].data(), n);
    });
    return 2.0 * n * n * double(n) * rounds * threads / seconds(start) / 1e9;
}

// Seconds to cluster as many embeddings as `hours` of speech give (one a
// second): four voices' directions with noise that keeps each voice's
// vectors within merging distance of each other.
double clusteringSeconds(double hours, const compute::ThreadPool& pool) {
    const std::size_t n = std::size_t(hours * 3600.0), d = std::size_t(resnet::kEmbedding);
    std::mt19937 rng(5);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    std::vector<float> centres(4 * d), rows(n * d);
    for (auto& v : centres) v = normal(rng) / 16.0f;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t k = 0; k < d; ++k) rows[i * d + k] = centres[(i / 40 % 4) * d + k] + 0.03f * normal(rng);
    const auto start = std::chrono::steady_clock::now();
    (void)clusterRows(std::move(rows), d, {}, {}, pool);
    return seconds(start);
}

} // namespace

int main(int argc, char** argv) {
    try {
        double minutes = 60.0;
        int cores = 0;
        fs::path work = fs::temp_directory_path() / "talvoro-diarization-benchmark";
        for (int i = 1; i < argc; ++i) {
            if (std::strcmp(argv[i], "--cores") == 0 && i + 1 < argc) cores = std::atoi(argv[++i]);
            else if (std::strcmp(argv[i], "--work") == 0 && i + 1 < argc) work = argv[++i];
            else minutes = std::atof(argv[i]);
        }
        if (cores > 0) {
            cpu_set_t set;
            CPU_ZERO(&set);
            for (int c = 0; c < cores; ++c) CPU_SET(c, &set);
            sched_setaffinity(0, sizeof set, &set);
        }
        const int threads = cores > 0 ? cores : int(std::thread::hardware_concurrency());
        const auto pool = std::make_shared<const compute::ThreadPool>(threads);
        fs::create_directories(work);

        // The long file, made without holding it in memory here.
        const auto longFile = work / "long.wav";
        double baseSeconds = 0.0;
        std::vector<LabeledTurn> baseTruth;
        {
            std::vector<std::string> voices;
            for (const auto& s : librispeechSpeakers()) {
                const bool wantF = voices.size() % 2 == 0;
                if ((s.sex == 'F') == wantF && voices.size() < 4) voices.push_back(s.id);
            }
            LibriConversationSpec spec;
            spec.speakers = voices;
            spec.turns = 40;
            spec.seed = 2024;
            const LibriConversation base = buildLibriConversation(spec);
            baseSeconds = double(base.samples.size()) / 16000.0;
            baseTruth = base.truth;
            std::ofstream(work / "base.f32", std::ios::binary)
                .write(reinterpret_cast<const char*>(base.samples.data()), std::streamsize(base.samples.size() * 4));
        }
        const int copies = std::max(1, int(minutes * 60.0 / baseSeconds + 0.999));
        runCommand("sox -t raw -r 16000 -e floating-point -b 32 -c 1 '" + (work / "base.f32").string() + "' -b 16 '"
                   + longFile.string() + "' repeat " + std::to_string(copies - 1) + " trim 0 " + std::to_string(minutes * 60.0));

        test::writeTorchCheckpoint(work / "network.bin", test::randomSpeakerTensors(9));
        const auto network = SpeakerEmbeddingModel::load(work / "network.bin", pool);
        const double baselineMegabytes = peakResidentMegabytes();

        // The network alone: windows of 1.5 s, as many as the threads keep busy.
        std::vector<float> probe(16000 * 30);
        for (std::size_t i = 0; i < probe.size(); ++i) probe[i] = 0.1f * float(std::sin(0.01 * double(i) * (1 + i % 7)));
        std::vector<SpeakerEmbeddingModel::Window> windows;
        for (int i = 0; i < threads * 4; ++i) windows.push_back({std::size_t(i % 18) * 24000, 24000});
        (void)network->embedWindows(probe, std::span(windows).first(std::size_t(threads)));   // warm-up
        auto start = std::chrono::steady_clock::now();
        (void)network->embedWindows(probe, windows);
        const double networkSeconds = seconds(start);
        const double achieved = windowFlops(148) * double(windows.size()) / networkSeconds / 1e9;
        const double peak = gemmPeak(*pool);

        start = std::chrono::steady_clock::now();
        const auto turns = diarizeFile(longFile, network);
        const double wall = seconds(start);
        const double hours = minutes / 60.0;

        std::vector<LabeledTurn> truth, hypothesis;
        for (int i = 0; i < copies; ++i)
            for (const auto& t : baseTruth)
                if (t.end + i * baseSeconds <= minutes * 60.0)
                    truth.push_back({t.start + i * baseSeconds, t.end + i * baseSeconds, t.speaker});
        for (const auto& t : turns) hypothesis.push_back({t.start, t.end, std::to_string(t.speaker)});
        const DerScore score = scoreDiarization(truth, hypothesis);

        std::printf("audio                      %.1f min (16 kHz 16-bit WAV, streamed), %d compute threads%s\n", minutes,
                    threads, cores > 0 ? " pinned to as many processors" : "");
        std::printf("one 1.5 s window           %.2f GFLOP; matrix product: %s\n", windowFlops(148) / 1e9,
                    compute::gemmDescription().c_str());
        std::printf("wall time                  %.2f s -> %.2f s per hour of audio (targets: <= 25 on 8 threads, <= 90 on 2 cores)\n",
                    wall, wall / hours);
        std::printf("network rate               %.1f GFLOP/s of a matrix-product peak of %.1f GFLOP/s (%.0f %%)\n", achieved,
                    peak, 100.0 * achieved / peak);
        std::printf("peak resident memory       %.1f MB (%.1f MB before the run)\n", peakResidentMegabytes(),
                    baselineMegabytes);
        std::printf("speakers found             %d of %d (random weights: not a quality figure)\n", score.hypothesisSpeakers,
                    score.referenceSpeakers);
        std::printf("clustering alone           %.2f s for 1 hour of speech, %.2f s for 4 hours\n", clusteringSeconds(1.0, *pool),
                    clusteringSeconds(4.0, *pool));
        fs::remove_all(work);
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "diarization-benchmark: %s\n", e.what());
        return 1;
    }
}
