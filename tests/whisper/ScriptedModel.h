#pragma once
// Test double of the acoustic model: a small vocabulary and logits written
// by the test, step by step, per window and per decoding pass.
#include "whisper/AcousticModel.h"
#include "whisper/DecodingLoop.h"
#include "whisper/Tokenizer.h"

#include <cmath>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace talvoro::whisper::test {

// The small vocabulary: ids 0..255 are the bytes (id = byte value), then
// three words, then the control block and 1501 timestamps.
struct Ids {
    static constexpr std::int32_t hello = 256, world = 257, again = 258;
    static constexpr std::int32_t eot = 300, sot = 301, en = 302, de = 303, fr = 304;
    static constexpr std::int32_t translate = 305, transcribe = 306, startOfLm = 307, startOfPrev = 308;
    static constexpr std::int32_t noSpeech = 309, noTimestamps = 310, firstTimestamp = 311;
    static constexpr std::int32_t vocabulary = 311 + 1501;
    static constexpr std::int32_t ts(int step) { return firstTimestamp + step; }
};

Tokenizer smallTokenizer();

// One scripted step: the token the logits favour and its log-probability
// after the rules. A log-probability below 0 is made by spreading the missing
// mass over `rivals` (tokens the rules allow at that step, each less likely
// than the target).
struct Step {
    std::int32_t token;
    float logProb = 0.0f;
    std::vector<std::int32_t> rivals = {};
};

struct WindowScript {
    float noSpeechLogit = -100.0f;                  // start-of-transcript logits
    std::map<std::int32_t, float> languageLogits;   // start-of-transcript logits
    // Steps of pass 0, 1, ...; a later pass than scripted repeats the last.
    std::vector<std::vector<Step>> passes;
};

std::vector<float> logitsFor(const Step& step);
std::vector<Step> textSteps(std::initializer_list<std::int32_t> tokens, float logProb = 0.0f);

// What one window saw.
struct WindowLog {
    int seek = -1;
    std::vector<std::vector<std::int32_t>> feeds;
    int rewinds = 0;
};

class ScriptedModel : public AcousticModel {
public:
    // Windows are told apart by their seek: the test mel holds frame index f
    // in every bin of frame f (see melOf).
    std::map<int, WindowScript> windows;
    std::function<void(int seek)> onOpen;

    int melBins() const override { return 2; }
    int vocabularySize() const override { return Ids::vocabulary; }
    std::unique_ptr<WindowSession> openWindow(const float* mel) const override;

    std::vector<WindowLog> logs() const;

private:
    mutable std::mutex mutex_;
    mutable std::vector<std::shared_ptr<WindowLog>> logs_;
};

// A spectrogram whose frames count up from 0, padded by one window.
MelSpectrogram melOf(int contentFrames);

} // namespace talvoro::whisper::test
