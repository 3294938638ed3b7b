/*
 * Each engine call records a Call under lock_. Transcribe and diarize then go through run, which
 * looks up the scripted Outcome by file name and operation and acts it out. run counts the jobs in
 * flight and their peak, so a test can hold jobs until enough run together. It also records stop
 * requests, then waits, fails or returns the segments. changed_ wakes waiters whenever a count or
 * the stop list changes.
 */
#include "ScriptedEngines.h"

#include "media/AudioFile.h"

#include <thread>

namespace talvoro::test {

std::vector<Segment> ScriptedEngines::run(const std::string& operation, const std::filesystem::path& audioPath,
                                          std::stop_token stop) {
    const std::string file = audioPath.filename().string();
    // The file is read before the lock is taken, so jobs that read audio do not queue behind one
    // another.
    if (readsAudio) {
        std::vector<float> samples = media::readMono16k(audioPath);
        std::lock_guard guard(lock_);
        samplesRead_[operation] = std::move(samples);
    }
    Outcome outcome;
    {
        std::unique_lock guard(lock_);
        auto found = script.find({file, operation});
        // A file and operation with no script entry gets an empty Outcome: no segments, no wait
        // and no failure.
        if (found != script.end()) outcome = found->second;
        ++running_;
        peak_ = std::max(peak_, running_);
        changed_.notify_all();
        // The wait is bounded at twenty seconds, and if the peak never reaches rendezvous the job
        // goes on anyway. The notify above wakes jobs already waiting here.
        if (rendezvous > 0) changed_.wait_for(guard, std::chrono::seconds(20), [&] { return peak_ >= rendezvous; });
    }
    // If stop was already requested, the callback runs at once in this thread and takes lock_, so
    // lock_ must not be held at this point.
    std::stop_callback onStop(stop, [&] {
        std::lock_guard guard(lock_);
        stopped_.push_back(file + " " + operation);
        changed_.notify_all();
    });
    {
        std::unique_lock guard(lock_);
        if (outcome.waitForStop) {
            changed_.wait_for(guard, std::chrono::seconds(20), [&] { return stop.stop_requested(); });
        } else if (outcome.delay.count() > 0) {
            // The predicate is always false, so this sleeps for the full delay while releasing the
            // lock.
            changed_.wait_for(guard, outcome.delay, [] { return false; });
        }
        --running_;
    }
    // A waitForStop outcome throws "stopped" even when twenty seconds passed without a stop.
    if (outcome.waitForStop) throw Error("stopped", "stopped");
    if (outcome.failure) throw Error("scripted failure", *outcome.failure);
    return outcome.segments;
}

std::vector<Segment> ScriptedEngines::transcribe(const std::filesystem::path& audioPath, models::WhisperModelTier,
                                                 const std::optional<std::string>& language, const std::string& speaker,
                                                 std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        calls_.push_back({"transcribe", audioPath.filename().string(), speaker, language});
    }
    auto segments = run("transcribe", audioPath, stop);
    // The speaker passed in replaces any speaker the script gave.
    for (auto& s : segments) s.speaker = speaker;
    return segments;
}

std::vector<Segment> ScriptedEngines::diarize(const std::filesystem::path& audioPath, std::stop_token stop) {
    {
        std::lock_guard guard(lock_);
        calls_.push_back({"diarize", audioPath.filename().string(), "", std::nullopt});
    }
    return run("diarize", audioPath, stop);
}

void ScriptedEngines::prepareModel(models::WhisperModelTier tier) {
    std::lock_guard guard(lock_);
    calls_.push_back({"prepareModel", std::string(models::rawValue(tier)), "", std::nullopt});
}

void ScriptedEngines::prepareDiarizer(const models::DownloadProgress&) {
    std::lock_guard guard(lock_);
    calls_.push_back({"prepareDiarizer", "", "", std::nullopt});
}

std::vector<ScriptedEngines::Call> ScriptedEngines::calls() const {
    std::lock_guard guard(lock_);
    return calls_;
}

std::map<std::string, std::vector<float>> ScriptedEngines::samplesRead() const {
    std::lock_guard guard(lock_);
    return samplesRead_;
}

std::vector<std::string> ScriptedEngines::stopped() const {
    std::lock_guard guard(lock_);
    return stopped_;
}

void writeWav(const std::filesystem::path& path, int sampleRate, int channels, const std::vector<float>& samples) {
    std::filesystem::create_directories(path.parent_path());
    media::WavWriter writer(path, media::AudioFormat{sampleRate, channels}, media::WavWriter::Encoding::Float32);
    writer.write(samples.data(), samples.size() / static_cast<std::size_t>(channels));
    writer.close();
}

std::vector<float> silence(int sampleRate, double seconds, int channels) {
    // Samples per channel are rounded to the nearest whole number: 16000 Hz, 1.5 s and 2 channels
    // give 24000 × 2 = 48000.
    return std::vector<float>(static_cast<std::size_t>(sampleRate * seconds + 0.5) * static_cast<std::size_t>(channels), 0.0f);
}

Segment segment(double start, double end, const std::string& text, const std::string& speaker) {
    Segment s;
    s.start = start;
    s.end = end;
    s.text = text;
    s.speaker = speaker;
    return s;
}

} // namespace talvoro::test
