/*
 * Test helpers for driving the sound server and measuring recorded audio. Shell commands run
 * through system or popen, and tone files are made by sox and cached by a name built from their
 * parameters. Playback uses either paplay per file or a long-lived pacat pipe fed raw float
 * samples. Recorded files are read into a mono Track, which onset (RMS per 5 ms window) and
 * toneLevel (Goertzel) measure. SpawnedProcess starts a program with posix_spawn, can pipe its
 * standard output back, and kills and reaps it.
 */
#include "AudioTestSupport.h"

#include "media/AudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

namespace talvoro::test {

int run(const std::string& command)
{
    int status = std::system(command.c_str());
    // An abnormal end, such as death by a signal, becomes -1, so callers that compare with 0 see
    // it as a failure.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string output(const std::string& command)
{
    // pclose as the deleter closes the pipe and waits for the command on every return path; a
    // failed popen yields an empty string.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
    std::string text;
    if (!pipe) return text;
    char buffer[4096];
    while (size_t n = fread(buffer, 1, sizeof buffer, pipe.get())) text.append(buffer, n);
    return text;
}

void pactl(const std::string& arguments)
{
    ASSERT_EQ(run("pactl " + arguments), 0) << "pactl " << arguments;
}

std::filesystem::path toneFile(const std::filesystem::path& dir, double frequency, double seconds, int rate,
                               int channels, double startSilence)
{
    char name[128];
    // Every parameter is in the name, so a later call with the same parameters reuses the existing
    // file.
    std::snprintf(name, sizeof name, "tone-%g-%g-%d-%d-%g.wav", frequency, seconds, rate, channels, startSilence);
    auto path = dir / name;
    if (!std::filesystem::exists(path)) {
        std::string command = "sox -n -r " + std::to_string(rate) + " -c " + std::to_string(channels)
            + " -b 16 " + path.string() + " synth " + std::to_string(seconds) + " sine "
            + std::to_string(frequency) + " gain -3";
        // sox's pad puts startSilence seconds of silence before the tone and none after it.
        if (startSilence > 0) command += " pad " + std::to_string(startSilence) + " 0";
        // EXPECT, not ASSERT, so the path is still returned; a failed sox run then shows up when
        // the file is read.
        EXPECT_EQ(run(command), 0) << command;
    }
    return path;
}

void play(const std::filesystem::path& file, const std::string& sink)
{
    ASSERT_EQ(run("paplay --device=" + sink + " " + file.string()), 0) << "paplay " << file;
}

TonePlayer::TonePlayer(const std::string& sink)
{
    // A short latency request keeps what is handed over from waiting in a
    // deep buffer.
    const std::string command = "exec pacat --playback --raw --device=" + sink
                              + " --format=float32le --rate=48000 --channels=1 --latency-msec=20";
    pipe_ = popen(command.c_str(), "w");
    EXPECT_NE(pipe_, nullptr) << command;
}

TonePlayer::~TonePlayer()
{
    if (pipe_) pclose(pipe_); // end of input: the player drains and quits
}

void TonePlayer::play(double frequency, double seconds)
{
    if (!pipe_) return;
    // For example, 0.2 s gives 9600 frames of a 0.7-amplitude sine.
    const auto frames = static_cast<std::size_t>(seconds * 48000);
    std::vector<float> samples(frames);
    for (std::size_t i = 0; i < frames; ++i)
        samples[i] = static_cast<float>(0.7 * std::sin(2.0 * M_PI * frequency * static_cast<double>(i) / 48000.0));
    EXPECT_EQ(std::fwrite(samples.data(), sizeof(float), frames, pipe_), frames) << "the player went away";
    // Flushing hands the samples to pacat now instead of when the stdio buffer fills.
    std::fflush(pipe_);
}

Track readTrack(const std::filesystem::path& file)
{
    media::AudioFileReader reader(file, media::AudioFileReader::Output::Native);
    Track track;
    track.sampleRate = reader.format().sampleRate;
    track.channels = reader.format().channels;
    std::vector<float> block(4096 * static_cast<size_t>(track.channels));
    while (size_t frames = reader.read(block.data(), 4096)) {
        for (size_t f = 0; f < frames; ++f) {
            float sum = 0;
            for (int c = 0; c < track.channels; ++c) sum += block[f * track.channels + c];
            // Channels are averaged, so a tone in only one of two channels comes out at half its
            // amplitude.
            track.mono.push_back(sum / track.channels);
        }
    }
    return track;
}

std::optional<double> onset(const Track& track, double threshold, double from)
{
    // At 48000 Hz the window is 240 samples. Windows do not overlap, so the onset is found only to
    // 5 ms. A trailing partial window is never checked, and a start past the end gives nullopt.
    const size_t window = static_cast<size_t>(track.sampleRate * 0.005);
    for (size_t start = static_cast<size_t>(from * track.sampleRate); start + window <= track.mono.size();
         start += window) {
        double sum = 0;
        for (size_t i = start; i < start + window; ++i) sum += double(track.mono[i]) * track.mono[i];
        if (std::sqrt(sum / window) > threshold) return double(start) / track.sampleRate;
    }
    return std::nullopt;
}

double toneLevel(const Track& track, double frequency, double from, double to)
{
    size_t begin = static_cast<size_t>(std::max(0.0, from) * track.sampleRate);
    // The range is clipped to the track, and an empty or reversed range gives 0.
    size_t end = std::min(track.mono.size(), static_cast<size_t>(to * track.sampleRate));
    if (end <= begin) return 0.0;
    const double w = 2.0 * M_PI * frequency / track.sampleRate;
    const double coefficient = 2.0 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = begin; i < end; ++i) {
        double s0 = track.mono[i] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // For a sine of amplitude A that completes whole cycles in the range, power is about (N·A/2)²,
    // so this returns about A. The max guards against rounding to a tiny negative value.
    return 2.0 * std::sqrt(std::max(0.0, power)) / double(end - begin);
}

double strongestTone(const Track& track, double frequency, double from, double to)
{
    constexpr double stretch = 0.05;
    double strongest = 0.0;
    // 50 ms stretches step by 25 ms, so each instant lies in two of them. A range shorter than 50
    // ms gives 0.
    for (double at = std::max(0.0, from); at + stretch <= std::min(to, track.seconds()); at += stretch / 2)
        strongest = std::max(strongest, toneLevel(track, frequency, at, at + stretch));
    return strongest;
}

void sleepFor(std::chrono::milliseconds duration) { std::this_thread::sleep_for(duration); }

} // namespace talvoro::test

#include "ServerTest.h"

#include <csignal>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace talvoro::test {

SpawnedProcess::SpawnedProcess(const std::vector<std::string>& arguments, bool captureOutput)
{
    std::vector<char*> argv;
    for (const auto& a : arguments) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int fds[2] = {-1, -1};
    if (captureOutput) {
        if (pipe(fds) != 0) throw std::runtime_error("pipe failed");
        // The child's standard output becomes the pipe's write end, and the child drops the read
        // end.
        posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
    }
    // posix_spawn does not search PATH, so the first argument must be a path to the program.
    int error = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (captureOutput) {
        // The parent closes its write end so that readLine sees end of file once the child's copy
        // closes.
        close(fds[1]);
        outputFd_ = fds[0];
    }
    if (error != 0) throw std::runtime_error("could not start " + arguments[0]);
}

SpawnedProcess::~SpawnedProcess()
{
    if (pid_ > 0) {
        ::kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (outputFd_ >= 0) close(outputFd_);
}

void SpawnedProcess::kill(int signal)
{
    if (pid_ <= 0) return;
    ::kill(pid_, signal);
    waitpid(pid_, nullptr, 0);
    // Cleared so the destructor does not signal a pid that was already reaped and may have been
    // reused.
    pid_ = -1;
}

std::string SpawnedProcess::readLine()
{
    std::string line;
    char c;
    while (outputFd_ >= 0 && read(outputFd_, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

} // namespace talvoro::test
