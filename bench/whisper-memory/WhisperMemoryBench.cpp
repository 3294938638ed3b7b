// Peak resident memory of a transcription above the loaded model, for files
// of different lengths and formats. The model has random F16 weights at a
// real shape (small by default); decoding is cut to a few tokens per window
// with no fallback, since random weights never end a window by themselves and
// what is measured here is the memory of reading and the front end, not the
// text. Each file is transcribed streamed (as the application does) and, with
// --whole, the way it was done before: all samples read, the whole
// spectrogram computed, then decoded.
//
//   talvoro-whisper-memory [--preset small] [--minutes 10,240] [--formats wav,m4a]
//                          [--threads 8] [--tokens 16] [--whole]
#include "ProcessMemory.h"
#include "whisper/DecodingLoop.h"
#include "whisper/LogMel.h"
#include "compute/ThreadPool.h"
#include "whisper/WhisperRecognizer.h"

#include "media/AudioFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <malloc.h>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

using namespace talvoro::whisper;
namespace compute = talvoro::compute;
namespace fs = std::filesystem;

namespace {

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

using talvoro::bench::mb;
using talvoro::bench::resetPeak;
using talvoro::bench::statusBytes;

void run(const std::string& command) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

// A recording-like track: 48 kHz mono, speech-band noise with pauses.
fs::path makeAudio(const fs::path& folder, int minutes, const std::string& format) {
    const fs::path wav = folder / ("track-" + std::to_string(minutes) + "min.wav");
    if (!fs::exists(wav))
        run("sox -q -n -r 48000 -c 1 -b 16 '" + wav.string() + "' synth " + std::to_string(minutes * 60) +
            " pinknoise band 1000 800 tremolo 0.3 90 vol 0.3");
    if (format == "wav") return wav;
    const fs::path other = folder / ("track-" + std::to_string(minutes) + "min." + format);
    if (!fs::exists(other))
        run("ffmpeg -loglevel error -y -i '" + wav.string() + "' -c:a aac -b:a 64k '" + other.string() + "'");
    return other;
}

struct Options {
    std::string preset = "small";
    std::vector<int> minutes = {10, 240};
    std::vector<std::string> formats = {"wav", "m4a"};
    int threads = 8;
    int tokens = 16;
    bool whole = false;
};

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i + 1 < argc || (i < argc && std::string(argv[i]) == "--whole"); ++i) {
        const std::string arg = argv[i];
        if (arg == "--whole") { options.whole = true; continue; }
        const std::string value = argv[++i];
        if (arg == "--preset") options.preset = value;
        else if (arg == "--minutes") { options.minutes.clear(); for (auto& m : split(value)) options.minutes.push_back(std::stoi(m)); }
        else if (arg == "--formats") options.formats = split(value);
        else if (arg == "--threads") options.threads = std::stoi(value);
        else if (arg == "--tokens") options.tokens = std::stoi(value);
        else { std::fprintf(stderr, "unknown option %s\n", arg.c_str()); return 2; }
    }
    const auto threads = std::make_shared<const compute::ThreadPool>(options.threads);

    char pattern[] = "/tmp/talvoro-whisper-memory-XXXXXX";
    if (!::mkdtemp(pattern)) { std::perror("mkdtemp"); return 1; }
    const fs::path work = pattern;
    const fs::path model = work / options.preset;
    try {
        run(std::string(TALVORO_PYTHON) + " " + TALVORO_MAKE_CHECKPOINT + " '" + model.string() +
            "' --dtype f16 --preset " + options.preset);
        run(std::string(TALVORO_PYTHON) + " " + TALVORO_MAKE_TOKENIZER + " --vocab-size " +
            (options.preset == "large-v3-turbo" ? "51866" : "51865") + " '" + model.string() + "'");
        const std::size_t beforeLoad = statusBytes("VmRSS");
        auto recognizer = WhisperRecognizer::load(model, threads);

        DecodingOptions decoding;
        decoding.language = "en";
        decoding.temperatureFallbackCount = 0;
        decoding.sampleLength = options.tokens;

        // Warm up on a short file: every weight touched, the pools and the
        // allocator's arenas at their working size.
        const fs::path warm = work / "warm.wav";
        run("sox -q -n -r 16000 -c 1 '" + warm.string() + "' synth 35 pinknoise vol 0.3");
        recognizer->transcribeFile(warm, decoding, {});
        const std::size_t loaded = statusBytes("VmRSS");
        std::printf("model %s, %d threads, %d tokens per window: resident after load and warm-up %.0f MB "
                    "(%.0f MB above the process before loading)\n",
                    options.preset.c_str(), options.threads, options.tokens, mb(loaded), mb(loaded - beforeLoad));
        std::fflush(stdout);
        std::printf("%-10s %-6s %-9s %12s %12s %10s\n", "length", "format", "mode", "peak above", "resident",
                    "time");
        for (int minutes : options.minutes) {
            for (const auto& format : options.formats) {
                const fs::path audio = makeAudio(work, minutes, format);
                auto measure = [&](const char* mode, auto&& transcribe) {
                    // What an earlier run freed goes back to the system, so
                    // this one is measured from the model's own footprint.
                    ::malloc_trim(0);
                    const std::size_t base = statusBytes("VmRSS");
                    resetPeak();
                    const double start = now();
                    transcribe();
                    const double seconds = now() - start;
                    const std::size_t peak = statusBytes("VmHWM");
                    std::printf("%-10s %-6s %-9s %9.1f MB %9.0f MB %8.1f s\n",
                                (std::to_string(minutes) + " min").c_str(), format.c_str(), mode,
                                mb(peak > base ? peak - base : 0), mb(peak), seconds);
                    std::fflush(stdout);
                };
                measure("streamed", [&] { recognizer->transcribeFile(audio, decoding, {}); });
                if (options.whole)
                    measure("whole", [&] {
                        const std::vector<float> samples = talvoro::media::readMono16k(audio);
                        const MelSpectrogram mel = computeLogMel(samples, recognizer->model().melBins(), {}, *threads);
                        decodeMel(recognizer->model(), recognizer->tokenizer(), mel, decoding, {});
                    });
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "%s\n", error.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
