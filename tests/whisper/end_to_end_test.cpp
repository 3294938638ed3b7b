// The whole recognizer on a real checkpoint layout: random weights, the
// synthetic tokenizer, speech from espeak-ng read through the media layer.
// Random weights say nothing of accuracy; what must hold is that every stage
// fits together, nothing fails, and results repeat exactly, also when two
// calls share one loaded model.
#include "whisper/RecognizerErrors.h"
#include "compute/ThreadPool.h"
#include "whisper/WhisperRecognizer.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <thread>

namespace talvoro::whisper {
namespace {

namespace fs = std::filesystem;

void run(const std::string& command) {
    if (std::system((command + " 1>&2").c_str()) != 0) throw std::runtime_error("failed: " + command);
}

struct ModelCase {
    const char* name;
    const char* checkpointOptions;
    int vocabularySize;
};

void PrintTo(const ModelCase& c, std::ostream* out) { *out << c.name; }

class EndToEnd : public ::testing::TestWithParam<ModelCase> {
protected:
    static void SetUpTestSuite() {
        root_.emplace("talvoro-whisper-e2e");
        speech_ = root_->path() / "speech.wav";
        run("espeak-ng -w '" + speech_.string() + "' 'Hello world. This is a short test of the recognizer.'");
    }
    static void TearDownTestSuite() { root_.reset(); }

    fs::path modelFolder() {
        const ModelCase& c = GetParam();
        fs::path folder = root_->path() / c.name;
        if (!fs::exists(folder / "config.json")) {
            test::makeCheckpoint(folder, c.checkpointOptions);
            test::makeTokenizer(folder, c.vocabularySize);
        }
        return folder;
    }

    static inline std::optional<test::TempFolder> root_;
    // A tiny model gains nothing from many threads; CI has two cores.
    static inline const auto threads_ = std::make_shared<const compute::ThreadPool>(2);
    static inline fs::path speech_;
};

TEST_P(EndToEnd, TranscribesDeterministicallyAlsoConcurrently) {
    auto recognizer = WhisperRecognizer::load(modelFolder(), threads_);
    DecodingOptions options;  // language detected
    const auto first = recognizer->transcribeFile(speech_, options, {});
    for (const RecognizedSegment& segment : first) {
        EXPECT_GE(segment.start, 0.0f);
        EXPECT_LE(segment.start, segment.end);
        EXPECT_LE(segment.end, 30.0f);  // the file is shorter than one window
    }
    EXPECT_EQ(recognizer->transcribeFile(speech_, options, {}), first);

    std::vector<RecognizedSegment> a, b;
    std::thread one([&] { a = recognizer->transcribeFile(speech_, options, {}); });
    std::thread two([&] { b = recognizer->transcribeFile(speech_, options, {}); });
    one.join();
    two.join();
    EXPECT_EQ(a, first);
    EXPECT_EQ(b, first);

    EXPECT_TRUE(recognizer->isLanguageSupported("de"));
    EXPECT_EQ(recognizer->isLanguageSupported("yue"), GetParam().vocabularySize == 51866);
    EXPECT_NO_THROW(recognizer->transcribeFile(speech_, {.language = "de"}, {}));
    EXPECT_THROW(recognizer->transcribeFile(speech_, {.language = "xx"}, {}), UnsupportedLanguageError);
    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(recognizer->transcribeFile(speech_, {}, stop.get_token()), talvoro::Cancelled);
    // Silence of 40 s: two windows, whatever the random model makes of them.
    std::vector<float> silence(40 * 16000, 0.0f);
    EXPECT_NO_THROW(recognizer->transcribe(silence, {.language = "en"}, {}));
    // No audio at all: no window, no segment.
    EXPECT_TRUE(recognizer->transcribe({}, {}, {}).empty());
}

INSTANTIATE_TEST_SUITE_P(
    Checkpoints, EndToEnd,
    ::testing::Values(ModelCase{"f32_vocab51865_mel80", "--dtype f32 --vocab 51865 --mels 80", 51865},
                      ModelCase{"f16_vocab51866_mel128", "--dtype f16 --vocab 51866 --mels 128", 51866}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(WhisperRecognizerLoad, FolderWithoutTokenizerFails) {
    const test::TempFolder empty;
    EXPECT_THROW(WhisperRecognizer::load(empty.path()), TokenizerError);
}

} // namespace
} // namespace talvoro::whisper
