// The front end on its own: the filterbank's closed-form properties, frame
// counts and the dynamic-range clamp.
#include "TestSupport.h"

#include "whisper/LogMel.h"
#include "whisper/MelFilterbank.h"

#include <algorithm>
#include <complex>

namespace talvoro::whisper::test {
namespace {

TEST(MelFilterbank, TrianglesFollowTheSlaneyScaleAndHaveUnitArea) {
    for (int mels : {80, 128}) {
        const auto filters = melFilterbank(mels);
        ASSERT_EQ(filters.size(), static_cast<std::size_t>(mels) * 201);
        const double top = hzToMel(8000.0);
        for (int m = 0; m < mels; ++m) {
            const float* row = filters.data() + static_cast<std::size_t>(m) * 201;
            const double left = melToHz(top * m / (mels + 1));
            const double centre = melToHz(top * (m + 1) / (mels + 1));
            const double right = melToHz(top * (m + 2) / (mels + 1));
            // Zero outside the triangle, peak next to its centre.
            for (int k = 0; k < 201; ++k) {
                if (k * 40.0 <= left || k * 40.0 >= right) {
                    EXPECT_EQ(row[k], 0.0f) << mels << " mels, filter " << m << ", bin " << k;
                }
            }
            const int peak = static_cast<int>(std::max_element(row, row + 201) - row);
            EXPECT_LE(std::abs(peak * 40.0 - centre), 40.0) << "filter " << m;
            // Slaney normalisation: height 2 / width, so the area in Hz is one
            // wherever the triangle spans enough bins to integrate it.
            if (right - left > 400.0) {
                double area = 0.0;
                for (int k = 0; k < 201; ++k)
                    area += row[k] * 40.0;
                EXPECT_NEAR(area, 1.0, 0.02) << "filter " << m;
            }
        }
    }
    // The scale is linear below 1 kHz and logarithmic above.
    EXPECT_NEAR(hzToMel(1000.0), 15.0, 1e-12);
    EXPECT_NEAR(hzToMel(500.0), 7.5, 1e-12);
    EXPECT_NEAR(hzToMel(6400.0), 42.0, 1e-9);
    EXPECT_NEAR(melToHz(hzToMel(3210.0)), 3210.0, 1e-9);
}

struct FrameCase {
    std::size_t samples;
    int contentFrames;
};

class MelFrames : public ::testing::TestWithParam<FrameCase> {};

TEST_P(MelFrames, CountsContentAndPadding) {
    const auto [samples, content] = GetParam();
    const auto mel = computeLogMel(std::vector<float>(samples, 0.0f), 80);
    EXPECT_EQ(mel.contentFrames, content);
    EXPECT_EQ(mel.frames, content + 3000);
    EXPECT_EQ(mel.data.size(), static_cast<std::size_t>(80) * mel.frames);
}

INSTANTIATE_TEST_SUITE_P(Lengths, MelFrames,
                         ::testing::Values(FrameCase{0, 0}, FrameCase{159, 0}, FrameCase{160, 1},
                                           FrameCase{16000, 100}, FrameCase{16001, 100}));

TEST(LogMel, SilenceIsTheFloorEverywhere) {
    const auto mel = computeLogMel(std::vector<float>(8000, 0.0f), 128);
    // log10 of the 1e-10 floor is -10; (-10 + 4) / 4.
    for (float v : mel.data)
        ASSERT_FLOAT_EQ(v, -1.5f);
}

TEST(LogMel, ClampsEightDecadesBelowTheLoudestValueOfTheWholeFile) {
    // A loud tone at the start, quiet noise much later: the quiet part's
    // floor comes from the tone's maximum, not from its own window.
    std::vector<float> samples(16000 * 45, 0.0f);
    for (int i = 0; i < 16000; ++i)
        samples[i] = 0.8f * static_cast<float>(std::sin(2 * std::numbers::pi * 440.0 * i / 16000));
    std::mt19937 rng(3);
    std::normal_distribution<float> noise(0.0f, 1e-4f);
    for (std::size_t i = 16000 * 40; i < samples.size(); ++i)
        samples[i] = noise(rng);
    const auto mel = computeLogMel(samples, 80);
    const float highest = *std::max_element(mel.data.begin(), mel.data.end());
    const float lowest = *std::min_element(mel.data.begin(), mel.data.end());
    EXPECT_FLOAT_EQ(lowest, highest - 2.0f);   // 8 decades / 4
}

// A damaged float file may hold finite samples up to the largest float; in a
// power spectrum of 32-bit floats they overflow. The features stay finite,
// and loud: far above those of a signal within full scale.
TEST(LogMel, SamplesFarPastFullScaleGiveFiniteLoudFeatures) {
    const auto speech = testSignal(3.0);
    const float peak = std::abs(*std::max_element(speech.begin(), speech.end(), [](float a, float b) {
        return std::abs(a) < std::abs(b);
    }));
    for (const float level : {3.4e38f, 3e38f, 1e30f}) {
        SCOPED_TRACE(level);
        std::vector<float> loud(speech.size());
        std::transform(speech.begin(), speech.end(), loud.begin(), [&](float v) { return v / peak * level; });
        const auto mel = computeLogMel(loud, 80);
        ASSERT_TRUE(std::all_of(mel.data.begin(), mel.data.end(), [](float v) { return std::isfinite(v); }));
        EXPECT_GT(*std::max_element(mel.data.begin(), mel.data.end()), 5.0f);
    }
    // Alternating signs at the largest float, the worst case for the sums.
    std::vector<float> extreme(16000);
    for (std::size_t i = 0; i < extreme.size(); ++i) extreme[i] = i % 2 ? 3.4e38f : -3.4e38f;
    const auto mel = computeLogMel(extreme, 128);
    EXPECT_TRUE(std::all_of(mel.data.begin(), mel.data.end(), [](float v) { return std::isfinite(v); }));
}

// A cancelled caller does not wait for the spectrogram of a long file.
TEST(LogMel, AStoppedTokenEndsTheWorkAtOnce) {
    std::stop_source stopped;
    stopped.request_stop();
    const std::vector<float> hour(static_cast<std::size_t>(600) * kSampleRate, 0.25f); // ten minutes
    const auto cancelled = computeLogMel(hour, 80, stopped.get_token());
    // Nothing was analysed: no frame holds even the silence floor's value.
    EXPECT_TRUE(std::all_of(cancelled.data.begin(), cancelled.data.end(), [](float v) { return v == 0.0f; }));
    const auto whole = computeLogMel(std::span(hour).first(kSampleRate * 2), 80, std::stop_source().get_token());
    EXPECT_FALSE(std::all_of(whole.data.begin(), whole.data.end(), [](float v) { return v == 0.0f; }));
}

TEST(LogMel, WindowsAreSlicesOfTheWholeSpectrogram) {
    const auto samples = testSignal(12.0);
    const auto mel = computeLogMel(samples, 80);
    std::vector<float> window(80 * kWindowFrames);
    copyMelWindow(mel, 700, window);
    for (int m : {0, 40, 79})
        for (int t : {0, 1234, 2999})
            EXPECT_EQ(window[static_cast<std::size_t>(m) * kWindowFrames + t],
                      mel.data[static_cast<std::size_t>(m) * mel.frames + 700 + t]);
    EXPECT_NO_THROW(copyMelWindow(mel, mel.contentFrames, window));
    EXPECT_THROW(copyMelWindow(mel, mel.contentFrames + 1, window), std::out_of_range);
    EXPECT_THROW(copyMelWindow(mel, -1, window), std::out_of_range);
}


TEST(LogMel, DecodingWindowZeroFillsPastTheEndOfTheAudio) {
    const auto samples = testSignal(12.0);
    const auto mel = computeLogMel(samples, 80);
    std::vector<float> window(80 * kWindowFrames, -7.0f);
    copyDecodingWindow(mel, 700, window);
    const int audioFrames = mel.contentFrames - 700;
    ASSERT_GT(audioFrames, 0);
    ASSERT_LT(audioFrames, kWindowFrames);
    for (int m : {0, 40, 79}) {
        const float* row = window.data() + static_cast<std::size_t>(m) * kWindowFrames;
        EXPECT_EQ(row[audioFrames - 1], mel.data[static_cast<std::size_t>(m) * mel.frames + 700 + audioFrames - 1]);
        EXPECT_EQ(row[audioFrames], 0.0f);
        EXPECT_EQ(row[kWindowFrames - 1], 0.0f);
    }
}

} // namespace
} // namespace talvoro::whisper::test
