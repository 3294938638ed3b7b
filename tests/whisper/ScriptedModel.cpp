/*
 * Builds the test double of the acoustic model. smallTokenizer makes a tokenizer whose ids match
 * Ids, and logitsFor turns one scripted Step into a full vector of logits. openWindow reads the
 * seek from the mel, records a WindowLog and opens a ScriptedSession over that seek's
 * WindowScript. A session answers its first one-token feed with the script's start-of-transcript
 * logits. Later feeds take the next step of the pass picked by the rewind count. logs() copies
 * every window's log under the mutex, and melOf makes spectrograms whose values carry the frame
 * index that openWindow reads back.
 */
#include "ScriptedModel.h"

#include "whisper/ByteLevel.h"

#include <nlohmann/json.hpp>

#include <stdexcept>

namespace talvoro::whisper::test {

Tokenizer smallTokenizer() {
    nlohmann::json vocab = nlohmann::json::object();
    // Each byte gets the id equal to its value, so any text can still be tokenized.
    for (int b = 0; b < 256; ++b) vocab[bytesToByteLevel(std::string(1, char(b)))] = b;
    vocab[bytesToByteLevel(" hello")] = Ids::hello;
    vocab[bytesToByteLevel(" world")] = Ids::world;
    vocab[bytesToByteLevel(" again")] = Ids::again;
    nlohmann::json added = nlohmann::json::array();
    const char* controls[] = {"<|endoftext|>", "<|startoftranscript|>", "<|en|>", "<|de|>", "<|fr|>",
                              "<|translate|>", "<|transcribe|>", "<|startoflm|>", "<|startofprev|>",
                              "<|nocaptions|>", "<|notimestamps|>"};
    std::int32_t id = Ids::eot;
    // Control tokens take consecutive ids from eot in this order, lining up with Ids:
    // "<|endoftext|>" is 300, "<|nocaptions|>" lands on 309 (Ids::noSpeech) and "<|notimestamps|>"
    // on 310.
    for (const char* content : controls) added.push_back({{"id", id++}, {"content", content}, {"special", true}});
    nlohmann::json tokenizer = {{"added_tokens", added}, {"model", {{"type", "BPE"}, {"vocab", vocab}}}};
    nlohmann::json generation = {
        {"no_timestamps_token_id", Ids::noTimestamps},
        {"lang_to_id", {{"<|en|>", Ids::en}, {"<|de|>", Ids::de}, {"<|fr|>", Ids::fr}}},
        {"task_to_id", {{"transcribe", Ids::transcribe}, {"translate", Ids::translate}}}};
    return Tokenizer::fromJson(tokenizer.dump(), generation.dump());
}

std::vector<float> logitsFor(const Step& step) {
    constexpr float kBackground = -100.0f;  // e^-100 per token: no mass at all
    std::vector<float> logits(Ids::vocabulary, kBackground);
    // Every other token sits 100 below the target, so with no rivals the target's log-probability
    // is practically 0.
    logits[std::size_t(step.token)] = 0.0f;
    if (step.logProb < 0.0f) {
        std::vector<std::int32_t> rivals = step.rivals;
        // The default rivals are 0xC0 through 0xEF, 48 tokens.
        if (rivals.empty())
            for (std::int32_t r = 0xC0; r < 0xF0; ++r) rivals.push_back(r);  // lead bytes, never a scripted letter
        // target 0, n rivals at s: log p = -log(1 + n e^s)
        const double s = std::log((std::exp(-double(step.logProb)) - 1.0) / double(rivals.size()));
        // An s of 0 or above would make each rival at least as likely as the target. With one
        // rival, a logProb of -log 2 already gives s = 0.
        if (s >= 0.0) throw std::logic_error("too few rivals for this log-probability");
        for (std::int32_t r : rivals) logits[std::size_t(r)] = float(s);
    }
    return logits;
}

std::vector<Step> textSteps(std::initializer_list<std::int32_t> tokens, float logProb) {
    std::vector<Step> steps;
    // Each token gets the same log-probability and the default rivals.
    for (std::int32_t token : tokens) steps.push_back({token, logProb});
    return steps;
}

namespace {

class ScriptedSession : public WindowSession {
public:
    ScriptedSession(const WindowScript* script, std::shared_ptr<WindowLog> log) : script_(script), log_(std::move(log)) {}

