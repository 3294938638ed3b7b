// Benchmark of the Whisper engine at the real shapes of small and
// large-v3-turbo with random F16 weights (generated into a temporary folder
// and deleted afterwards). For each thread count it prints, side by side:
// the processor's FP32 multiply-add peak per instruction set (measured
// here), the engine's GEMM kernels at the encoder's shapes, and our encoder's
// rate per 30-s window as a fraction of that peak; the machine's streaming read bandwidth and the rate at which
// our decoder reads its weights per token; PyTorch on the same weights and
// input; and resident memory after loading against the stored weights.
//
//   talvoro-whisper-bench [--models small,large-v3-turbo] [--threads 2,4,8]
//                         [--tokens 32] [--encoder-runs 2] [--no-torch]
//                         [--checkpoints DIR]
// --checkpoints keeps the generated checkpoints in DIR and reuses them on the
// next run (generating large-v3-turbo takes about a minute).
#include "FmaPeak.h"
#include "StreamRead.h"

#include "compute/Gemm.h"

#include "whisper/LogMel.h"
#include "compute/ThreadPool.h"
#include "whisper/WhisperModel.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

using namespace talvoro::whisper;
namespace compute = talvoro::compute;
namespace fs = std::filesystem;

namespace {

double now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// A resident-memory line of /proc/self/status ("VmRSS", "RssFile": pages
// of mapped files, i.e. the weights; "RssAnon": our own buffers).
std::size_t residentBytes(const std::string& field = "VmRSS") {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(field + ":", 0) == 0)
            return std::stoull(line.substr(field.size() + 1)) * 1024;
    return 0;
}

// Page faults of this process so far (minor and major): they show warm-up
// work done or missed whatever else loads the machine.
long pageFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt + usage.ru_majflt;
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty())
            out.push_back(item);
    return out;
}

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0)
        throw std::runtime_error("failed: " + command);
}

std::string capture(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("cannot run " + command);
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, pipe))
        out += buffer;
    if (::pclose(pipe) != 0)
        throw std::runtime_error("failed: " + command);
    return out;
}

// Multiply-adds x 2 of one encoder window.
double encoderFlops(const ModelConfig& c) {
    const double p = c.maxSourcePositions, d = c.dModel, f = c.encoderFfnDim;
    const double conv = 2.0 * 3000 * d * 3 * c.numMelBins + 2.0 * p * d * 3 * d;
    const double layer = 2.0 * p * d * d * 4 + 2.0 * p * p * d * 2 + 2.0 * p * d * f * 2;
    return conv + layer * c.encoderLayers;
}

// Weight bytes the decoder reads per token (F16): self-attention, the
// cross-attention's query and output, the feed-forward block, the logits.
double decoderWeightBytes(const ModelConfig& c) {
    const double d = c.dModel, f = c.decoderFfnDim;
    return 2.0 * (c.decoderLayers * (6 * d * d + 2 * d * f) + static_cast<double>(c.vocabSize) * d);
}

// Best rate (GFLOP/s) of the engine's matrix products, on the compute
// threads, over the encoder's projection shapes.
double gemmRate(const compute::ThreadPool& pool, const ModelConfig& c) {
    const int p = c.maxSourcePositions, d = c.dModel, f = c.encoderFfnDim;
    std::vector<float> a(static_cast<std::size_t>(p) * f), b(static_cast<std::size_t>(f) * d),
        out(static_cast<std::size_t>(p) * f);
    std::mt19937 rng(1);
    std::uniform_real_distribution<float> u(-1, 1);
    for (auto& v : a) v = u(rng);
    for (auto& v : b) v = u(rng);
    auto rate = [&](int m, int n, int k) {
        double best = 0;
        for (int r = 0; r < 3; ++r) {
            const double start = now();
            compute::gemmTransposedB(pool, m, n, k, 1.0f, a.data(), k, b.data(), k, 0.0f, out.data(), n);
            best = std::max(best, 2.0 * m * n * k / (now() - start) / 1e9);
        }
        return best;
    };
    return std::max({rate(p, d, d), rate(p, f, d), rate(p, d, f)});
}

struct Options {
    std::vector<std::string> models = {"small", "large-v3-turbo"};
    std::vector<int> threads = {2, 4, 8};
    int tokens = 32;
    int encoderRuns = 2;
    bool torch = true;
    fs::path checkpoints;   // kept between runs when set
};

