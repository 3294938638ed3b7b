#pragma once
// Helpers for the audio tests: the private sound server's command-line
// tools, tone files made with sox, and simple measurements on recorded
// tracks.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace talvoro::test {

// Runs a shell command; returns its exit status. Output goes to the log.
int run(const std::string& command);
// Runs a command and returns its standard output.
std::string output(const std::string& command);
// pactl against the private server; fails the test when it fails.
void pactl(const std::string& arguments);

// A sine tone file (16-bit WAV) in dir, made once per name.
std::filesystem::path toneFile(const std::filesystem::path& dir, double frequency, double seconds, int rate = 48000,
                               int channels = 1, double startSilence = 0.0);
// Plays a file on a sink and waits until it has been played.
void play(const std::filesystem::path& file, const std::string& sink);

// A player that stays connected to a sink, so a tone starts playing when it
// is handed over rather than after a player program's start-up (tenths of
// a second on a loaded machine). Mono 48 kHz; fails the test when the
// player cannot start.
class TonePlayer {
public:
    explicit TonePlayer(const std::string& sink);
    ~TonePlayer();
    TonePlayer(const TonePlayer&) = delete;
    TonePlayer& operator=(const TonePlayer&) = delete;
    // Hands a sine tone to the player and returns at once.
    void play(double frequency, double seconds);

private:
    FILE* pipe_ = nullptr;
};

struct Track {
    int sampleRate = 0;
    int channels = 0;
    std::vector<float> mono; // channels averaged
    double seconds() const { return sampleRate ? double(mono.size()) / sampleRate : 0.0; }
};
Track readTrack(const std::filesystem::path& file);
// Start (seconds) of the first 5 ms window whose RMS exceeds threshold.
std::optional<double> onset(const Track& track, double threshold = 0.05, double from = 0.0);
// Amplitude of a frequency between two times (Goertzel, normalised so a
// full-scale sine gives about 1).
double toneLevel(const Track& track, double frequency, double from, double to);
// The strongest level of a frequency in any 50 ms stretch between two times
// (the whole track by default). The test rig's combined output resamples to
// keep its outputs in step, which on a busy machine moves a tone by a few
// hertz; a measurement over a long stretch no longer adds that up, nor one
// over a stretch the tone only partly fills because it came late.
double strongestTone(const Track& track, double frequency, double from = 0.0, double to = 1e9);

void sleepFor(std::chrono::milliseconds duration);

} // namespace talvoro::test
