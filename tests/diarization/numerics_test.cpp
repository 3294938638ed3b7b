// The speaker network against an independent PyTorch reference
// (speaker_reference.py, torchaudio's Kaldi filterbank) on the same random
// weights at the real shapes: the filterbank of a whole signal, and the
// embeddings of windows of several lengths, read from a training checkpoint
// that wraps the state dict among foreign objects, from a bare state dict
// under another prefix, and from safetensors. And the front ends' numbers for
// samples far past full scale.
#include "diarization/CepstralTables.h"
#include "diarization/FeatureExtractor.h"
#include "diarization/KaldiFbank.h"
#include "diarization/SpeakerEmbeddingModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace talvoro::diarization {
namespace {

namespace fs = std::filesystem;

std::vector<float> readFloats(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    const auto size = fs::file_size(file);
    std::vector<float> out(size / 4);
    in.read(reinterpret_cast<char*>(out.data()), std::streamsize(out.size() * 4));
    return out;
}

double relativeError(std::span<const float> got, std::span<const float> expected) {
    double diff = 0.0, norm = 0.0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        diff += (double(got[i]) - expected[i]) * (double(got[i]) - expected[i]);
        norm += double(expected[i]) * expected[i];
    }
    return std::sqrt(diff / std::max(norm, 1e-30));
}

class Reference : public testing::Test {
protected:
    // The reference is made once per build folder (it takes PyTorch a while)
    // into a private folder, then renamed into place, so tests running at the
    // same time never read a half-written one.
    static void SetUpTestSuite() {
        dir_ = new fs::path(SPEAKER_REFERENCE_DIR);
        if (fs::exists(*dir_ / "complete")) return;
        const fs::path work = dir_->string() + ".work-" + std::to_string(::getpid());
        fs::create_directories(work);
        const std::string command = std::string("/usr/bin/python3 ") + SPEAKER_REFERENCE_SCRIPT + " " + work.string();
        const int rc = std::system(command.c_str());
        ASSERT_EQ(rc, 0) << "the PyTorch reference failed: " << command;
        std::ofstream(work / "complete") << "done\n";
        std::error_code ec;
        fs::rename(work, *dir_, ec);   // another run may have got there first
        if (ec) fs::remove_all(work);
    }
    static void TearDownTestSuite() { delete dir_; }
    void SetUp() override { ASSERT_TRUE(fs::exists(*dir_ / "complete")) << "no reference"; }

    void expectEmbeddingsMatch(const fs::path& checkpoint) {
        const auto model = SpeakerEmbeddingModel::load(checkpoint);
        const std::vector<float> audio = readFloats(*dir_ / "audio.f32");
        const std::vector<float> expected = readFloats(*dir_ / "embeddings.f32");
        std::ifstream list(*dir_ / "windows.txt");
        std::vector<SpeakerEmbeddingModel::Window> windows;
        std::size_t start, length;
        while (list >> start >> length) windows.push_back({start, length});
        ASSERT_EQ(expected.size(), windows.size() * 256);
        const auto got = model->embedWindows(audio, windows);
        for (std::size_t i = 0; i < windows.size(); ++i) {
            const std::span<const float> want(expected.data() + i * 256, 256);
            EXPECT_LT(relativeError(got[i], want), 1e-4) << "window " << windows[i].start << "+" << windows[i].length;
        }
        // One window alone, on the calling thread, is the same embedding.
        const auto single = model->embedSamples(std::span<const float>(audio).subspan(windows[0].start, windows[0].length));
        EXPECT_LT(relativeError(single, std::span<const float>(expected.data(), 256)), 1e-4);
    }

    static inline fs::path* dir_ = nullptr;
};

TEST_F(Reference, FilterbankMatchesTorchaudio) {
    const std::vector<float> audio = readFloats(*dir_ / "audio.f32");
    const std::vector<float> expected = readFloats(*dir_ / "fbank.f32");
    const int frames = KaldiFbank::frames(audio.size());
    ASSERT_EQ(expected.size(), std::size_t(frames) * 80);
    EXPECT_EQ(KaldiFbank::frames(24000), 148);
    std::vector<float> got(expected.size());
    KaldiFbank::shared().compute(audio, got.data());
    double worst = 0.0;
    for (std::size_t i = 0; i < got.size(); ++i)
        worst = std::max(worst, std::abs(double(got[i]) - expected[i]) / std::max(1.0, std::abs(double(expected[i]))));
    EXPECT_LT(worst, 1e-4);
}

TEST_F(Reference, EmbeddingsFromATrainingCheckpoint) { expectEmbeddingsMatch(*dir_ / "checkpoint.bin"); }

TEST_F(Reference, EmbeddingsFromABareStateDictUnderAnotherPrefix) { expectEmbeddingsMatch(*dir_ / "plain.bin"); }

TEST_F(Reference, EmbeddingsFromSafetensors) { expectEmbeddingsMatch(*dir_ / "weights.safetensors"); }

// A damaged float file may hold finite samples up to the largest float; in
// power spectra of 32-bit floats they overflow. The network's filterbank and
// the cepstral features of speech detection stay finite for them, so the
// speaker network and the change detector see loud sound, never NaN.
TEST(FarPastFullScale, FilterbankAndCepstraStayFinite) {
    const auto finite = [](std::span<const float> values) {
        return std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v); });
    };
    for (const float level : {3.4e38f, 3e38f, 1e30f}) {
        // Alternating signs put everything in the top bin; a square wave
        // spreads it over many.
        for (const int period : {2, 7}) {
            SCOPED_TRACE(testing::Message() << level << ", period " << period);
            std::vector<float> samples(16000);
            for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = int(i) % period < period / 2 ? level : -level;

            const int frames = KaldiFbank::frames(samples.size());
            std::vector<float> fbank(std::size_t(frames) * KaldiFbank::kBands);
            KaldiFbank::shared().compute(samples, fbank.data());
            KaldiFbank::removeMean(fbank.data(), frames);
            EXPECT_TRUE(finite(fbank));

            int measured = 0;
            bool allFinite = true;
            FeatureExtractor extractor(*CepstralTables::shared(), [&](const FrameMeasurement& frame) {
                ++measured;
                allFinite = allFinite && std::isfinite(frame.energyDb) && finite(frame.cepstrum);
            });
            extractor.push(samples);
            extractor.finish();
            EXPECT_EQ(measured, 100);
            EXPECT_TRUE(allFinite);
        }
    }
}

} // namespace
} // namespace talvoro::diarization