void benchModel(const std::string& preset, const Options& options, const fs::path& work) {
    const bool kept = !options.checkpoints.empty();
    const fs::path folder = (kept ? options.checkpoints : work) / preset;
    std::cout << "\n== " << preset << " ==" << std::endl;
    std::printf("load average %s", capture("cut -d' ' -f1-3 /proc/loadavg").c_str());
    if (!kept || !fs::exists(folder / "model.safetensors")) {
        const double generateStart = now();
        const fs::path partial = folder.string() + ".partial";
        fs::remove_all(partial);
        run(std::string(TALVORO_PYTHON) + " " + TALVORO_WHISPER_SCRIPTS + "/make_checkpoint.py '" +
            partial.string() + "' --dtype f16 --preset " + preset);
        fs::remove_all(folder);
        fs::rename(partial, folder);
        std::printf("random F16 checkpoint written in %.1f s\n", now() - generateStart);
    }

    const std::size_t before = residentBytes();
    const double loadStart = now();
    // The threads of the first count given; the model is loaded again on
    // each other count.
    auto pool = std::make_shared<const compute::ThreadPool>(options.threads.front());
    auto model = WhisperModel::load(folder, pool);
    const double loadSeconds = now() - loadStart;
    const std::size_t after = residentBytes();
    const ModelConfig& cfg = model->config();
    const double stored = static_cast<double>(model->storedWeightBytes());
    std::printf("load %.2f s (the weights come in behind it); stored weights %.1f MB; resident after loading %.1f "
                "MB (+%.1f MB)\n",
                loadSeconds, stored / 1e6, after / 1e6, (after - before) / 1e6);

    // One window of speech-like input, shared with PyTorch.
    std::vector<float> samples(16000 * 30);
    std::mt19937 rng(5);
    std::normal_distribution<float> noise(0.0f, 0.05f);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = 0.3f * std::sin(2 * 3.14159265f * 220.0f * i / 16000.0f) * std::sin(i / 8000.0f) + noise(rng);
    const auto mel = computeLogMel(samples, cfg.numMelBins, {}, *pool);
    std::vector<float> window(static_cast<std::size_t>(cfg.numMelBins) * kWindowFrames);
    copyMelWindow(mel, 0, window);
    {
        std::ofstream out(work / "mel.f32", std::ios::binary);
        out.write(reinterpret_cast<const char*>(window.data()), static_cast<std::streamsize>(window.size() * 4));
    }

    {
        // The first window after loading against a warm one, both with the
        // cross-attention keys and values (what a file's first window costs).
        long faults = pageFaults();
        double start = now();
        model->openWindow(window.data());
        const double first = now() - start;
        const long firstFaults = pageFaults() - faults;
        double warm = 1e9;
        long warmFaults = 0;
        for (int r = 0; r < 2; ++r) {
            faults = pageFaults();
            start = now();
            model->openWindow(window.data());
            warm = std::min(warm, now() - start);
            warmFaults = pageFaults() - faults;
        }
        std::printf("[%d threads] first window after loading %.3f s (%ld page faults), warm window %.3f s (%ld page "
                    "faults): %.2fx\n",
                    options.threads.front(), first, firstFaults, warm, warmFaults, first / warm);
        const double mapped = static_cast<double>(residentBytes("RssFile"));
        std::printf("resident after three windows: mapped files %.1f MB = %.3f x stored weights [target <= 1.15], "
                    "own memory %.1f MB (a window's buffers and the owned vectors)\n",
                    mapped / 1e6, mapped / stored, residentBytes("RssAnon") / 1e6);
    }

    const double flops = encoderFlops(cfg);
    const double weightBytes = decoderWeightBytes(cfg);
    const double cacheBytes = 2.0 * cfg.decoderLayers * cfg.maxSourcePositions * cfg.dModel * 4;
    std::printf("encoder %.1f GFLOP per window; decoder reads %.1f MB of weights per token (+%.1f MB of "
                "cross-attention keys/values)\n",
                flops / 1e9, weightBytes / 1e6, cacheBytes / 1e6);

    for (int threads : options.threads) {
        if (pool->threads() != threads) {
            model.reset();
            pool = std::make_shared<const compute::ThreadPool>(threads);
            model = WhisperModel::load(folder, pool);
        }
        // What this processor can do: the FMA peak of each instruction set
        // on these threads, and the engine's products.
        double peak = 0;
        for (const auto& fma : talvoro::whisper::bench::measureFmaPeaks(threads)) {
            std::printf("[%d threads] %s FMA peak %.0f GFLOP/s\n", threads, fma.isa.c_str(), fma.gflops);
            peak = std::max(peak, fma.gflops);
        }
        const double g = gemmRate(*pool, cfg);
        std::printf("[%d threads] GEMM (%s) at the encoder's shapes %.0f GFLOP/s = %.0f %% of peak\n", threads,
                    compute::gemmDescription().c_str(), g, 100 * g / peak);
        model->encode(window.data());   // warm-up
        double encoderSeconds = 1e9;
        for (int r = 0; r < options.encoderRuns; ++r) {
            const double start = now();
            model->encode(window.data());
            encoderSeconds = std::min(encoderSeconds, now() - start);
        }
        const double bandwidth = talvoro::whisper::bench::streamingReadGBps(*pool, std::size_t(1) << 30, 3);
        auto session = model->openWindow(window.data());
        const std::vector<std::int32_t> prompt = {50258, 50259, 50360};
        auto logits = session->feed(prompt);
        const std::int32_t warmUpToken = 50364;
        for (int i = 0; i < 4; ++i)   // warm-up
            session->feed(std::span(&warmUpToken, 1));
        // Best of three runs over the same positions, as the encoder's best
        // of its runs: one run of a few dozen tokens is at the mercy of
        // whatever else the memory bus serves meanwhile. Only the decoder is
        // timed: picking the next token (a scalar pass over the vocabulary,
        // 0.2 ms) is the decoding loop's work, not the model's.
        double tokenSeconds = 1e9;
        for (int run = 0; run < 3; ++run) {
            session->rewind(3);
            std::int32_t next = 50364;
            double seconds = 0;
            for (int i = 0; i < options.tokens; ++i) {
                const double start = now();
                logits = session->feed(std::span(&next, 1));
                seconds += now() - start;
                next = static_cast<std::int32_t>(std::max_element(logits.begin(), logits.end()) - logits.begin());
            }
            tokenSeconds = std::min(tokenSeconds, seconds / options.tokens);
        }
        const double encoderRate = flops / encoderSeconds / 1e9;
        const double readRate = weightBytes / tokenSeconds / 1e9;
        // Everything a token reads: weights, the cross-attention keys and
        // values (F32) and the self-attention cache at the mean position.
        const double selfCacheBytes =
            2.0 * cfg.decoderLayers * (3 + options.tokens / 2.0) * cfg.dModel * 4;
        const double movedBytes = weightBytes + cacheBytes + selfCacheBytes;
        std::printf("[%d threads] encoder %.3f s/window = %.0f GFLOP/s = %.0f %% of the FMA peak "
                    "[target >= 50 %%]\n",
                    threads, encoderSeconds, encoderRate, 100 * encoderRate / peak);
        std::printf("[%d threads] streaming read %.1f GB/s; decoder %.2f ms/token = weights at %.1f GB/s = %.0f %% "
                    "of bandwidth [target >= 50 %%]\n",
                    threads, bandwidth, tokenSeconds * 1e3, readRate, 100 * readRate / bandwidth);
        std::printf("[%d threads] decoder moves %.1f MB per token (weights %.1f, cross keys/values %.1f, self cache "
                    "%.1f) = %.1f GB/s = %.0f %% of bandwidth; at the full bandwidth a token would take %.2f ms\n",
                    threads, movedBytes / 1e6, weightBytes / 1e6, cacheBytes / 1e6, selfCacheBytes / 1e6,
                    movedBytes / tokenSeconds / 1e9, 100 * movedBytes / tokenSeconds / 1e9 / bandwidth,
                    movedBytes / bandwidth / 1e6);
        std::fflush(stdout);
        if (options.torch) {
            const auto out = capture(std::string(TALVORO_PYTHON) + " " + TALVORO_WHISPER_BENCH_DIR +
                                     "/torch_peer.py '" + folder.string() + "' '" + (work / "mel.f32").string() +
                                     "' " + std::to_string(threads) + " --tokens " + std::to_string(options.tokens));
            const auto j = nlohmann::json::parse(out);
            const double te = j["encoder_seconds"], tt = j["token_seconds"];
            std::printf("[%d threads] PyTorch (F32 weights): encoder %.3f s/window, decoder %.2f ms/token; ours is "
                        "%.2fx and %.2fx as fast\n",
                        threads, te, tt * 1e3, te / encoderSeconds, tt / tokenSeconds);
        }
        std::fflush(stdout);
    }
    model.reset();
    if (!kept)
        fs::remove_all(folder);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        auto next = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::invalid_argument(a + " needs a value");
            return argv[++i];
        };
        if (a == "--models") options.models = split(next());
        else if (a == "--threads") {
            options.threads.clear();
            for (const auto& t : split(next())) options.threads.push_back(std::stoi(t));
        } else if (a == "--tokens") options.tokens = std::stoi(next());
        else if (a == "--encoder-runs") options.encoderRuns = std::stoi(next());
        else if (a == "--no-torch") options.torch = false;
        else if (a == "--checkpoints") options.checkpoints = fs::absolute(next());
        else {
            std::cerr << "usage: talvoro-whisper-bench [--models small,large-v3-turbo] [--threads 4,8] [--tokens N] "
                         "[--encoder-runs N] [--no-torch] [--checkpoints DIR]\n";
            return 2;
        }
    }
    std::string pattern = (fs::temp_directory_path() / "talvoro-whisper-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path work = pattern;
    int status = 0;
    try {
        for (const auto& preset : options.models)
            benchModel(preset, options, work);
    } catch (const std::exception& e) {
        std::cerr << "bench failed: " << e.what() << "\n";
        status = 1;
    }
    fs::remove_all(work);
    return status;
}
