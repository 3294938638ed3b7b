// talvoro-pipeline-memory [--minutes 10,60,120,240] [--cases two-track,wav,m4a,1hz-wav]
//                         [--threads 8] [--preset tiny] [--tokens 4] [--cancel]
//
// Peak resident memory of the whole transcription pipeline above both loaded
// models (the Whisper recognizer and the speaker network, random weights at
// real shapes), for recordings of each length, as the pipeline runs them at
// once:
//   two-track  a recording: microphone (48 kHz mono) and system (48 kHz
//              stereo) float WAV tracks; both transcribed, the system track
//              diarized;
//   wav, m4a   one imported file (48 kHz stereo; 16-bit WAV or AAC),
//              transcribed and diarized; the AAC file first decoded once
//              to an unnamed 16 kHz copy that both engines read, as the
//              pipeline does ("decode": its time, within "pipeline", and
//              the peak above the models while it ran).
//   1hz-wav    a 16-bit WAV whose header claims 1 Hz, so that a few
//              kilobytes stand for the whole length: the conversion's
//              worst ratio, 16000:1. The pipeline's sound check refuses it
//              as not audio (emptyRecording) before any engine runs, as the
//              line under its row says; here the engines read it directly,
//              transcribed and diarized, to show what the conversion holds
//              at that ratio.
// The speech is a LibriSpeech conversation of four voices repeated to the
// length. Whisper's decoding is cut to a few tokens per window (random
// weights never end a window by themselves): what is measured is reading,
// the front ends and the speaker detection. Also printed: the diarization's
// wall time, and with --cancel how long a stop request takes to end the
// decoding and diarization at several points of the first length's run. Files go to a folder under
// /tmp, removed at the end. Prints figures; never run as a test.
#include "LibriConversation.h"
#include "ConversationBuilder.h"
#include "engines/Diarizer.h"
#include "engines/TranscriptionPipeline.h"
#include "media/AudioFile.h"
#include "media/Mono16kCopy.h"
#include "ProcessMemory.h"
#include "support/SpeakerModelFiles.h"
#include "compute/ThreadPool.h"
#include "whisper/WhisperRecognizer.h"

#include <malloc.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

using namespace talvoro;
namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;
double since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

using bench::mb;
using bench::resetPeak;
using bench::statusBytes;

std::vector<std::string> split(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream in(s);
    for (std::string item; std::getline(in, item, ',');)
        if (!item.empty()) out.push_back(item);
    return out;
}

struct Options {
    std::vector<int> minutes = {10, 60, 120, 240};
    std::vector<std::string> cases = {"two-track", "wav", "m4a", "1hz-wav"};
    int threads = 8;
    std::string preset = "tiny";
    int tokens = 4;
    bool cancel = false;
};

// The conversation repeated to `minutes`, as a file of the given sox output options.
void makeTrack(const fs::path& base, int minutes, const std::string& soxOutput, const fs::path& out) {
    const double baseSeconds = double(fs::file_size(base)) / 4.0 / 16000.0;
    diarization::runCommand("sox -t raw -r 16000 -e floating-point -b 32 -c 1 '" + base.string() + "' " + soxOutput + " '"
                            + out.string() + "' rate 48000 repeat " + std::to_string(int(minutes * 60 / baseSeconds)) + " trim 0 "
                            + std::to_string(minutes * 60));
}

