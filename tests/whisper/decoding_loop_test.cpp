/*
 * Tests the decoding loop against a scripted acoustic model: each `ScriptedModel` window, keyed by
 * its seek frame, holds a no-speech logit, language logits and a list of passes, and the model
 * logs every opened window's seek, feeds and rewinds. Each test calls `decodeMel` (mostly through
 * `run`), then checks the returned segments against those logs. Covered are seeking, prompt
 * forcing, clipping of the last window, temperature fallback, silence skipping, the token limit,
 * language detection, input errors, cancellation and concurrent calls. `PoisonedModel` wraps a
 * `ScriptedModel` to corrupt one feed per window.
 */
#include "ScriptedModel.h"

#include "whisper/DecodingLoop.h"
#include "whisper/RecognizerErrors.h"
#include "whisper/WhisperRecognizer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <thread>

namespace talvoro::whisper {
namespace {

using test::Ids;
using test::ScriptedModel;
using test::Step;
using test::textSteps;
// Going by the expected segments, ts(n) stands for n × 0.02 s within the window: ts(50) ends a
// segment at 1.0 s and ts(150) at 3.0 s.
const auto ts = Ids::ts;

// Content frames are 10 ms each (100 frames = 1.0 s, 3000 = one 30 s window).
std::vector<RecognizedSegment> run(const ScriptedModel& model, int contentFrames, DecodingOptions options = {},
                                   std::stop_token stop = {}) {
    // Filling in "en" means `run` never detects a language, so the detection test calls
    // `decodeMel` directly.
    if (!options.language) options.language = "en";
    return decodeMel(model, test::smallTokenizer(), test::melOf(contentFrames), options, stop);
}

// The model logs each opened window once, in opening order, so this lists the start frames of the
// windows actually decoded.
std::vector<int> seeksOf(const ScriptedModel& model) {
    std::vector<int> seeks;
    for (const auto& log : model.logs()) seeks.push_back(log.seek);
    return seeks;
}

// A window that closes one segment [0, seconds] with a single timestamp, so
// the next window starts a whole window later.
std::vector<Step> closedWindow(std::int32_t word, int endStep) { return textSteps({ts(0), word, ts(endStep)}); }

// The window at 0 ends in the pair ts(150) ts(150), i.e. 3.0 s = 300 frames, so the next seek is
// 300.
TEST(DecodingLoop, SegmentsAdvanceBySeek) {
    ScriptedModel model;
    // Ends in a pair at 3.0 s: the next window starts at frame 300.
    model.windows[0].passes = {textSteps({ts(0), Ids::hello, ts(50), ts(50), Ids::world, ts(150), ts(150)})};
    // Timestamps count from the window start: ts(0)..ts(100) at seek 300 becomes 3.0 s to 5.0 s.
    model.windows[300].passes = {textSteps({ts(0), Ids::again, ts(100)})};
    const auto segments = run(model, 1000);
    EXPECT_EQ(segments, (std::vector<RecognizedSegment>{
                            {0.0f, 1.0f, " hello"}, {1.0f, 3.0f, " world"}, {3.0f, 5.0f, " again"}}));
    // The second window ended in a single timestamp: it covered the rest.
    EXPECT_EQ(seeksOf(model), (std::vector<int>{0, 300}));
}

TEST(DecodingLoop, PromptIsForcedAfterStartOfTranscript) {
    ScriptedModel model;
    model.windows[0].passes = {closedWindow(Ids::hello, 100)};
    run(model, 500, {.language = "de"});
    const auto feeds = model.logs().at(0).feeds;
    // Guards the `feeds[1]` index below.
    ASSERT_GE(feeds.size(), 2u);
    EXPECT_EQ(feeds[0], (std::vector<std::int32_t>{Ids::sot}));
    // Language and task in one pass; no no-timestamps token: timestamps are decoded.
    EXPECT_EQ(feeds[1], (std::vector<std::int32_t>{Ids::de, Ids::transcribe}));
    for (const auto& feed : feeds)
        for (std::int32_t id : feed) EXPECT_NE(id, Ids::noTimestamps);
}

// Trace for 3101 frames: the first window takes 0..3000 and 101 frames remain, more than 100, so a
// second opens at 3000. For 3100 only 100 remain and none opens. For 100 frames no window opens at
// all.
TEST(DecodingLoop, WindowClipTime) {
    struct Case { int contentFrames; std::vector<int> seeks; };
    // Every window covers all it can; a new one starts only when more than
    // 1.0 s (100 frames) of audio remains.
    const Case cases[] = {
        {100, {}}, {101, {0}}, {3000, {0}}, {3100, {0}}, {3101, {0, 3000}}, {6101, {0, 3000, 6000}},
    };
    for (const Case& c : cases) {
        ScriptedModel model;
        // Every 3000-frame seek that could open gets a script; seeks the loop never reaches leave
        // no log.
        for (int seek = 0; seek < c.contentFrames; seek += 3000) model.windows[seek].passes = {closedWindow(Ids::hello, 1500)};
        const auto segments = run(model, c.contentFrames);
        EXPECT_EQ(seeksOf(model), c.seeks) << c.contentFrames;
        EXPECT_EQ(segments.size(), c.seeks.size()) << c.contentFrames;
    }
}

TEST(DecodingLoop, LastWindowHoldsOnlyTheAudioLeft) {
    ScriptedModel model;
    model.windows[0].passes = {closedWindow(Ids::hello, 1500)};
    model.windows[3000].passes = {textSteps({ts(0), Ids::world})};  // no closing timestamp
    // 3700 frames leave 700 for the window at 3000, i.e. 7 s.
    const auto segments = run(model, 3700);
    ASSERT_EQ(segments.size(), 2u);
    // A window without a pair spans the audio it covered, 7 s here, not 30.
    EXPECT_EQ(segments[1], (RecognizedSegment{30.0f, 37.0f, " world"}));
}

// Forty repeats of one token compress far beyond the 2.4 ratio named in the fallback cases.
std::vector<Step> repetitive(std::int32_t word) {
    std::vector<Step> steps = {{ts(0)}};
    for (int i = 0; i < 40; ++i) steps.push_back({word});
    steps.push_back({ts(200)});
    return steps;
}

// -1.4 is below the -1.0 threshold, so one pass like this always calls for a fallback.
std::vector<Step> unlikely(std::int32_t word) {
    // (2 x -3.5) / (4 tokens + 1) = -1.4
    return {{ts(0)}, {word}, {'a', -3.5f}, {'b', -3.5f}, {ts(100)}};
}

// The first step gives ts(0) a log-probability of -2.0 and lists eighteen other timestamps beside
// it, so the first token stays under -1.5.
std::vector<Step> shakyStart(std::int32_t word) {
    std::vector<Step> steps = {{ts(0), -2.0f, {ts(1), ts(2), ts(3), ts(4), ts(5), ts(6), ts(7), ts(8), ts(9), ts(10),
                                               ts(11), ts(12), ts(13), ts(14), ts(15), ts(16), ts(17), ts(18)}}};
    for (std::int32_t c : {word, std::int32_t('x'), std::int32_t('y'), std::int32_t('z'), std::int32_t('q'),
                           std::int32_t('j'), std::int32_t('k'), std::int32_t('w')})
        steps.push_back({c});
    steps.push_back({ts(100)});
    return steps;
}

// Two passes are scripted per case: the case's first pass, then a good window saying "world". The
// text of the result shows which pass stood.
TEST(DecodingLoop, FallbackTriggers) {
    struct Case {
        const char* name;
        std::vector<Step> (*firstPass)(std::int32_t);
        int expectedPasses;
    };
    const Case cases[] = {
        {"good first pass", [](std::int32_t w) { return closedWindow(w, 100); }, 1},
        {"compression ratio above 2.4", repetitive, 2},
        {"average log-probability below -1.0", unlikely, 2},
        // Every pass starts from the same prompt logits and the greedy first
        // token is already the likeliest, so a shaky start runs every fallback.
        {"first-token log-probability below -1.5", shakyStart, 4},
    };
    for (const Case& c : cases) {
        ScriptedModel model;
        model.windows[0].passes = {c.firstPass(Ids::hello), closedWindow(Ids::world, 100)};
        const auto segments = run(model, 1000);
        // Each fallback rewinds the session once, so rewinds + 1 counts the passes.
        EXPECT_EQ(model.logs().at(0).rewinds + 1, c.expectedPasses) << c.name;
        ASSERT_FALSE(segments.empty()) << c.name;
        EXPECT_EQ(segments[0].text.substr(0, 6), c.expectedPasses == 1 ? " hello" : " world") << c.name;
    }
}

// All four passes fail the average log-probability check, so every temperature runs and the fourth
// result is kept.
TEST(DecodingLoop, AfterTheLastFallbackTheLastResultStands) {
    ScriptedModel model;
    model.windows[0].passes = {unlikely(Ids::hello), unlikely(Ids::hello), unlikely(Ids::world), unlikely(Ids::again)};
    const auto segments = run(model, 1000);
    EXPECT_EQ(model.logs().at(0).rewinds, 3);  // temperatures 0, 0.2, 0.4, 0.6
    ASSERT_EQ(segments.size(), 1u);
    // Sampling may swap the unlikely letters; the word is certain.
    EXPECT_EQ(segments[0].text.substr(0, 6), " again");
}

TEST(DecodingLoop, SilenceIsSkippedWithoutFallback) {
    ScriptedModel model;
    // With end-of-text at logit 0, p = e^5 / (e^5 + 1) ≈ 0.993.
    model.windows[0].noSpeechLogit = 5.0f;  // p(no speech) ~ 0.99
    model.windows[0].passes = {unlikely(Ids::hello)};
    model.windows[3000].passes = {closedWindow(Ids::world, 100)};
    const auto segments = run(model, 4000);
    EXPECT_EQ(model.logs().at(0).rewinds, 0);
    // The silent window is skipped whole.
    EXPECT_EQ(seeksOf(model), (std::vector<int>{0, 3000}));
    // ts(100) in the window at 3000 gives 30.0 s to 32.0 s.
    EXPECT_EQ(segments, (std::vector<RecognizedSegment>{{30.0f, 32.0f, " world"}}));
}

// A window is dropped only when no-speech is above 0.6 and the decode is unlikely. With just one
// sign, an unlikely decode still runs all three fallbacks.
TEST(DecodingLoop, SilenceNeedsBothSigns) {
    struct Case { const char* name; float noSpeechLogit; bool confident; std::size_t segments; int rewinds; };
    const Case cases[] = {
        {"likely no speech but a confident decode", 5.0f, true, 1, 0},
        {"unlikely decode but speech", -5.0f, false, 1, 3},
        {"both", 5.0f, false, 0, 0},
        {"no-speech probability at 0.6 is not above it", float(std::log(0.6 / 0.4)), false, 1, 3},
    };
    for (const Case& c : cases) {
        ScriptedModel model;
        // Start-of-transcript logits: end-of-text at 0, no-speech at the given
        // logit, all else negligible.
        model.windows[0].noSpeechLogit = c.noSpeechLogit;
        model.windows[0].passes = {c.confident ? closedWindow(Ids::hello, 100) : unlikely(Ids::hello)};
        EXPECT_EQ(run(model, 1000).size(), c.segments) << c.name;
        EXPECT_EQ(model.logs().at(0).rewinds, c.rewinds) << c.name;
    }
}

// The script offers ts(0) and 400 letters. The window stops at 224 sampled tokens: ts(0) plus 223
// letters, one text character each. With no closing timestamp, the segment ends at the 500 frames
// covered, 5.0 s.
TEST(DecodingLoop, At224TokensTheWindowEnds) {
    ScriptedModel model;
    std::vector<Step> steps = {{ts(0)}};
    // Letters in a pseudo-random order: text that does not compress.
    std::uint32_t state = 12345;
    for (int i = 0; i < 400; ++i) {
        // A fixed seed gives the same letter sequence on every run.
        state = state * 1103515245u + 12345u;
        steps.push_back({std::int32_t('a' + (state >> 16) % 26)});
    }
    model.windows[0].passes = {steps};
    const auto segments = run(model, 500);
    ASSERT_EQ(segments.size(), 1u);
    EXPECT_EQ(segments[0].text.size(), 223u);
    EXPECT_EQ(segments[0].end, 5.0f);
    // Two prompt feeds (start of transcript, then language and task) plus one feed per sampled
    // token except the last.
    EXPECT_EQ(model.logs().at(0).feeds.size(), 2u + 223u);
}

TEST(DecodingLoop, LanguageIsDetectedOnceFromTheFirstWindowWithSpeech) {
    // No language, an empty one and "auto" must all mean detection.
    for (const std::optional<std::string>& language : {std::optional<std::string>(), std::optional<std::string>(""),
                                                       std::optional<std::string>("auto")}) {
        ScriptedModel model;
        // Silence that sounds German, then French speech, then a window that
        // sounds German again.
        model.windows[0] = {5.0f, {{Ids::de, 3.0f}, {Ids::fr, 1.0f}}, {unlikely(Ids::hello)}};
        model.windows[3000] = {-100.0f, {{Ids::fr, 3.0f}, {Ids::de, 1.0f}}, {closedWindow(Ids::hello, 1500)}};
        model.windows[6000] = {-100.0f, {{Ids::de, 3.0f}}, {closedWindow(Ids::world, 100)}};
        DecodingOptions options;
        options.language = language;
        const auto segments = decodeMel(model, test::smallTokenizer(), test::melOf(7000), options, {});
        const auto logs = model.logs();
        // 7000 frames open windows at 0, 3000 and 6000, since 1000 frames remain after 6000.
        ASSERT_EQ(logs.size(), 3u);
        EXPECT_EQ(logs[0].feeds.at(1).front(), Ids::de);
        EXPECT_EQ(logs[1].feeds.at(1).front(), Ids::fr);
        EXPECT_EQ(logs[2].feeds.at(1).front(), Ids::fr) << "the language is fixed after the first speech";
        EXPECT_EQ(segments.size(), 2u);
    }
}

TEST(DecodingLoop, GivenLanguageIsNeverDetected) {
    ScriptedModel model;
    model.windows[0] = {-100.0f, {{Ids::fr, 9.0f}}, {closedWindow(Ids::hello, 100)}};
    run(model, 500, {.language = "de"});
    EXPECT_EQ(model.logs().at(0).feeds.at(1).front(), Ids::de);
}

TEST(DecodingLoop, UnknownLanguageFailsBeforeAnyWork) {
    // Upper case, full names and codes the small tokenizer lacks are all refused, so matching is
    // exact.
    for (const char* code : {"xx", "EN", "yue", "english"}) {
        ScriptedModel model;
        try {
            run(model, 500, {.language = code});
            FAIL() << code;
        } catch (const UnsupportedLanguageError& error) {
            EXPECT_EQ(error.code(), code);
            EXPECT_EQ(error.diagnostic(), std::string("unsupportedLanguage(code: \"") + code + "\")");
        }
        // No window was opened: the code is checked before any decoding.
        EXPECT_TRUE(model.logs().empty());
    }
}

TEST(DecodingLoop, CancelledBeforeStartDoesNothing) {
    ScriptedModel model;
    std::stop_source source;
    source.request_stop();
    // A stop requested in advance throws before the first window opens.
    EXPECT_THROW(run(model, 5000, {}, source.get_token()), talvoro::Cancelled);
    EXPECT_TRUE(model.logs().empty());
}

TEST(DecodingLoop, CancelledDuringAWindowStopsWithinIt) {
    ScriptedModel model;
    for (int seek = 0; seek < 9000; seek += 3000) model.windows[seek].passes = {closedWindow(Ids::hello, 1500)};
    std::stop_source source;
    // The hook runs as the window at a seek opens; stopping inside the second window ends the call
    // before a third.
    model.onOpen = [&](int seek) {
        if (seek == 3000) source.request_stop();
    };
    EXPECT_THROW(run(model, 9000, {}, source.get_token()), talvoro::Cancelled);
    EXPECT_EQ(seeksOf(model), (std::vector<int>{0, 3000}));
}

TEST(DecodingLoop, ConcurrentCallsMatchSequentialOnes) {
    // Every window falls back to sampling between near-equal tokens, so the
    // result depends on the random draws of each call.
    ScriptedModel model;
    for (int seek = 0; seek < 12000; seek += 3000) {
        std::vector<Step> sampled = {{ts(0)}};
        // Each letter step offers its upper-case twin at a close log-probability, so fallback
        // sampling mixes cases.
        for (int i = 0; i < 30; ++i) sampled.push_back({std::int32_t('a' + i % 20), -0.6f, {std::int32_t('A' + i % 20)}});
        sampled.push_back({ts(1500)});
        model.windows[seek].passes = {unlikely(Ids::hello), sampled};
    }
    const auto sequential = run(model, 12000);
    ASSERT_EQ(sequential.size(), 4u);
    const std::string& sampledText = sequential[0].text;
    // Without visible sampling, the equality checks below would hold trivially.
    ASSERT_TRUE(std::any_of(sampledText.begin(), sampledText.end(), [](char c) { return c >= 'A' && c <= 'Z'; }) &&
                std::any_of(sampledText.begin(), sampledText.end(), [](char c) { return c >= 'a' && c <= 'z'; }))
        << "the fallback pass sampled: " << sampledText;
    // Two calls on one model agree, so the random draws are seeded per call, not shared.
    EXPECT_EQ(run(model, 12000), sequential) << "seeded per call";

    std::vector<RecognizedSegment> a, b;
    std::thread first([&] { a = run(model, 12000); });
    std::thread second([&] { b = run(model, 12000); });
    first.join();
    second.join();
    EXPECT_EQ(a, sequential);
    EXPECT_EQ(b, sequential);
}

TEST(WhisperRecognizer, LanguageSupport) {
    WhisperRecognizer recognizer(std::make_shared<ScriptedModel>(), test::smallTokenizer());
    EXPECT_TRUE(recognizer.isLanguageSupported("en"));
    EXPECT_TRUE(recognizer.isLanguageSupported("fr"));
    EXPECT_FALSE(recognizer.isLanguageSupported("xx"));
    // "auto" and "" request detection in decoding but are not language codes.
    EXPECT_FALSE(recognizer.isLanguageSupported("auto"));
    EXPECT_FALSE(recognizer.isLanguageSupported(""));
}

} // namespace
} // namespace talvoro::whisper

