/*
 * Runs one decoding pass over a window, token by token, at a single temperature. Each step checks
 * for cancellation, applies the timestamp rules to the current logits given the tokens chosen so
 * far, and samples with `chooseToken`. An end-of-text token stops the pass and is not stored. Any
 * other token is kept and fed to the session, whose logits drive the next step. After the loop,
 * the pass's average log-probability, decoded text and compression ratio are derived from what was
 * chosen.
 */
#include "whisper/WindowPass.h"

#include "whisper/CompressionRatio.h"
#include "whisper/DecodingConstants.h"
#include "whisper/RecognizerErrors.h"
#include "whisper/TimestampRules.h"

#include <cmath>

namespace talvoro::whisper {

WindowPass decodeWindowPass(WindowSession& session, std::span<const float> promptLogits, const Tokenizer& tokenizer,
                            float temperature, const DecodingOptions& options, SamplingRng& rng,
                            std::stop_token stop) {
    const SpecialTokens& special = tokenizer.specialTokens();
    // The maximum initial time in seconds, turned into a timestamp index by dividing by the
    // seconds each timestamp step covers and rounding to the nearest whole step.
    const int maxInitialTimestampIndex =
        int(std::lround(double(options.maxInitialTimestamp) / kSecondsPerTimestamp));

    WindowPass pass;
    pass.temperature = temperature;
    // A working copy of the prompt's logits, because the loop replaces it with each fed token's
    // logits and hands it to the rules.
    std::vector<float> logits(promptLogits.begin(), promptLogits.end());
    for (int step = 0; step < options.sampleLength; ++step) {
        // Checked before each step, so a stop request takes effect between two tokens and never in
        // the middle of a feed.
        throwIfStopped(stop, Cancelled::Work::transcription);
        // The rules must run before sampling, and they see only the tokens chosen so far, so on
        // the first step they work on an empty history.
        applyTimestampRules(logits, pass.tokens, special, maxInitialTimestampIndex);
        ChosenToken chosen = chooseToken(logits, temperature, options.topK, rng);
        if (chosen.id < 0) break;  // nothing allowed: a broken model; end the window here
        // Added before the end-of-text check, so the end-of-text token's log-probability is part
        // of the sum even though the token itself is not stored.
        pass.sumLogProb += chosen.logProb;
        if (step == 0) pass.firstTokenLogProb = chosen.logProb;
        // End-of-text is never pushed to `tokens` and never fed to the session.
        if (chosen.id == special.endOfText) {
            pass.endedWithEndOfText = true;
            break;
        }
        pass.tokens.push_back(chosen.id);
        // The token chosen on the final step is not fed, since no later step would read its
        // logits. This saves one model call per pass.
        if (step + 1 < options.sampleLength) {
            const std::int32_t fed[] = {chosen.id};
            logits = session.feed(fed);
            // The logits are checked before the next step's rules and sampling use them.
            requireFiniteLogits(logits);
        }
    }
    // The divisor counts one slot for end-of-text even when the pass hit the sample length, and it
    // is never zero. For example, three tokens followed by end-of-text with a sum of -1.2 give
    // -1.2 / 4 = -0.3.
    pass.avgLogProb = float(pass.sumLogProb / double(pass.tokens.size() + 1));
    pass.text = tokenizer.decodeText(pass.tokens);
    pass.compressionRatio = compressionRatio(pass.text);
    return pass;
}

} // namespace talvoro::whisper
