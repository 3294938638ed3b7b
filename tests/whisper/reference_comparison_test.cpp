// The engine against the independent PyTorch reference (float64) on random
// checkpoints: front end, filterbank, encoder output and the decoder's logits
// after every fed token (the reference recomputes the whole sequence each
// time, so this also checks the key/value cache).
#include "TestSupport.h"

#include "whisper/LogMel.h"
#include "whisper/MelFilterbank.h"
#include "whisper/WhisperModel.h"

#include <sstream>

namespace talvoro::whisper::test {
namespace {

struct Case {
    const char* name;
    const char* generatorOptions;
    int windowStart;   // mel frame of the encoded window
};

std::ostream& operator<<(std::ostream& os, const Case& c) { return os << c.name; }

class ReferenceComparison : public ::testing::TestWithParam<Case> {};

TEST_P(ReferenceComparison, MatchesPyTorchReference) {
    const Case& c = GetParam();
    TempFolder dir;
    const auto checkpoint = dir.path() / "model";
    makeCheckpoint(checkpoint, c.generatorOptions);
    const auto samples = testSignal(37.0);
    writeFloats(dir.path() / "samples.f32", samples);
    // start-of-transcript, a language, transcribe, then text and a timestamp;
    // ids near the top of the vocabulary hit the last embedding rows.
    const std::vector<std::int32_t> tokens = {50258, 50259, 50360, 440, 7, 51864, 13, 50257};
    std::ostringstream list;
    for (std::size_t i = 0; i < tokens.size(); ++i)
        list << (i ? "," : "") << tokens[i];
    runPython("reference.py", "'" + checkpoint.string() + "' '" + (dir.path() / "samples.f32").string() + "' '" +
                                  (dir.path() / "ref").string() + "' --tokens " + list.str() + " --window-start " +
                                  std::to_string(c.windowStart));

    auto model = WhisperModel::load(checkpoint);
    const int mels = model->melBins();
    const int d = model->config().dModel;
    const int vocab = model->vocabularySize();

    EXPECT_TRUE(closeRelative(melFilterbank(mels), readFloats(dir.path() / "ref" / "filters.f32"), 1e-6));

    const MelSpectrogram mel = computeLogMel(samples, mels);
    ASSERT_EQ(mel.frames, static_cast<int>(samples.size() / 160) + 3000);
    EXPECT_EQ(mel.contentFrames, static_cast<int>(samples.size() / 160));
    EXPECT_TRUE(closeRelative(mel.data, readFloats(dir.path() / "ref" / "mel.f32"), 1e-4));

    std::vector<float> window(static_cast<std::size_t>(mels) * kWindowFrames);
    copyMelWindow(mel, c.windowStart, window);
    const auto encoded = model->encode(window.data());
    ASSERT_EQ(encoded.size(), static_cast<std::size_t>(1500) * d);
    EXPECT_TRUE(closeRelative(encoded, readFloats(dir.path() / "ref" / "encoder.f32"), 1e-4));

    // The prompt in one pass, then one token at a time.
    const auto expected = readFloats(dir.path() / "ref" / "logits.f32");
    ASSERT_EQ(expected.size(), tokens.size() * vocab);
    auto rowOf = [&](std::size_t t) {
        return std::vector<float>(expected.begin() + t * vocab, expected.begin() + (t + 1) * vocab);
    };
    auto session = model->openWindow(window.data());
    auto logits = session->feed(std::span(tokens).first(3));
    EXPECT_TRUE(closeRelative(logits, rowOf(2), 1e-4)) << "after the prompt";
    for (std::size_t t = 3; t < tokens.size(); ++t) {
        logits = session->feed(std::span(tokens).subspan(t, 1));
        EXPECT_TRUE(closeRelative(logits, rowOf(t), 1e-4)) << "after token " << t;
    }
    // A re-decode from the prompt sees none of the dropped tokens.
    session->rewind(3);
    logits = session->feed(std::span(tokens).subspan(3, 1));
    EXPECT_TRUE(closeRelative(logits, rowOf(3), 1e-4)) << "after rewinding to the prompt";
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, ReferenceComparison,
    ::testing::Values(Case{"F32_80mels", "--dtype f32 --mels 80 --vocab 51865", 0},
                      Case{"F16_128mels_v3", "--dtype f16 --mels 128 --vocab 51866 --seed 2", 600},
                      Case{"F16_projOut_sixHeads", "--dtype f16 --d-model 96 --heads 6 --ffn 200 --proj-out --seed 3",
                           3000}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace talvoro::whisper::test
