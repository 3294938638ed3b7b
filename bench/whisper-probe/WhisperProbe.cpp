// talvoro-whisper-probe MODEL_DIR AUDIO_FILE [--language CODE] [--threads N]
//
// Prints one JSON object with figures to compare against a reference
// implementation layer by layer: statistics of the first window's log-mel
// frames and encoder output, the five highest raw logits after the prompt
// [start-of-transcript, language (en unless given), transcribe], and the
// segments of a full transcription of the file (streamed, as the application
// reads it) with its time in seconds. --threads sets the compute threads as
// the benchmark does (default: one per hardware thread). Diagnostics go to
// stderr.
#include "whisper/DecodingLoop.h"
#include "whisper/LogMel.h"
#include "compute/ThreadPool.h"
#include "whisper/Tokenizer.h"
#include "whisper/WhisperModel.h"
#include "whisper/WhisperRecognizer.h"

#include "media/AudioFile.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <numeric>
#include <string>

using namespace talvoro;
using namespace talvoro::whisper;

namespace {

// Population statistics, dividing by n rather than n - 1, with 0 for empty input; e.g. {1, 3}
// gives mean 2 and std 1.
nlohmann::json meanAndStd(std::span<const float> values) {
    double sum = 0.0;
    for (float v : values) sum += v;
    const double mean = values.empty() ? 0.0 : sum / double(values.size());
    double squares = 0.0;
    for (float v : values) squares += (v - mean) * (v - mean);
    const double std = values.empty() ? 0.0 : std::sqrt(squares / double(values.size()));
    return {{"mean", mean}, {"std", std}};
}

// Exit code 2 marks misuse, while main returns 1 when loading or transcribing fails.
int usage() {
    std::cerr << "usage: talvoro-whisper-probe MODEL_DIR AUDIO_FILE [--language CODE] [--threads N]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> language;
    std::vector<std::string> positional;
    std::shared_ptr<const compute::ThreadPool> pool = compute::ThreadPool::shared();
    // Options may come anywhere; every other argument is positional, in order.
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--language") {
            if (i + 1 >= args.size()) return usage();
            language = args[++i];
        } else if (args[i] == "--threads") {
            if (i + 1 >= args.size()) return usage();
            const int threads = std::atoi(args[++i].c_str());
            // atoi yields 0 for non-numeric text, so that is rejected along with zero and
            // negatives.
            if (threads <= 0) return usage();
            pool = std::make_shared<const compute::ThreadPool>(threads);
        } else {
            positional.push_back(args[i]);
        }
    }
    // Exactly two positionals: the model folder, then the audio file.
    if (positional.size() != 2) return usage();

    try {
        const std::filesystem::path folder = positional[0];
        std::shared_ptr<const WhisperModel> model = WhisperModel::load(folder, pool);
        Tokenizer tokenizer = Tokenizer::load(folder);
        const SpecialTokens special = tokenizer.specialTokens();
        const std::optional<std::int32_t> forcedLanguage = resolveLanguage(tokenizer, language);
        // The probe's prompt falls back to the English token, dereferenced without a check, so a
        // tokenizer lacking "en" fails here.
        const std::int32_t promptLanguage = forcedLanguage ? *forcedLanguage : *tokenizer.languageToken("en");
        WhisperRecognizer recognizer(model, tokenizer, pool);

        const std::vector<float> samples = media::readMono16k(positional[1]);
        // The spectrogram of the whole file is computed, but only its first window is reported.
        const MelSpectrogram mel = computeLogMel(samples, model->melBins(), {}, *pool);
        std::vector<float> window(std::size_t(mel.melBins) * kWindowFrames);
        // Copies the window starting at frame 0 into a buffer of melBins × kWindowFrames values.
        copyDecodingWindow(mel, 0, window);

        nlohmann::json out;
        out["mel"] = meanAndStd(window);
        out["mel"]["frames"] = kWindowFrames;

        const std::vector<float> encoded = model->encode(window.data());
        const int cols = model->config().dModel;
        out["encoder"] = meanAndStd(encoded);
        // Rows follow from the flat output length divided by dModel.
        out["encoder"]["rows"] = int(encoded.size()) / cols;
        out["encoder"]["cols"] = cols;

        // A fresh decoding session on the same window; feeding the three-token prompt yields the
        // logits for the next token.
        auto session = model->openWindow(window.data());
        const std::int32_t prompt[] = {special.startOfTranscript, promptLanguage, special.transcribe};
        const std::vector<float> logits = session->feed(prompt);
        std::vector<std::int32_t> order(logits.size());
        std::iota(order.begin(), order.end(), 0);
        // Only the five highest are ordered, descending, with ties put in ascending id order so
        // output is repeatable; at least five logits are assumed.
        std::partial_sort(order.begin(), order.begin() + 5, order.end(), [&](std::int32_t a, std::int32_t b) {
            return logits[std::size_t(a)] > logits[std::size_t(b)] || (logits[std::size_t(a)] == logits[std::size_t(b)] && a < b);
        });
        nlohmann::json ids = nlohmann::json::array(), values = nlohmann::json::array();
        for (int i = 0; i < 5; ++i) {
            ids.push_back(order[std::size_t(i)]);
            values.push_back(logits[std::size_t(order[std::size_t(i)])]);
        }
        out["first_logits"] = {{"top_ids", ids}, {"top_values", values}};

        DecodingOptions options;
        // The user's language is passed as given, unlike the prompt above, which falls back to
        // English.
        options.language = language;
        nlohmann::json segments = nlohmann::json::array();
        // The timer covers only transcribeFile, which reads the file again streamed; loading and
        // the earlier spectrogram are excluded.
        const auto started = std::chrono::steady_clock::now();
        for (const RecognizedSegment& s : recognizer.transcribeFile(positional[1], options, {}))
            segments.push_back({{"start", s.start}, {"end", s.end}, {"text", s.text}});
        out["segments"] = segments;
        out["transcribe_seconds"] = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        out["threads"] = pool->threads();

        std::cout << out.dump() << std::endl;
        return 0;
    } catch (const Error& error) {
        std::cerr << "talvoro-whisper-probe: " << error.userMessage() << " [" << error.diagnostic() << "]\n";
    } catch (const std::exception& error) {
        std::cerr << "talvoro-whisper-probe: " << error.what() << "\n";
    }
    return 1;
}