namespace talvoro::whisper {
namespace {

// A model whose weights are broken: one chosen feed of every window returns
// a NaN or infinite logit among ordinary ones.
class PoisonedModel : public AcousticModel {
public:
    // Holds a reference to the scripted model, which must outlive this wrapper.
    PoisonedModel(const ScriptedModel& inner, int poisonedFeed, float value)
        : inner_(inner), poisonedFeed_(poisonedFeed), value_(value) {}
    int melBins() const override { return inner_.melBins(); }
    int vocabularySize() const override { return inner_.vocabularySize(); }
    // Each opened window gets its own counter, so `poisonedFeed` counts from 0 within every
    // window.
    std::unique_ptr<WindowSession> openWindow(const float* mel) const override {
        struct Session : WindowSession {
            std::unique_ptr<WindowSession> inner;
            int feeds = 0;
            int poisonedFeed;
            float value;
            std::vector<float> feed(std::span<const std::int32_t> tokens) override {
                auto logits = inner->feed(tokens);
                // The post-increment makes index 0 the first feed, the start of transcript, and
                // only the logit of `Ids::world` is replaced.
                if (feeds++ == poisonedFeed) logits[std::size_t(Ids::world)] = value;
                return logits;
            }
            void rewind(std::size_t keep) override { inner->rewind(keep); }
        };
        auto session = std::make_unique<Session>();
        session->inner = inner_.openWindow(mel);
        session->poisonedFeed = poisonedFeed_;
        session->value = value_;
        return session;
    }

private:
    const ScriptedModel& inner_;
    int poisonedFeed_;
    float value_;
};

TEST(DecodingLoop, InvalidNumbersFromTheModelAreAnErrorNotAnEmptyTranscript) {
    ScriptedModel scripted;
    scripted.windows[0].passes = {closedWindow(Ids::hello, 100)};
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    // Start of transcript, the prompt, a token in the middle of the text.
    for (int feed : {0, 1, 3}) {
        for (float value : {nan, inf, -inf}) {
            SCOPED_TRACE(::testing::Message() << "feed " << feed << " value " << value);
            PoisonedModel model(scripted, feed, value);
            try {
                decodeMel(model, test::smallTokenizer(), test::melOf(500), {.language = "en"}, {});
                ADD_FAILURE() << "decoded";
            } catch (const InvalidModelOutput& e) {
                EXPECT_EQ(e.userMessage(), "the model produced invalid numbers");
            }
        }
    }
    // The same model unpoisoned decodes.
    PoisonedModel healthy(scripted, 99, 0.0f);
    EXPECT_EQ(decodeMel(healthy, test::smallTokenizer(), test::melOf(500), {.language = "en"}, {}).size(), 1u);
}

} // namespace
} // namespace talvoro::whisper
