/*
 * Tests the Transcriber's static helpers and its model handling. The helpers are the text cleaning
 * (special tokens, quotation marks, outer whitespace) and the language-code check. For transcribe,
 * scripted recognizers are handed in through a loader function that receives a tier. The tests pin
 * down how loads behave: concurrent callers share one load per tier, a failed load is retried, a
 * cancelled wait ends at once while the load goes on, and two calls can recognise at the same time
 * on one recognizer. A capacity passed as the second constructor argument bounds resident tiers;
 * least-recently-used idle tiers are evicted and a tier in use is kept.
 */
#include "engines/Transcriber.h"

#include "ScriptedRecognizer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace talvoro::engines {
namespace {

using test::ScriptedRecognizer;

TEST(TranscriberCleaningTest, Table) {
    struct Row {
        const char* input;
        const char* cleaned;
    };
    // A special token is "<|" then characters without '|', '<' or '>', then "|>", and it may be
    // empty. Overlapping text keeps its unmatched part: "<|<|tok|>" leaves "<|". Tokens are
    // removed before the ends are trimmed, which is why "\" <|0.00|> inner \"" becomes "inner".
    const Row rows[] = {
        {"<|startoftranscript|><|en|><|0.00|> Hello there.<|2.40|>", "Hello there."},
        {"<|nospeech|>  <|endoftext|> ", ""},
        {"a<||>b", "ab"},                              // nothing between the bars
        {"<|a|b|>", "<|a|b|>"},                        // no token here
        {"<|<|tok|> x", "<| x"},                       // the unmatched part stays
        {"<|tok>|> y", "<|tok>|> y"},                  // an angle bracket breaks the token
        {"  \u201CQuoted words\u201D  ", "Quoted words"},
        {"\"He said \u201Chi\u201D to me\"", "He said \u201Chi\u201D to me"},
        {"\u201E\u00AB\"\u201F mixed \u00BB\u201D\"", "mixed"},
        {"'tis fine", "'tis fine"},                    // apostrophes are not quotation marks
        {"\u2018single\u2019", "\u2018single\u2019"},
        {"line one\n", "line one\n"},                  // line breaks are kept
        {"\nstarts with a break", "\nstarts with a break"},
        {"\ttabbed\t", "tabbed"},
        {"\u00A0\u3000\u2009wide spaces\u202F\u205F\u1680", "wide spaces"},
        {"\u200Bzero width\u200B", "\u200Bzero width\u200B"},  // not a space separator
        {" \" spaced quotes \" ", "spaced quotes"},
        {"\" <|0.00|> inner \"", "inner"},
        {"", ""},
    };
    // Trimming removes Unicode space separators and tabs from both ends, together with straight,
    // curly, low-9 and guillemet double quotes, repeatedly and mixed with spaces. It keeps line
    // breaks, U+200B, apostrophes, single curly quotes and any quote inside the text.
    for (const Row& row : rows) EXPECT_EQ(Transcriber::cleanSegmentText(row.input), row.cleaned) << '"' << row.input << '"';
}

// strippingSpecialTokens only deletes tokens: the quotes, the leading space and the tab stay, and
// two adjacent tokens leave an empty string.
TEST(TranscriberCleaningTest, StrippingSpecialTokensChangesNothingElse) {
    EXPECT_EQ(Transcriber::strippingSpecialTokens(" \u201C<|en|>x\u201D\t"), " \u201Cx\u201D\t");
    EXPECT_EQ(Transcriber::strippingSpecialTokens("<|a|><|b|>"), "");
}

// nullopt, the empty string and "auto" all mean detection (nullopt). Any other code must already
// be an exact Whisper code: case, full names, region subtags and a leading space are all rejected
// rather than normalised. The TranscriberError carries both the diagnostic form and the user
// message checked below.
TEST(TranscriberLanguageTest, NothingEmptyAndAutoDetectOthersMustBeWhisperCodes) {
    EXPECT_EQ(Transcriber::recognizerLanguage(std::nullopt), std::nullopt);
    EXPECT_EQ(Transcriber::recognizerLanguage(std::string()), std::nullopt);
    EXPECT_EQ(Transcriber::recognizerLanguage(std::string("auto")), std::nullopt);
    EXPECT_EQ(Transcriber::recognizerLanguage(std::string("de")), "de");
    EXPECT_EQ(Transcriber::recognizerLanguage(std::string("yue")), "yue");
    for (const char* bad : {"xx", "EN", "english", "en-US", " en"}) {
        try {
            Transcriber::recognizerLanguage(std::string(bad));
            ADD_FAILURE() << bad << " was accepted";
        } catch (const TranscriberError& error) {
            EXPECT_EQ(error.diagnostic(), "unsupportedLanguage(code: \"" + std::string(bad) + "\")");
            EXPECT_EQ(error.userMessage(), "The language \"" + std::string(bad) + "\" is not supported.");
        }
    }
}

// The middle piece is empty after cleaning and is dropped, leaving two segments. Times are float
// values widened to double: 0.1f becomes 0.100000001490116..., so start equals that value and not
// the decimal 0.1. The speaker argument labels every segment, and an empty argument leaves the
// speaker empty.
TEST(TranscriberTest, SegmentsAreCleanedLabelledWidenedAndEmptyOnesDropped) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    recognizer->pieces = {{0.1f, 1.7f, " <|0.10|> First.<|1.70|>"}, {1.7f, 2.0f, " <|nospeech|> "}, {2.0f, 3.3f, " \u201CThird\u201D"}};
    Transcriber transcriber(test::loaderOf(recognizer));
    auto segments = transcriber.transcribe("/any/file.wav", models::WhisperModelTier::small, std::nullopt, "Me");
    ASSERT_EQ(segments.size(), 2u);
    EXPECT_EQ(segments[0].text, "First.");
    EXPECT_EQ(segments[0].start, static_cast<double>(0.1f));
    EXPECT_NE(segments[0].start, 0.1);
    EXPECT_EQ(segments[0].end, static_cast<double>(1.7f));
    EXPECT_EQ(segments[0].speaker, "Me");
    EXPECT_EQ(segments[1].text, "Third");
    EXPECT_EQ(segments[1].start, static_cast<double>(2.0f));

