// Decode + resample to 16 kHz mono of one hour of 48 kHz stereo audio, as
// WAV (PCM16) and as AAC in M4A, on one core. The files are generated with
// ffmpeg (pink noise, so the AAC encoder has real work) into the folder given
// as the first argument, or a temporary one; existing files are reused.
// Targets: WAV at most 15 s, AAC at most 40 s.
#include "media/AudioFile.h"

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using talvoro::media::AudioFileReader;

constexpr int kSeconds = 3600;

void run(const std::string& command) {
    std::printf("+ %s\n", command.c_str());
    std::fflush(stdout);
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "failed: %s\n", command.c_str());
        std::exit(1);
    }
}

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

long peakRssMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

void measure(const char* label, const fs::path& path, double targetSeconds) {
    const auto wallStart = std::chrono::steady_clock::now();
    const double cpuStart = cpuSeconds();
    AudioFileReader reader(path, AudioFileReader::Output::Mono16k);
    std::vector<float> block(65536);
    std::int64_t frames = 0;
    double energy = 0;  // keeps the samples observable
    while (const std::size_t got = reader.read(block.data(), block.size())) {
        frames += static_cast<std::int64_t>(got);
        for (std::size_t i = 0; i < got; i += 97) energy += block[i] * block[i];
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    const double cpu = cpuSeconds() - cpuStart;

    const auto durationStart = std::chrono::steady_clock::now();
    const double duration = talvoro::media::durationSeconds(path);
    const double durationWall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - durationStart).count();

    std::printf("%-4s %s\n", label, path.c_str());
    std::printf("     16 kHz mono frames  %lld (%.3f s of audio; energy %.1f)\n", static_cast<long long>(frames),
                frames / 16000.0, energy);
    std::printf("     decode + resample   %.2f s wall, %.2f s CPU, %.0fx real time  (target <= %.0f s: %s)\n", wall,
                cpu, kSeconds / wall, targetSeconds, wall <= targetSeconds ? "met" : "MISSED");
    std::printf("     durationSeconds     %.3f s in %.4f s\n", duration, durationWall);
    std::printf("     peak RSS so far     %ld MiB\n", peakRssMiB());
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    // One core, the one we started on: the figure is per core.
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(sched_getcpu(), &one);
    if (sched_setaffinity(0, sizeof one, &one) != 0) std::perror("sched_setaffinity");

    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "talvoro-media-bench";
    fs::create_directories(folder);
    const auto wav = folder / "hour-48k-stereo.wav";
    const auto m4a = folder / "hour-48k-stereo.m4a";
    const std::string ffmpeg = "ffmpeg -nostdin -hide_banner -loglevel error -y";
    if (!fs::exists(wav))
        run(ffmpeg + " -f lavfi -i anoisesrc=color=pink:sample_rate=48000:amplitude=0.2:duration=" +
            std::to_string(kSeconds) + " -ac 2 -c:a pcm_s16le '" + wav.string() + "'");
    if (!fs::exists(m4a)) run(ffmpeg + " -i '" + wav.string() + "' -c:a aac -b:a 128k '" + m4a.string() + "'");

    std::printf("one hour of 48 kHz stereo to 16 kHz mono, pinned to CPU %d\n", sched_getcpu());
    measure("WAV", wav, 15.0);
    measure("AAC", m4a, 40.0);
    return 0;
}
