// audio-capture-bench [seconds]
//
// Uses the sound server in PULSE_SERVER, or starts the private test server
// (scripts/pulse-test-server) for the run. Prints:
//   - CPU time of this process while a two-track recording runs (microphone
//     and system audio), as a percentage of one core (target: at most 2 %);
//   - the delay from starting playback of a tone (paplay into the virtual
//     microphone's feed) to its first loud fragment reaching the track
//     writer, median and worst of several runs. It includes paplay's own
//     start-up and buffering, so it is an upper bound of the capture's share.
#include "audio/MicCapture.h"
#include "audio/Recorder.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double cpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

int run(const std::string& command)
{
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

} // namespace

int main(int argc, char** argv)
{
    const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
    fs::path scratch = fs::temp_directory_path() / ("talvoro-audio-bench-" + std::to_string(getpid()));
    fs::create_directories(scratch);
    setenv("XDG_DATA_HOME", (scratch / "data").c_str(), 1);

    bool ownServer = false;
    const fs::path serverDir = scratch / "pulse";
    if (!std::getenv("PULSE_SERVER")) {
        if (run(std::string(TALVORO_PULSE_TEST_SERVER) + " start " + serverDir.string() + " >/dev/null") != 0) {
            std::fprintf(stderr, "could not start the private sound server\n");
            return 1;
        }
        ownServer = true;
        setenv("PULSE_SERVER", ("unix:" + (serverDir / "native").string()).c_str(), 1);
        setenv("PULSE_CLIENTCONFIG", (serverDir / "client.conf").c_str(), 1);
    }
    int status = 0;
    try {
        // CPU of a running two-track recording (after start-up).
        {
            talvoro::Recorder recorder;
            recorder.setLevelHandlers([](float) {}, [](float) {});
            recorder.start(std::nullopt, "bench", "app", true);
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const double cpu0 = cpuSeconds();
            const auto wall0 = Clock::now();
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            const double cpu = cpuSeconds() - cpu0;
            const double wall = std::chrono::duration<double>(Clock::now() - wall0).count();
            auto stopped = recorder.stop();
            std::printf("two-track capture: %.2f %% of one core over %.1f s (%.3f s CPU)%s\n", 100.0 * cpu / wall,
                        wall, cpu, stopped.lostAudio() ? " [lost audio!]" : "");
        }
        // Delay from playback start to the writer.
        const fs::path tone = scratch / "tone.wav";
        run("sox -n -r 48000 -c 1 -b 16 " + tone.string() + " synth 0.3 sine 1000 gain -3");
        std::vector<double> delays;
        for (int i = 0; i < 7; ++i) {
            talvoro::MicCapture mic;
            std::atomic<bool> armed{false};
            std::atomic<long long> heardAt{0};
            mic.setLevelHandler([&](float level) {
                if (armed && level > 0.1f && heardAt == 0)
                    heardAt = Clock::now().time_since_epoch().count();
            });
            mic.start(std::string("mic1"), scratch / "delay.wav");
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            armed = true;
            const auto playedAt = Clock::now();
            run("paplay --device=mic1_feed " + tone.string());
            mic.stop();
            if (heardAt != 0)
                delays.push_back(std::chrono::duration<double>(Clock::time_point(Clock::duration(heardAt.load())) - playedAt).count());
        }
        if (delays.empty()) {
            std::printf("play-to-writer delay: nothing heard\n");
            status = 1;
        } else {
            std::sort(delays.begin(), delays.end());
            std::printf("play-to-writer delay: median %.0f ms, worst %.0f ms (%zu runs, includes paplay start-up)\n",
                        1000 * delays[delays.size() / 2], 1000 * delays.back(), delays.size());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "bench failed: %s\n", e.what());
        status = 1;
    }
    if (ownServer) run(std::string(TALVORO_PULSE_TEST_SERVER) + " stop " + serverDir.string() + " >/dev/null");
    fs::remove_all(scratch);
    return status;
}