// One sample a second of the conversation, as a 16-bit WAV claiming 1 Hz.
void makeOneHertzTrack(const fs::path& base, int minutes, const fs::path& out) {
    std::ifstream in(base, std::ios::binary);
    std::vector<float> conversation(fs::file_size(base) / sizeof(float));
    in.read(reinterpret_cast<char*>(conversation.data()), std::streamsize(conversation.size() * sizeof(float)));
    std::vector<float> samples(static_cast<std::size_t>(minutes) * 60);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = conversation[(i * 16000) % conversation.size()];
    media::WavWriter writer(out, {1, 1}, media::WavWriter::Encoding::Pcm16);
    writer.write(samples.data(), samples.size());
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--cancel") { options.cancel = true; continue; }
        if (i + 1 >= argc) { std::fprintf(stderr, "%s needs a value\n", arg.c_str()); return 2; }
        const std::string value = argv[++i];
        if (arg == "--minutes") { options.minutes.clear(); for (auto& m : split(value)) options.minutes.push_back(std::stoi(m)); }
        else if (arg == "--cases") options.cases = split(value);
        else if (arg == "--threads") options.threads = std::stoi(value);
        else if (arg == "--preset") options.preset = value;
        else if (arg == "--tokens") options.tokens = std::stoi(value);
        else { std::fprintf(stderr, "unknown option %s\n", arg.c_str()); return 2; }
    }
    const auto threads = std::make_shared<const compute::ThreadPool>(options.threads);
    char pattern[] = "/tmp/talvoro-pipeline-memory-XXXXXX";
    if (!::mkdtemp(pattern)) { std::perror("mkdtemp"); return 1; }
    const fs::path work = pattern;
    try {
        // A three-minute conversation of four voices.
        const fs::path base = work / "base.f32";
        {
            std::vector<std::string> voices;
            for (const auto& s : diarization::librispeechSpeakers())
                if (voices.size() < 4 && (s.sex == 'F') == (voices.size() % 2 == 0)) voices.push_back(s.id);
            diarization::LibriConversationSpec spec;
            spec.speakers = voices;
            spec.turns = 40;
            spec.seed = 2024;
            const auto conversation = diarization::buildLibriConversation(spec);
            std::ofstream(base, std::ios::binary).write(reinterpret_cast<const char*>(conversation.samples.data()),
                                                        std::streamsize(conversation.samples.size() * 4));
        }
        const fs::path model = work / options.preset;
        diarization::runCommand(std::string(TALVORO_PYTHON) + " " + TALVORO_MAKE_CHECKPOINT + " '" + model.string()
                                + "' --dtype f16 --preset " + options.preset + " >/dev/null");
        diarization::runCommand(std::string(TALVORO_PYTHON) + " " + TALVORO_MAKE_TOKENIZER + " --vocab-size 51865 '"
                                + model.string() + "' >/dev/null");
        diarization::test::writeTorchCheckpoint(work / "speaker.bin", diarization::test::randomSpeakerTensors(9));

        const std::size_t beforeLoad = statusBytes("VmRSS");
        const auto recognizer = whisper::WhisperRecognizer::load(model, threads);
        Diarizer diarizer([&](const models::DownloadProgress&) { return diarization::SpeakerEmbeddingModel::load(work / "speaker.bin", threads); });
        diarizer.prepareModels();
        whisper::DecodingOptions decoding;
        decoding.language = "en";
        decoding.temperatureFallbackCount = 0;
        decoding.sampleLength = options.tokens;
        // Warm-up: every weight touched, the pools and arenas at their working size.
        const fs::path warm = work / "warm.wav";
        makeTrack(base, 2, "-e floating-point -b 32 -c 2", warm);
        {
            auto text = std::async(std::launch::async, [&] { return recognizer->transcribeFile(warm, decoding, {}); });
            diarizer.diarizedSegments(warm);
            text.get();
        }
        ::malloc_trim(0);
        const std::size_t loaded = statusBytes("VmRSS");
        std::printf("whisper %s (%d tokens per window) and the speaker network, %d compute threads: resident %.0f MB after "
                    "load and warm-up (%.0f MB above the process before loading)\n",
                    options.preset.c_str(), options.tokens, options.threads, mb(loaded), mb(loaded - beforeLoad));
        std::printf("%-8s %-10s %14s %12s %10s %12s %14s %14s\n", "length", "case", "peak above", "resident", "decode",
                    "its peak", "diarization", "pipeline");
        std::fflush(stdout);

        for (std::size_t l = 0; l < options.minutes.size(); ++l) {
            const int minutes = options.minutes[l];
            for (const auto& name : options.cases) {
                std::vector<fs::path> transcribed;
                fs::path diarized;
                if (name == "two-track") {
                    transcribed = {work / "mic.wav", work / "system.wav"};
                    makeTrack(base, minutes, "-e floating-point -b 32 -c 1", transcribed[0]);
                    makeTrack(base, minutes, "-e floating-point -b 32 -c 2", transcribed[1]);
                    diarized = transcribed[1];
                } else if (name == "1hz-wav") {
                    diarized = work / "one-hertz.wav";
                    makeOneHertzTrack(base, minutes, diarized);
                    transcribed = {diarized};
                } else if (name == "wav" || name == "m4a") {
                    const fs::path wav = work / "import.wav";
                    makeTrack(base, minutes, "-b 16 -c 2", wav);
                    diarized = wav;
                    if (name == "m4a") {
                        diarized = work / "import.m4a";
                        diarization::runCommand("ffmpeg -loglevel error -y -i '" + wav.string() + "' -c:a aac -b:a 96k '"
                                                + diarized.string() + "'");
                        fs::remove(wav);
                    }
                    transcribed = {diarized};
                } else {
                    throw std::runtime_error("unknown case " + name);
                }
                ::malloc_trim(0);
                const std::size_t start = statusBytes("VmRSS");
                resetPeak();
                const auto began = Clock::now();
                std::optional<media::Mono16kCopy> copy;
                if (name != "two-track") {
                    copy = media::Mono16kCopy::decode(diarized, work);
                    if (copy) transcribed = {copy->path()};
                }
                const fs::path read = copy ? copy->path() : diarized;
                const double decodeSeconds = since(began);
                const std::size_t decodePeak = statusBytes("VmHWM");
                const auto engines = Clock::now();
                std::vector<std::future<void>> texts;
                for (const auto& file : transcribed)
                    texts.push_back(std::async(std::launch::async, [&, file] { recognizer->transcribeFile(file, decoding, {}); }));
                diarizer.diarizedSegments(read);
                const double diarizationSeconds = since(engines);
                for (auto& t : texts) t.get();
                const double pipelineSeconds = since(began);
                const std::size_t peak = statusBytes("VmHWM");
                copy.reset();
                std::printf("%-8s %-10s %11.1f MB %9.0f MB %8.1f s %9.1f MB %12.1f s %12.1f s\n",
                            (std::to_string(minutes) + " min").c_str(), name.c_str(), mb(peak > start ? peak - start : 0),
                            mb(peak), decodeSeconds, mb(decodePeak > start ? decodePeak - start : 0), diarizationSeconds,
                            pipelineSeconds);
                if (name == "1hz-wav")
                    std::printf("%-8s %-10s   (%s KB on disk; the pipeline's sound check: %s)\n", "", "",
                                std::to_string(fs::file_size(diarized) / 1024).c_str(),
                                engines::TranscriptionPipeline::hasUsableAudio(diarized) ? "audio" : "not audio, emptyRecording");
                std::fflush(stdout);

                if (options.cancel && l == 0 && name == options.cases.back()) {
                    // A stop request at points through the decoding (imports)
                    // and the diarization, as the pipeline runs them.
                    double worst = 0.0;
                    std::printf("cancel of a %d min %s decoding and diarization, answered after:", minutes, name.c_str());
                    for (double at = 0.125; at < decodeSeconds + diarizationSeconds; at *= 2.0) {
                        std::stop_source stop;
                        auto run = std::async(std::launch::async, [&] {
                            try {
                                std::optional<media::Mono16kCopy> copy;
                                if (name != "two-track") copy = media::Mono16kCopy::decode(diarized, work, stop.get_token());
                                if (stop.stop_requested()) return;
                                diarizer.diarizedSegments(copy ? copy->path() : diarized, stop.get_token());
                            } catch (const Cancelled&) {
                            }
                        });
                        std::this_thread::sleep_for(std::chrono::duration<double>(at));
                        const auto asked = Clock::now();
                        stop.request_stop();
                        run.get();
                        const double answer = since(asked);
                        worst = std::max(worst, answer);
                        std::printf(" %.2f s (at %.2f s)", answer, at);
                    }
                    std::printf("; worst %.2f s\n", worst);
                    std::fflush(stdout);
                }
                if (name == "two-track")
                    for (const auto& f : transcribed) fs::remove(f);
                fs::remove(diarized);
            }
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "talvoro-pipeline-memory: %s\n", error.what());
        fs::remove_all(work);
        return 1;
    }
    fs::remove_all(work);
    return 0;
}