    auto unlabelled = transcriber.transcribe("/any/file.wav", models::WhisperModelTier::small, std::nullopt, "");
    EXPECT_EQ(unlabelled[0].speaker, "");
}

// The recogniser records the language of each call: "auto" and "" arrive as nullopt and "de"
// arrives unchanged.
TEST(TranscriberTest, TheLanguageReachesTheRecognizerAndAnUnknownOneFailsBeforeAnyLoad) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    std::atomic<int> loads{0};
    Transcriber transcriber([&](models::WhisperModelTier) {
        ++loads;
        return recognizer;
    });
    transcriber.transcribe("/a.wav", models::WhisperModelTier::small, std::string("auto"), "");
    transcriber.transcribe("/a.wav", models::WhisperModelTier::small, std::string("de"), "");
    transcriber.transcribe("/a.wav", models::WhisperModelTier::small, std::string(""), "");
    EXPECT_EQ(recognizer->languages(), (std::vector<std::optional<std::string>>{std::nullopt, "de", std::nullopt}));

    Transcriber fresh([&](models::WhisperModelTier) {
        ++loads;
        return recognizer;
    });
    loads = 0;
    // A fresh transcriber rejects "xx" before its loader runs, so a bad code costs no load.
    EXPECT_THROW(fresh.transcribe("/a.wav", models::WhisperModelTier::medium, std::string("xx"), ""), TranscriberError);
    EXPECT_EQ(loads.load(), 0) << "a bad language must not cost a download";

    // A code the loaded model lacks fails the same way.
    recognizer->unsupported = {"yue"};
    // "yue" passes the static check, but the loaded recognizer lists it as unsupported, which also
    // ends in TranscriberError.
    EXPECT_THROW(transcriber.transcribe("/a.wav", models::WhisperModelTier::small, std::string("yue"), ""), TranscriberError);
}

