// The decoder's cache and re-entrancy: token-by-token feeding equals one pass
// over the whole sequence, rewinding forgets exactly the dropped tokens, and
// two sessions running at once on one model equal the same sessions run one
// after the other.
#include "TestSupport.h"

#include "whisper/LogMel.h"
#include "whisper/WhisperModel.h"

#include <thread>

namespace talvoro::whisper::test {
namespace {

class DecoderSessionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir_ = new TempFolder();
        makeCheckpoint(dir_->path() / "model", "--dtype f16 --mels 80");
        model_ = WhisperModel::load(dir_->path() / "model");
        // Speech-like audio, and the same audio reversed and louder.
        auto forward = testSignal(8.0);
        auto backward = std::vector<float>(forward.rbegin(), forward.rend());
        for (auto& v : backward)
            v *= 2.0f;
        for (const auto& samples : {forward, backward}) {
            const auto mel = computeLogMel(samples, 80);
            auto& window = windows_.emplace_back(80 * kWindowFrames);
            copyMelWindow(mel, 0, window);
        }
    }
    static void TearDownTestSuite() {
        model_.reset();
        delete dir_;
    }

    static inline TempFolder* dir_ = nullptr;
    static inline std::shared_ptr<const WhisperModel> model_;
    static inline std::vector<std::vector<float>> windows_;
    const std::vector<std::int32_t> tokens_ = {50258, 50259, 50359, 50364, 1012, 307, 257, 1500, 13, 50500, 50257};
};

TEST_F(DecoderSessionTest, CachedFeedingEqualsOnePassOverTheSequence) {
    auto whole = model_->openWindow(windows_[0].data());
    const auto expected = whole->feed(tokens_);
    auto stepwise = model_->openWindow(windows_[0].data());
    std::vector<float> logits;
    for (std::size_t i = 0; i < tokens_.size(); ++i)
        logits = stepwise->feed(std::span(tokens_).subspan(i, 1));
    EXPECT_TRUE(closeRelative(logits, expected, 1e-5));
}

TEST_F(DecoderSessionTest, RewindForgetsExactlyTheDroppedTokens) {
    auto session = model_->openWindow(windows_[0].data());
    const auto afterPrompt = session->feed(std::span(tokens_).first(3));
    const auto full = session->feed(std::span(tokens_).subspan(3));
    // Another continuation, then back to the prompt and the original one.
    session->rewind(3);
    const std::vector<std::int32_t> other = {50400, 999, 888};
    const auto otherLogits = session->feed(other);
    EXPECT_FALSE(closeRelative(otherLogits, full, 1e-3));
    session->rewind(3);
    EXPECT_TRUE(closeRelative(session->feed(std::span(tokens_).subspan(3)), full, 1e-5));
    // Rewinding past the fed count keeps everything; to zero starts over.
    session->rewind(1000);
    session->rewind(0);
    EXPECT_TRUE(closeRelative(session->feed(std::span(tokens_).first(3)), afterPrompt, 1e-5));
}

TEST_F(DecoderSessionTest, WindowsDiffer) {
    auto a = model_->openWindow(windows_[0].data());
    auto b = model_->openWindow(windows_[1].data());
    // The audio reaches the logits (through cross-attention) well above the
    // tolerance of the reference comparisons.
    EXPECT_FALSE(closeRelative(a->feed(tokens_), b->feed(tokens_), 1e-2));
}

TEST_F(DecoderSessionTest, ConcurrentSessionsEqualSequentialOnes) {
    auto run = [&](int which) {
        std::vector<std::vector<float>> out;
        auto session = model_->openWindow(windows_[which].data());
        out.push_back(session->feed(std::span(tokens_).first(3)));
        for (std::size_t i = 3; i < tokens_.size(); ++i)
            out.push_back(session->feed(std::span(tokens_).subspan(i, 1)));
        session->rewind(4);
        out.push_back(session->feed(std::span(tokens_).subspan(6, 2)));
        return out;
    };
    const auto first = run(0);
    const auto second = run(1);
    for (int round = 0; round < 2; ++round) {
        std::vector<std::vector<float>> a, b;
        std::thread ta([&] { a = run(0); });
        std::thread tb([&] { b = run(1); });
        ta.join();
        tb.join();
        EXPECT_EQ(a, first);
        EXPECT_EQ(b, second);
    }
}

TEST_F(DecoderSessionTest, RefusesMoreThanTheDecoderHoldsAndUnknownTokens) {
    auto session = model_->openWindow(windows_[0].data());
    const std::vector<std::int32_t> many(448, 440);
    EXPECT_NO_THROW(session->feed(many));
    const std::vector<std::int32_t> one = {440};
    EXPECT_THROW(session->feed(one), std::length_error);
    session->rewind(447);
    EXPECT_NO_THROW(session->feed(one));
    session->rewind(3);
    const std::vector<std::int32_t> outside = {model_->vocabularySize()};
    EXPECT_THROW(session->feed(outside), std::out_of_range);
    const std::vector<std::int32_t> negative = {-1};
    EXPECT_THROW(session->feed(negative), std::out_of_range);
    EXPECT_THROW(session->feed({}), std::invalid_argument);
}

} // namespace
} // namespace talvoro::whisper::test
