#include "ScriptedModel.h"

#include "whisper/RecognizerErrors.h"
#include "whisper/WindowPass.h"

#include <gtest/gtest.h>

namespace talvoro::whisper {
namespace {

using test::Ids;
using test::Step;

// A session positioned after the prompt, replaying one pass of a script.
struct Pass {
    test::ScriptedModel model;
    std::unique_ptr<WindowSession> session;
    std::vector<float> promptLogits;

    explicit Pass(std::vector<Step> steps) {
        model.windows[0].passes = {std::move(steps)};
        std::vector<float> mel(2 * 3000, 0.0f);
        session = model.openWindow(mel.data());
        const std::int32_t start[] = {Ids::sot};
        session->feed(start);
        const std::int32_t rest[] = {Ids::en, Ids::transcribe};
        promptLogits = session->feed(rest);
    }
    WindowPass run(float temperature = 0.0f, std::stop_token stop = {}) {
        SamplingRng rng(1);
        return decodeWindowPass(*session, promptLogits, test::smallTokenizer(), temperature, DecodingOptions{},
                                rng, stop);
    }
};

std::vector<std::int32_t> rivalTimestamps(int first, int count) {
    std::vector<std::int32_t> ids;
    for (int i = 0; i < count; ++i) ids.push_back(Ids::ts(first + i));
    return ids;
}

TEST(WindowPass, LogProbabilitiesOfTheFilteredLogits) {
    Pass pass({{Ids::ts(0), -0.3f, rivalTimestamps(1, 20)},
               {Ids::hello, -1.0f},
               {Ids::world, -2.0f},
               {Ids::ts(50), 0.0f},
               {Ids::eot, -0.5f, rivalTimestamps(60, 20)}});
    WindowPass result = pass.run();
    EXPECT_EQ(result.tokens, (std::vector<std::int32_t>{Ids::ts(0), Ids::hello, Ids::world, Ids::ts(50)}));
    EXPECT_TRUE(result.endedWithEndOfText);
    EXPECT_NEAR(result.firstTokenLogProb, -0.3, 1e-4);
    EXPECT_NEAR(result.sumLogProb, -3.8, 1e-4);
    // The end-of-text counts in the sum and once in the divisor.
    EXPECT_NEAR(result.avgLogProb, -3.8 / 5, 1e-4);
    EXPECT_EQ(result.text, " hello world");
    EXPECT_FLOAT_EQ(result.compressionRatio, 12.0f / 20.0f);
    // The prompt was fed in one call, then every chosen token but end-of-text.
    const auto feeds = pass.model.logs().front().feeds;
    ASSERT_EQ(feeds.size(), 6u);
    EXPECT_EQ(feeds[1], (std::vector<std::int32_t>{Ids::en, Ids::transcribe}));
    EXPECT_EQ(feeds[5], (std::vector<std::int32_t>{Ids::ts(50)}));
}

TEST(WindowPass, StopsAfter224Tokens) {
    std::vector<Step> steps = {{Ids::ts(0)}};
    for (int i = 0; i < 300; ++i) steps.push_back({std::int32_t('a' + i % 26), -0.01f});
    Pass pass(steps);
    WindowPass result = pass.run();
    EXPECT_EQ(result.tokens.size(), 224u);
    EXPECT_FALSE(result.endedWithEndOfText);
    EXPECT_NEAR(result.sumLogProb, -0.01 * 223, 1e-3);
    EXPECT_NEAR(result.avgLogProb, -0.01 * 223 / 225, 1e-5);
    // The 224th token is never fed: its logits would not be used.
    EXPECT_EQ(pass.model.logs().front().feeds.size(), 2u + 223u);
}

TEST(WindowPass, RulesOverrideTheModel) {
    // The model wants text first and end-of-text at once; the rules force an
    // opening timestamp, and after it the scripted text follows.
    Pass pass({{Ids::hello}, {Ids::hello}, {Ids::eot}});
    WindowPass result = pass.run();
    ASSERT_FALSE(result.tokens.empty());
    EXPECT_TRUE(Ids::ts(0) <= result.tokens[0] && result.tokens[0] <= Ids::ts(50));
    EXPECT_EQ(result.tokens, (std::vector<std::int32_t>{result.tokens[0], Ids::hello}));
}

TEST(WindowPass, StopRequestEndsThePass) {
    Pass pass(test::textSteps({Ids::ts(0), Ids::hello, Ids::world}));
    std::stop_source source;
    source.request_stop();
    EXPECT_THROW(pass.run(0.0f, source.get_token()), talvoro::Cancelled);
}

} // namespace
} // namespace talvoro::whisper
