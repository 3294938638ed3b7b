// Splits a long two-track recording the way the Transcripts tab does (every
// track of the first piece, then every track of the second, then the small
// files) and prints the time of each step. The recording is written into a
// private temporary data folder, removed afterwards.
#include "app/common/RecordingFiles.h"
#include "app/common/RecordingPaths.h"
#include "app/transcripts/TrimmedRecording.h"
#include "core/TalvoroStore.h"
#include "media/AudioFile.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using namespace talvoro;
using Clock = std::chrono::steady_clock;

namespace {

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void writeTrack(const std::filesystem::path& path, int channels, double seconds)
{
    media::WavWriter writer(path, {48000, channels}, media::WavWriter::Encoding::Float32);
    const std::size_t block = 48000;
    std::vector<float> samples(block * static_cast<std::size_t>(channels));
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.1f * std::sin(static_cast<float>(i) * 0.05f);
    for (double done = 0; done < seconds; done += 1.0) writer.write(samples.data(), block);
}

} // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
    std::string pattern = (std::filesystem::temp_directory_path() / "talvoro-split-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    const std::filesystem::path root = pattern;
    setenv("XDG_DATA_HOME", root.c_str(), 1);
    TalvoroStore::ensureDirectoriesExist();

    const double seconds = minutes * 60.0;
    const auto dir = TalvoroStore::recordingsDirectory();
    auto start = Clock::now();
    writeTrack(dir / "BENCH_mic.wav", 1, seconds);
    writeTrack(dir / "BENCH_system.wav", 2, seconds);
    // A recording is split long after it was written: its pages are on disk,
    // not waiting in the write-back queue ahead of the pieces.
    ::sync();
    std::printf("made a %.0f-minute two-track recording in %.2f s\n", minutes, secondsSince(start));
    const RecordingManifest source{"BENCH", "Bench", std::chrono::system_clock::now(), "BENCH_mic.wav",
                                   "BENCH_system.wav", std::nullopt};

    start = Clock::now();
    const auto duration = RecordingFiles::duration(source);
    std::printf("measure duration:     %.3f s\n", secondsSince(start));
    if (!duration) return 1;

    const double position = *duration / 2;
    const auto total = Clock::now();
    start = Clock::now();
    const auto first = planTrimmedRecording(source, newRecordingID());
    copyTracks(first, 0.0, position);
    std::printf("first piece tracks:   %.3f s\n", secondsSince(start));
    start = Clock::now();
    const auto second = planTrimmedRecording(source, newRecordingID());
    copyTracks(second, position, std::nullopt);
    std::printf("second piece tracks:  %.3f s\n", secondsSince(start));
    start = Clock::now();
    finishTrimmedRecording(source, first, "Bench (1)", 0.0, position, std::chrono::system_clock::now());
    finishTrimmedRecording(source, second, "Bench (2)", position, *duration, std::chrono::system_clock::now());
    std::printf("manifests:            %.3f s\n", secondsSince(start));
    std::printf("split total:          %.3f s (target <= 5 s for 60 minutes)\n", secondsSince(total) );

    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    return 0;
}
