#pragma once
// Pipeline engines whose results, failures and timing a test writes down,
// and audio files made sample by sample for the silence test.
#include "engines/PipelineEngines.h"

#include "core/Error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace talvoro::test {

class ScriptedEngines : public engines::PipelineEngines {
public:
    struct Outcome {
        std::vector<Segment> segments;
        std::optional<std::string> failure;  // diagnostic of the error thrown
        std::chrono::milliseconds delay{0};   // before answering
        bool waitForStop = false;             // answers only once stopped (then fails "stopped")
    };
    // Keyed by the file's name (e.g. "R_mic.wav") and "transcribe"/"diarize".
    std::map<std::pair<std::string, std::string>, Outcome> script;
    // When set, every job waits until this many jobs are running at once.
    int rendezvous = 0;
    // When set, each call reads its file as 16 kHz mono first (samplesRead).
    bool readsAudio = false;

    std::vector<Segment> transcribe(const std::filesystem::path& audioPath, models::WhisperModelTier tier,
                                    const std::optional<std::string>& language, const std::string& speaker,
                                    std::stop_token stop) override;
    std::vector<Segment> diarize(const std::filesystem::path& audioPath, std::stop_token stop) override;
    void prepareModel(models::WhisperModelTier tier) override;
    void prepareDiarizer(const models::DownloadProgress& progress) override;

    struct Call {
        std::string operation;  // "transcribe", "diarize", "prepareModel", "prepareDiarizer"
        std::string file;
        std::string speaker;
        std::optional<std::string> language;
        bool operator==(const Call&) const = default;
    };
    std::vector<Call> calls() const;
    // Files whose job saw its stop requested.
    std::vector<std::string> stopped() const;
    // With readsAudio: the samples each operation read, by operation.
    std::map<std::string, std::vector<float>> samplesRead() const;

private:
    std::vector<Segment> run(const std::string& operation, const std::filesystem::path& audioPath, std::stop_token stop);

    mutable std::mutex lock_;
    std::condition_variable changed_;
    int running_ = 0;
    int peak_ = 0;
    std::vector<Call> calls_;
    std::vector<std::string> stopped_;
    std::map<std::string, std::vector<float>> samplesRead_;
};

// A float WAV file of the given interleaved samples.
void writeWav(const std::filesystem::path& path, int sampleRate, int channels, const std::vector<float>& samples);
// `seconds` of silence at the rate, with single samples set by index.
std::vector<float> silence(int sampleRate, double seconds, int channels = 1);

Segment segment(double start, double end, const std::string& text, const std::string& speaker = "");

} // namespace talvoro::test
