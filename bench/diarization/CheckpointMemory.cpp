// talvoro-checkpoint-memory [folder]: how much memory reading the speaker
// network's checkpoint takes, for a checkpoint of the real network's shape
// (random weights, about 27 MB) and for a hostile one of 40 MB whose pickle
// nests lists one inside the next. Each is read in a process of its own, so
// the kernel's high-water mark is that read's alone; printed are the file's
// size, the peak resident memory above the process's start, that peak as a
// multiple of the file's size, the time taken and how the read ended.
#include "ProcessMemory.h"
#include "diarization/SpeakerEmbeddingModel.h"
#include "diarization/SpeakerModelError.h"
#include "support/SpeakerModelFiles.h"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

using namespace talvoro;
namespace fs = std::filesystem;

namespace {

struct Outcome {
    std::size_t peakAbove = 0;
    double milliseconds = 0;
    char ending[160] = {};
};

// Reads `file` in a child process and returns what it measured.
Outcome measure(const fs::path& file) {
    int channel[2];
    if (::pipe(channel) != 0) throw std::runtime_error("pipe failed");
    const pid_t child = ::fork();
    if (child < 0) throw std::runtime_error("fork failed");
    if (child == 0) {
        ::close(channel[0]);
        Outcome out;
        bench::resetPeak();
        const std::size_t start = bench::statusBytes("VmRSS");
        const auto began = std::chrono::steady_clock::now();
        std::string ending = "loaded";
        try {
            (void)diarization::SpeakerEmbeddingModel::load(file);
        } catch (const diarization::SpeakerModelError& e) {
            ending = std::string("refused: ") + diarization::SpeakerModelError::name(e.kind());
        } catch (const std::exception& e) {
            ending = std::string("failed: ") + e.what();
        }
        out.milliseconds = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - began).count();
        const std::size_t peak = bench::statusBytes("VmHWM");
        out.peakAbove = peak > start ? peak - start : 0;
        std::strncpy(out.ending, ending.c_str(), sizeof out.ending - 1);
        (void)!::write(channel[1], &out, sizeof out);
        ::_exit(0);
    }
    ::close(channel[1]);
    Outcome out;
    const bool got = ::read(channel[0], &out, sizeof out) == static_cast<ssize_t>(sizeof out);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!got) std::snprintf(out.ending, sizeof out.ending, "the reading process died (status %d)", status);
    return out;
}

} // namespace

int main(int argc, char** argv) {
    const fs::path folder = argc > 1 ? fs::path(argv[1]) : fs::temp_directory_path() / "talvoro-checkpoint-memory";
    fs::create_directories(folder);
    const struct {
        const char* name;
        std::function<void(const fs::path&)> write;
    } cases[] = {
        {"real-shaped checkpoint",
         [](const fs::path& file) { diarization::test::writeTorchCheckpoint(file, diarization::test::randomSpeakerTensors(9)); }},
        {"40 MB of nested lists",
         [](const fs::path& file) {
             diarization::test::writeZip(file, {{"archive/data.pkl", diarization::test::nestedListsPickle(40'000'000)}});
         }},
    };
    std::printf("%-24s %10s %16s %12s %10s  %s\n", "checkpoint", "file", "peak above start", "x file", "time", "ending");
    for (const auto& c : cases) {
        const fs::path file = folder / (std::string(c.name) + ".bin");
        c.write(file);
        const std::size_t size = fs::file_size(file);
        const Outcome out = measure(file);
        std::printf("%-24s %7.1f MB %13.1f MB %11.2fx %7.0f ms  %s\n", c.name, bench::mb(size), bench::mb(out.peakAbove),
                    double(out.peakAbove) / double(size), out.milliseconds, out.ending);
        fs::remove(file);
    }
    return 0;
}