    std::vector<float> feed(std::span<const std::int32_t> tokens) override {
        // Every feed is logged, the prompt included.
        log_->feeds.emplace_back(tokens.begin(), tokens.end());
        history_.insert(history_.end(), tokens.begin(), tokens.end());
        // A history of exactly one token means this is the session's first feed, a single token:
        // the start-of-transcript query. eot wins unless the script sets the no-speech or language
        // logits.
        if (history_.size() == 1) {
            std::vector<float> logits(Ids::vocabulary, -100.0f);
            logits[Ids::eot] = 0.0f;
            if (script_) {
                logits[Ids::noSpeech] = script_->noSpeechLogit;
                for (const auto& [id, value] : script_->languageLogits) logits[std::size_t(id)] = value;
            }
            return logits;
        }
        // With no script or no passes, every step ends the text at once.
        if (!script_ || script_->passes.empty()) return logitsFor({Ids::eot});
        // The pass is the rewind count, clamped to the last scripted pass: after 3 rewinds with 2
        // passes, pass 1 is used.
        const auto& steps = script_->passes[std::min<std::size_t>(std::size_t(log_->rewinds), script_->passes.size() - 1)];
        // After the 3-token prompt the history size is 3, which asks for step 0, and each token
        // fed after that moves one step on. Past the script's end the answer is eot.
        const std::size_t step = history_.size() - 3;
        return logitsFor(step < steps.size() ? steps[step] : Step{Ids::eot});
    }

    void rewind(std::size_t keepTokens) override {
        // Only rewinding back to the 3-token prompt is scripted.
        if (keepTokens != 3) throw std::logic_error("rewind keeps the prompt only");
        history_.resize(keepTokens);
        // The new count picks the pass for the following steps.
        ++log_->rewinds;
    }

private:
    const WindowScript* script_;
    std::shared_ptr<WindowLog> log_;
    std::vector<std::int32_t> history_;
};

} // namespace

std::unique_ptr<WindowSession> ScriptedModel::openWindow(const float* mel) const {
    // The mel's first value is the window's first frame index, as melOf stores it, so it names the
    // seek.
    const int seek = int(mel[0]);
    // onOpen runs before the log is recorded and outside the lock.
    if (onOpen) onOpen(seek);
    auto log = std::make_shared<WindowLog>();
    log->seek = seek;
    {
        std::lock_guard lock(mutex_);
        // Shared with the session, so logs() sees what the session writes afterwards.
        logs_.push_back(log);
    }
    auto it = windows.find(seek);
    // The session keeps a pointer into windows, so that entry must stay while the session lives. A
    // seek with no entry gets a null script and eot at every step.
    return std::make_unique<ScriptedSession>(it == windows.end() ? nullptr : &it->second, log);
}

std::vector<WindowLog> ScriptedModel::logs() const {
    std::lock_guard lock(mutex_);
    std::vector<WindowLog> copy;
    // The sessions write their logs without this lock, so read them once the windows have finished
    // feeding.
    for (const auto& log : logs_) copy.push_back(*log);
    return copy;
}

MelSpectrogram melOf(int contentFrames) {
    // 2 bins and contentFrames plus 3000 frames. The data are stored bin by bin, so the value at
    // bin * frames + f is f: melOf(10) has 3010 frames in each bin, counting 0 to 3009.
    MelSpectrogram mel{2, contentFrames + 3000, contentFrames, {}};
    mel.data.resize(std::size_t(mel.frames) * 2);
    for (int bin = 0; bin < 2; ++bin)
        for (int f = 0; f < mel.frames; ++f) mel.data[std::size_t(bin) * std::size_t(mel.frames) + std::size_t(f)] = float(f);
    return mel;
}

} // namespace talvoro::whisper::test