// GatedLoader blocks inside the load until open(), and while failWith is set it fails with that
// diagnostic. Both callers get "loadFailed" from one load, and no tier stays resident. After
// reset, the next call loads again (count 2), and the call after reuses the tier (still 2).
TEST(TranscriberTest, ConcurrentCallsShareOneLoadAndAFailedLoadIsRetried) {
    test::GatedLoader gate;
    gate.failWith = "loadFailed";
    Transcriber transcriber(gate.loader());
    auto call = [&] {
        try {
            transcriber.transcribe("/a.wav", models::WhisperModelTier::medium, std::nullopt, "");
            return std::string("ok");
        } catch (const Error& error) {
            return error.diagnostic();
        }
    };
    auto first = std::async(std::launch::async, call);
    ASSERT_TRUE(gate.waitUntilEntered());
    auto second = std::async(std::launch::async, call);
    // Give the second caller ample time to reach its wait on the load.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    gate.open();
    EXPECT_EQ(first.get(), "loadFailed");
    EXPECT_EQ(second.get(), "loadFailed");
    EXPECT_EQ(gate.loads.load(), 1);
    EXPECT_TRUE(transcriber.residentTiers().empty());

    gate.failWith.reset();
    EXPECT_EQ(call(), "ok");
    EXPECT_EQ(gate.loads.load(), 2);
    EXPECT_EQ(call(), "ok");
    EXPECT_EQ(gate.loads.load(), 2) << "a loaded tier is kept";
}

