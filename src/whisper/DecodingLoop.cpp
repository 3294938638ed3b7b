/*
 * Turns a log-mel source into recognized segments, one window at a time. decodeMel checks shapes
 * first. For each window it opens a model session and feeds start-of-transcript alone, which gives
 * the no-speech probability and picks a language. It then feeds the rest of the three-token prompt
 * and decodes with decodeWindowPass, rewinding to the prompt and raising the temperature on each
 * fallback. A window judged silent is skipped whole; otherwise segmentWindow cuts its tokens into
 * segments and sets how far seek moves. One generator, seeded the same on every call, is shared by
 * all windows and passes.
 */
#include "whisper/DecodingLoop.h"

#include "whisper/DecodingConstants.h"
#include "whisper/RecognizerErrors.h"
#include "whisper/TokenSampler.h"
#include "whisper/WindowPass.h"
#include "whisper/WindowSegments.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

namespace talvoro::whisper {
namespace {

// The same sequence for every call, so a transcription repeats exactly.
constexpr std::uint64_t kSamplingSeed = 0x5EED'7A1F'0B0Eull;

// With the normaliser from logSoftmaxNormaliser, exp(logit minus normaliser) is the softmax
// probability of the no-speech token alone, taken in double before narrowing to float.
float noSpeechProbability(std::span<const float> logits, std::int32_t noSpeech) {
    double normaliser = logSoftmaxNormaliser(logits);
    return float(std::exp(double(logits[std::size_t(noSpeech)]) - normaliser));
}

// Argmax over the language tokens only, starting from the first listed; a tie keeps the earlier
// token, since only a strictly larger logit replaces best. The list must not be empty.
std::int32_t mostProbableLanguage(std::span<const float> logits, const SpecialTokens& special) {
    std::int32_t best = special.languages.front().second;
    for (const auto& [code, id] : special.languages)
        if (logits[std::size_t(id)] > logits[std::size_t(best)]) best = id;
    return best;
}

// Any one threshold trips a retry. The output may be too repetitive (compression ratio above), too
// unsure on average, or too unsure of its first token. With the defaults, a compression ratio of
// 2.5 alone is enough.
bool needsFallback(const WindowPass& pass, const DecodingOptions& options) {
    return pass.compressionRatio > options.compressionRatioThreshold ||
           pass.avgLogProb < options.logProbThreshold ||
           pass.firstTokenLogProb < options.firstTokenLogProbThreshold;
}

// Fails before any model work. The mel bins must match the model and the content length must not
// be negative. The vocabulary must reach past timestampBegin, so that timestamp tokens have
// logits.
void checkShapes(const AcousticModel& model, const Tokenizer& tokenizer, const MelWindowSource& mel) {
    if (mel.melBins() != model.melBins())
        throw std::invalid_argument("mel spectrogram has " + std::to_string(mel.melBins()) + " bins, the model " +
                                    std::to_string(model.melBins()));
    if (mel.contentFrames() < 0) throw std::invalid_argument("mel spectrogram with a negative length");
    if (model.vocabularySize() <= tokenizer.specialTokens().timestampBegin)
        throw TokenizerError("the model's vocabulary of " + std::to_string(model.vocabularySize()) +
                             " tokens ends before the tokenizer's timestamps");
}

} // namespace

// A missing or empty code, or "auto", means detect. A known code maps to its token, and any other
// code throws instead of falling back to detection.
std::optional<std::int32_t> resolveLanguage(const Tokenizer& tokenizer, const std::optional<std::string>& language) {
    if (!language || language->empty() || *language == "auto") return std::nullopt;
    if (auto token = tokenizer.languageToken(*language)) return token;
    throw UnsupportedLanguageError(*language);
}

std::vector<RecognizedSegment> decodeMel(const AcousticModel& model, const Tokenizer& tokenizer, const MelSpectrogram& mel,
                                         const DecodingOptions& options, std::stop_token stop) {
    // The whole spectrogram must carry at least a full window of padding after its content, so a
    // window read at any seek below contentFrames stays inside data. data must hold exactly
    // melBins x frames values.
    if (mel.frames < 0 || mel.contentFrames < 0 || mel.contentFrames + kWindowFrames > mel.frames ||
        mel.data.size() != std::size_t(mel.melBins) * std::size_t(mel.frames))
        throw std::invalid_argument("mel spectrogram size does not match its shape or lacks its padding");
    SpectrogramWindows windows(mel);
    return decodeMel(model, tokenizer, windows, options, stop);
}

std::vector<RecognizedSegment> decodeMel(const AcousticModel& model, const Tokenizer& tokenizer, MelWindowSource& mel,
                                         const DecodingOptions& options, std::stop_token stop) {
    // Resolving first makes an unknown language code throw before the shape checks run.
    std::optional<std::int32_t> language = resolveLanguage(tokenizer, options.language);
    checkShapes(model, tokenizer, mel);
    const SpecialTokens& special = tokenizer.specialTokens();
    // windowClipTime converted to mel frames, rounded to the nearest frame.
    const int clipFrames = int(std::lround(double(options.windowClipTime) / kSecondsPerFrame));

    SamplingRng rng(kSamplingSeed);
    std::vector<RecognizedSegment> segments;
    std::vector<float> melOfWindow(std::size_t(mel.melBins()) * kWindowFrames);
    int seek = 0;
    // A tail of clipFrames or fewer content frames is never decoded on its own.
    while (mel.contentFrames() - seek > clipFrames) {
        throwIfStopped(stop, Cancelled::Work::transcription);
        // The last window can be shorter than kWindowFrames. Its mel buffer is still filled to
        // full width, but the silence skip and segmentWindow get only this content length.
        const int windowFrames = std::min(kWindowFrames, mel.contentFrames() - seek);
        mel.decodingWindow(seek, melOfWindow);
        std::unique_ptr<WindowSession> session = model.openWindow(melOfWindow.data());

        // Start-of-transcript alone first: its logits give the no-speech
        // probability and, when needed, the language.
        const std::int32_t start[] = {special.startOfTranscript};
        const std::vector<float> startLogits = session->feed(start);
        requireFiniteLogits(startLogits);
        const float noSpeech = noSpeechProbability(startLogits, special.noSpeech);
        // A forced language wins. Otherwise each window picks its own until a window with speech
        // fixes it.
        const std::int32_t windowLanguage = language ? *language : mostProbableLanguage(startLogits, special);
        const std::int32_t rest[] = {windowLanguage, special.transcribe};
        const std::vector<float> promptLogits = session->feed(rest);
        requireFiniteLogits(promptLogits);
        // Start-of-transcript, language and transcribe. rewind keeps these tokens, so every
        // fallback pass starts from the same cached prompt and the same promptLogits.
        constexpr std::size_t kPromptLength = 3;

        // A negative fallback count still gives one pass. With the defaults (0.0, step 0.2, three
        // fallbacks) the attempts run at 0.0, 0.2, 0.4 and 0.6.
        const int passes = 1 + std::max(0, options.temperatureFallbackCount);
        WindowPass pass;
        bool silence = false;
        for (int attempt = 0; attempt < passes; ++attempt) {
            if (attempt > 0) {
                throwIfStopped(stop, Cancelled::Work::transcription);
                // Drops the previous pass's sampled tokens from the session and keeps the three
                // prompt tokens.
                session->rewind(kPromptLength);
            }
            const float temperature = options.temperature + float(attempt) * options.temperatureIncrementOnFallback;
            pass = decodeWindowPass(*session, promptLogits, tokenizer, temperature, options, rng, stop);
            // Silence needs both a high no-speech probability and a low average log-probability.
            // With the defaults, noSpeech 0.7 and avgLogProb -1.2 is silence, but noSpeech 0.7 and
            // avgLogProb -0.5 is not. The test runs on every pass before the fallback check, so a
            // hotter pass can still end as silence.
            if (noSpeech > options.noSpeechThreshold && pass.avgLogProb < options.logProbThreshold) {
                silence = true;
                break;
            }
            // When every pass trips a threshold, the last and hottest pass is the one kept.
            if (!needsFallback(pass, options)) break;
        }

        if (silence) {
            // Silence moves past the window's whole content length, not by any timestamp.
            seek += windowFrames;
            continue;
        }
        // The first window with speech fixes the language for the rest.
        if (!language) language = windowLanguage;
        // seek is the window's start frame, passed so that segments are placed in the file. seek
        // then moves by the amount segmentWindow returns rather than by windowFrames.
        WindowSegments cut = segmentWindow(pass.tokens, tokenizer, seek, windowFrames);
        segments.insert(segments.end(), cut.segments.begin(), cut.segments.end());
        seek += cut.seekAdvance;
    }
    return segments;
}

} // namespace talvoro::whisper
