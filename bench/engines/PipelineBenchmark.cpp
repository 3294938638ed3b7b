// Wall time of the whole transcription pipeline on a two-track recording:
// both tracks transcribed and the system track diarized, side by side, then
// labelled and merged. Then the two transcriptions alone (diarization aside):
// one track after the other against both at once, which share the cores and
// should cost no more than in a row.
//
//   talvoro-bench-pipeline MODEL_FOLDER MIC_WAV SYSTEM_WAV [TIER [SPEAKER_FOLDER]]
//
// MODEL_FOLDER holds a checkpoint (config.json, model.safetensors,
// tokenizer.json, generation_config.json); it is used as the given tier
// (default "small") without any download. With random weights this is the
// worst case: every window decodes to the token limit at every temperature.
// SPEAKER_FOLDER is a complete speaker-embedding network folder, installed as
// the downloaded one (without it the diarizer would download its network).
#include "core/Defaults.h"
#include "core/TalvoroStore.h"
#include "engines/Transcriber.h"
#include "engines/TranscriptionPipeline.h"
#include "models/ModelStore.h"
#include "media/AudioFile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>

namespace fs = std::filesystem;
using namespace talvoro;
using Clock = std::chrono::steady_clock;

static double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

int main(int argc, char** argv) {
    if (argc < 4 || argc > 6) {
        std::fprintf(stderr, "usage: talvoro-bench-pipeline MODEL_FOLDER MIC_WAV SYSTEM_WAV [TIER [SPEAKER_FOLDER]]\n");
        return 2;
    }
    const fs::path model = fs::absolute(argv[1]);
    const auto tier = models::whisperModelTierFromRawValue(argc >= 5 ? argv[4] : "small");
    if (!tier || !models::ModelStore::isCompleteFolder(model)) {
        std::fprintf(stderr, "talvoro-bench-pipeline: no usable tier or model folder\n");
        return 2;
    }
    // A private data folder, so the user's own models and recordings stay out.
    std::string scratch = (fs::temp_directory_path() / "talvoro-bench-XXXXXX").string();
    if (!::mkdtemp(scratch.data())) return 1;
    ::setenv("XDG_DATA_HOME", (fs::path(scratch) / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (fs::path(scratch) / "config").c_str(), 1);

    int status = 0;
    try {
        Defaults::set("whisper.modelFolder." + std::string(models::rawValue(*tier)), model.string());
        if (argc == 6) {
            fs::create_directories(models::ModelStore::diarizerFolder().parent_path());
            fs::copy(argv[5], models::ModelStore::diarizerFolder(), fs::copy_options::recursive);
        }
        const fs::path recordings = TalvoroStore::recordingsDirectory();
        fs::create_directories(recordings);
        fs::copy_file(argv[2], recordings / "BENCH_mic.wav");
        fs::copy_file(argv[3], recordings / "BENCH_system.wav");
        RecordingManifest manifest;
        manifest.id = "BENCH";
        manifest.title = "Benchmark";
        manifest.micFileName = "BENCH_mic.wav";
        manifest.systemFileName = "BENCH_system.wav";
        const double audioSeconds = media::durationSeconds(recordings / "BENCH_system.wav");

        engines::TranscriptionPipeline pipeline;
        auto start = Clock::now();
        pipeline.prepareModel(*tier);
        const double loadSeconds = secondsSince(start);

        start = Clock::now();
        const auto segments = pipeline.transcribeOwnRecording(manifest, *tier, std::nullopt, "Me");
        const double runSeconds = secondsSince(start);

        std::printf("pipeline benchmark (worst case: random weights decode every window to the token limit "
                    "at every temperature)\n");
        std::printf("  tier                 %s (%s)\n", std::string(models::rawValue(*tier)).c_str(), model.c_str());
        std::printf("  audio                2 tracks x %.1f s\n", audioSeconds);
        std::printf("  model load           %.2f s\n", loadSeconds);
        std::printf("  transcription wall   %.2f s (%.2f x real time)\n", runSeconds, runSeconds / audioSeconds);
        std::printf("  segments             %zu\n", segments.size());
        std::fflush(stdout);

        engines::Transcriber transcriber;
        transcriber.prepareModel(*tier);
        const fs::path mic = recordings / "BENCH_mic.wav", system = recordings / "BENCH_system.wav";
        start = Clock::now();
        transcriber.transcribe(mic, *tier, std::nullopt, "Me");
        transcriber.transcribe(system, *tier, std::nullopt, "");
        const double inRow = secondsSince(start);
        start = Clock::now();
        auto micJob = std::async(std::launch::async, [&] { return transcriber.transcribe(mic, *tier, std::nullopt, "Me"); });
        auto systemJob =
            std::async(std::launch::async, [&] { return transcriber.transcribe(system, *tier, std::nullopt, ""); });
        micJob.get();
        systemJob.get();
        const double together = secondsSince(start);
        std::printf("  two tracks in a row  %.2f s\n", inRow);
        std::printf("  two tracks at once   %.2f s = %.3f x in a row [target <= 1.05]\n", together, together / inRow);
    } catch (const Error& error) {
        std::fprintf(stderr, "talvoro-bench-pipeline: %s\n", error.diagnostic().c_str());
        status = 1;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "talvoro-bench-pipeline: %s\n", error.what());
        status = 1;
    }
    std::error_code ec;
    fs::remove_all(scratch, ec);
    return status;
}