// Cancelling one caller's wait for a shared load: that caller ends at once
// with the cancellation error; the load goes on, the other callers get the
// model, and it stays loaded for later calls even when everyone left.
TEST(TranscriberTest, ACancelledWaitForASharedLoadEndsAtOnceAndTheLoadGoesOn) {
    // Each case uses its own gate and transcriber, so the load counts do not carry over between
    // cases.
    struct Case {
        const char* name;
        bool cancelStarter;   // the caller that started the load cancels
        bool cancelJoiner;    // the caller that joined it cancels
    };
    const Case cases[] = {
        {"the starter cancels", true, false},
        {"the joiner cancels", false, true},
        {"both cancel", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::GatedLoader gate;
        Transcriber transcriber(gate.loader());
        std::stop_source starterStop, joinerStop;
        auto call = [&](std::stop_token stop) {
            try {
                transcriber.transcribe("/a.wav", models::WhisperModelTier::small, std::nullopt, "", stop);
                return std::string("ok");
            } catch (const Error& error) {
                return error.diagnostic();
            }
        };
        auto starter = std::async(std::launch::async, call, starterStop.get_token());
        ASSERT_TRUE(gate.waitUntilEntered());
        auto joiner = std::async(std::launch::async, call, joinerStop.get_token());
        std::this_thread::sleep_for(std::chrono::milliseconds(200));  // let it reach the wait

        // Measured from the stop requests: each cancelled caller must finish within 500 ms and the
        // whole check within 600 ms, while the gate still holds the load.
        const auto cancelled = std::chrono::steady_clock::now();
        if (c.cancelStarter) starterStop.request_stop();
        if (c.cancelJoiner) joinerStop.request_stop();
        for (auto* result : {&starter, &joiner}) {
            const bool cancels = result == &starter ? c.cancelStarter : c.cancelJoiner;
            if (!cancels) continue;
            ASSERT_EQ(result->wait_for(std::chrono::milliseconds(500)), std::future_status::ready)
                << "a cancelled wait must end within half a second";
            EXPECT_EQ(result->get(), "cancelled");
        }
        EXPECT_LT(std::chrono::steady_clock::now() - cancelled, std::chrono::milliseconds(600));
        EXPECT_EQ(gate.loads.load(), 1);

        // Opening the gate completes the one load. Callers that did not cancel receive the model
        // ("ok"), and a later call with a default stop token, which never stops, reuses it.
        gate.open();
        if (!c.cancelStarter) {
            EXPECT_EQ(starter.get(), "ok");
        }
        if (!c.cancelJoiner) {
            EXPECT_EQ(joiner.get(), "ok");
        }
        // The finished load is kept: a later call does not load again.
        EXPECT_EQ(call({}), "ok");
        EXPECT_EQ(gate.loads.load(), 1);
        EXPECT_EQ(transcriber.residentTiers(), std::vector<models::WhisperModelTier>{models::WhisperModelTier::small});
    }
}

// rendezvous = 2 makes each recognition call wait until both are inside. If the Transcriber ran
// the two one after the other, the first would never finish, so the 20 s bound detects
// serialising. Each call keeps its own speaker label.
TEST(TranscriberTest, TwoTranscriptionsRunTogetherOnOneRecognizer) {
    auto recognizer = std::make_shared<ScriptedRecognizer>();
    recognizer->pieces = {{0.0f, 1.0f, "hello"}};
    recognizer->rendezvous = 2;  // each call waits until both are inside
    Transcriber transcriber(test::loaderOf(recognizer));
    auto a = std::async(std::launch::async, [&] { return transcriber.transcribe("/a.wav", models::WhisperModelTier::small, std::nullopt, "Me"); });
    auto b = std::async(std::launch::async, [&] { return transcriber.transcribe("/b.wav", models::WhisperModelTier::small, std::nullopt, ""); });
    ASSERT_EQ(a.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "the transcriptions ran one after the other";
    EXPECT_EQ(a.get()[0].speaker, "Me");
    EXPECT_EQ(b.get()[0].speaker, "");
    EXPECT_EQ(recognizer->peakConcurrency.load(), 2);
}

// Capacity 2, traced: small loads; medium loads; small is reused and becomes most recent; largeV3
// then evicts medium, leaving {largeV3, small}. Sorting makes the comparison independent of
// residentTiers' order. Preparing every tier afterwards must still leave at most two resident.
TEST(TranscriberTest, LoadingAnotherTierEvictsTheLeastRecentlyUsedIdleOne) {
    std::vector<models::WhisperModelTier> loaded;
    std::mutex lock;
    Transcriber transcriber(
        [&](models::WhisperModelTier tier) {
            std::lock_guard guard(lock);
            loaded.push_back(tier);
            return std::make_shared<ScriptedRecognizer>();
        },
        2);
    transcriber.prepareModel(models::WhisperModelTier::small);
    transcriber.prepareModel(models::WhisperModelTier::medium);
    transcriber.prepareModel(models::WhisperModelTier::small);  // small is now the most recent
    transcriber.prepareModel(models::WhisperModelTier::largeV3);
    auto resident = transcriber.residentTiers();
    std::sort(resident.begin(), resident.end());
    EXPECT_EQ(resident, (std::vector<models::WhisperModelTier>{models::WhisperModelTier::largeV3, models::WhisperModelTier::small}));
    for (models::WhisperModelTier tier : models::allWhisperModelTiers) transcriber.prepareModel(tier);
    EXPECT_LE(transcriber.residentTiers().size(), 2u) << "all four tiers were resident";
}

// Capacity 1, and small's recognizer holds its first call at a gate. While that transcription
// runs, preparing medium must not evict small. Once the gate opens, the held call returns its one
// segment.
TEST(TranscriberTest, ATierInUseIsNotEvicted) {
    auto busy = std::make_shared<ScriptedRecognizer>();
    busy->pieces = {{0.0f, 1.0f, "busy"}};
    busy->holdFirstCall = true;
    Transcriber transcriber(
        [&](models::WhisperModelTier tier) -> std::shared_ptr<const SpeechRecognizer> {
            if (tier == models::WhisperModelTier::small) return busy;
            return std::make_shared<ScriptedRecognizer>();
        },
        1);
    auto running = std::async(std::launch::async, [&] { return transcriber.transcribe("/a.wav", models::WhisperModelTier::small, std::nullopt, ""); });
    ASSERT_TRUE(busy->gates.waitUntilReached(ScriptedRecognizer::firstCallGate));
    transcriber.prepareModel(models::WhisperModelTier::medium);
    auto resident = transcriber.residentTiers();
    EXPECT_NE(std::find(resident.begin(), resident.end(), models::WhisperModelTier::small), resident.end());
    busy->gates.open(ScriptedRecognizer::firstCallGate);
    EXPECT_EQ(running.get().size(), 1u);
}

} // namespace
} // namespace talvoro::engines
