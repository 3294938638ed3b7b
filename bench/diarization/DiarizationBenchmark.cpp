// diarization-benchmark [MINUTES] [WORK_DIR]: time and peak memory of the
// diarization of a long recording on one core, reported per hour of audio.
//
// A four-voice conversation is built with espeak-ng and sox, repeated to the
// requested length (default 60 minutes) as a 16 kHz 16-bit WAV file, and
// diarized from the file through the media layer, as the Diarizer does. The
// process is pinned to one CPU. Targets: at most 30 s and 400 MB per hour.
#include "ConversationBuilder.h"
#include "diarization/DiarizationEngine.h"

#include <sched.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <filesystem>
#include <string>

using namespace talvoro::diarization;

namespace {

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

double peakResidentMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0; // kilobytes on Linux
}

} // namespace

int main(int argc, char** argv) {
    try {
        const double minutes = argc > 1 ? std::atof(argv[1]) : 60.0;
        const std::filesystem::path work =
            argc > 2 ? argv[2] : std::filesystem::temp_directory_path() / "talvoro-diarization-benchmark";
        cpu_set_t one;
        CPU_ZERO(&one);
        CPU_SET(sched_getcpu(), &one);
        sched_setaffinity(0, sizeof one, &one);

        ConversationSpec spec;
        spec.voices = {{"us-male", "en-us", -1, 0}, {"gb-female", "en+f3", -1, 0},
                       {"low-male", "en+m1", 5, 0}, {"de-female", "de+f1", 25, 0}};
        spec.turns = 60;
        spec.seed = 2024;
        const Conversation conversation = buildConversation(spec, work / "conversation");

        // Repeat the conversation to the requested length.
        const int copies = std::max(1, int(minutes * 60.0 / conversation.durationSeconds + 0.999));
        std::string command = "sox";
        for (int i = 0; i < copies; ++i) command += " '" + conversation.audioFile.string() + "'";
        const auto longFile = work / "long.wav";
        runCommand(command + " -b 16 '" + longFile.string() + "' trim 0 " + std::to_string(minutes * 60.0));
        const double baselineMegabytes = peakResidentMegabytes();

        const double cpuBefore = processCpuSeconds();
        const auto wallBefore = std::chrono::steady_clock::now();
        const auto turns = diarizeFile(longFile);
        const double cpu = processCpuSeconds() - cpuBefore;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallBefore).count();
        const double hours = minutes / 60.0;

        std::vector<LabeledTurn> truth, hypothesis;
        for (int i = 0; i < copies; ++i)
            for (const auto& t : conversation.truth)
                if (t.end + i * conversation.durationSeconds <= minutes * 60.0)
                    truth.push_back({t.start + i * conversation.durationSeconds, t.end + i * conversation.durationSeconds, t.speaker});
        for (const auto& t : turns) hypothesis.push_back({t.start, t.end, std::to_string(t.speaker)});
        const DerScore score = scoreDiarization(truth, hypothesis);

        std::printf("audio                      %.1f min (16 kHz 16-bit WAV, streamed)\n", minutes);
        std::printf("cpu time                   %.2f s  -> %.2f s per hour of audio (target <= 30)\n", cpu, cpu / hours);
        std::printf("wall time                  %.2f s on one pinned core\n", wall);
        std::printf("peak resident memory       %.1f MB (%.1f MB before the run) -> %.1f MB per hour (target <= 400)\n",
                    peakResidentMegabytes(), baselineMegabytes, peakResidentMegabytes() / hours);
        std::printf("speakers found             %d of %d\n", score.hypothesisSpeakers, score.referenceSpeakers);
        std::printf("DER                        %.2f %%\n", 100.0 * score.errorRate());
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "diarization-benchmark: %s\n", e.what());
        return 1;
    }
}
