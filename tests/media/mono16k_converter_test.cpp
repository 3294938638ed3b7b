#include "media/Mono16kConverter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

namespace talvoro::media {
namespace {

TEST(Mono16kConverter, OutputLengthIsExactBeyond32BitFrameCounts) {
    struct Case {
        std::int64_t frames;
        int rate;
        std::int64_t expected;
    };
    for (const auto& c : {Case{480000, 48000, 160000}, Case{1, 48000, 0}, Case{2, 48000, 1}, Case{0, 44100, 0},
                          Case{44101, 44100, 16000}, Case{22051, 22050, 16001},
                          // Twelve days at 48 kHz: more than 2^32 input and 2^34 products.
                          Case{48000LL * 86400 * 12 + 3, 48000, 16000LL * 86400 * 12 + 1}}) {
        SCOPED_TRACE(c.frames);
        EXPECT_EQ(Mono16kConverter::outputFrames(c.frames, c.rate), c.expected);
    }
}

// Everything the converter gives now, in pulls of `step` frames; each pull
// must stay within what it asked for.
void pullAll(Mono16kConverter& converter, std::vector<float>& out, std::size_t step = 1000) {
    std::vector<float> piece(step);
    while (const std::size_t got = converter.pull(piece.data(), step)) {
        ASSERT_LE(got, step);
        out.insert(out.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(got));
    }
}

// Pushes a 1 kHz tone in uneven blocks and checks the result's length and level.
void checkTone(AudioFormat format, std::initializer_list<float> channelGains, float expectedPeak) {
    Mono16kConverter converter(format);
    const std::int64_t frames = format.sampleRate * 2 + 17;
    std::vector<float> input;
    for (std::int64_t f = 0; f < frames; ++f) {
        const auto value = static_cast<float>(std::sin(2 * std::numbers::pi * 1000.0 * f / format.sampleRate));
        for (float gain : channelGains) input.push_back(value * gain);
    }
    std::vector<float> out;
    std::size_t at = 0;
    for (std::size_t block = 1; at < static_cast<std::size_t>(frames); block = block * 3 + 1) {
        const std::size_t n = std::min(block, static_cast<std::size_t>(frames) - at);
        converter.push(input.data() + at * channelGains.size(), n);
        pullAll(converter, out);
        at += n;
    }
    converter.finish();
    pullAll(converter, out);
    EXPECT_EQ(static_cast<std::int64_t>(out.size()), Mono16kConverter::outputFrames(frames, format.sampleRate));
    float loudest = 0;
    for (std::size_t i = 200; i + 200 < out.size(); ++i) loudest = std::max(loudest, std::fabs(out[i]));
    EXPECT_NEAR(loudest, expectedPeak, 0.01f);
}

TEST(Mono16kConverter, AveragesChannelsAndKeepsExactLength) {
    {
        SCOPED_TRACE("48 kHz, left only");
        checkTone({48000, 2}, {1.0f, 0.0f}, 0.5f);
    }
    {
        SCOPED_TRACE("44.1 kHz, three channels");
        checkTone({44100, 3}, {0.9f, 0.3f, 0.0f}, 0.4f);
    }
    {
        SCOPED_TRACE("16 kHz stereo: no resampling");
        checkTone({16000, 2}, {0.6f, 0.2f}, 0.4f);
    }
    {
        SCOPED_TRACE("8 kHz mono: upsampling");
        checkTone({8000, 1}, {0.7f}, 0.7f);
    }
}

// Finite samples far past full scale (a damaged float file) stay finite and
// loud whatever the rate and channels: summed or resampled unbounded, they
// overflow to infinity and NaN.
TEST(Mono16kConverter, SamplesFarPastFullScaleStayFiniteAndLoud) {
    for (const AudioFormat format : {AudioFormat{48000, 2}, AudioFormat{44100, 1}, AudioFormat{16000, 2},
                                     AudioFormat{16000, 1}}) {
        for (const float level : {3e38f, -3e38f, 1e30f}) {
            SCOPED_TRACE(testing::Message() << format.sampleRate << " Hz, " << format.channels << " channels, "
                                            << level);
            Mono16kConverter converter(format);
            // A square wave: the resampler's filter overshoots its edges.
            std::vector<float> input;
            for (int f = 0; f < format.sampleRate; ++f)
                for (int c = 0; c < format.channels; ++c)
                    input.push_back(f % 7 < 3 ? level : -level);
            converter.push(input.data(), static_cast<std::size_t>(format.sampleRate));
            converter.finish();
            std::vector<float> out;
            pullAll(converter, out);
            ASSERT_EQ(out.size(), 16000u);
            EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](float v) { return std::isfinite(v); }));
            float loudest = 0;
            for (float v : out) loudest = std::max(loudest, std::fabs(v));
            EXPECT_GT(loudest, 1e9f);
        }
    }
}

// A header may claim any rate: at 1 Hz one input frame makes 16000 output
// frames, yet no pull hands out more than it was asked for (nor more than
// kMaxPullFrames), and the length still follows the input alone. The
// resampler really converts: the output is not just padding.
TEST(Mono16kConverter, PullsStayBoundedAtASixteenThousandToOneRatio) {
    struct Case {
        const char* name;
        int rate;
        std::size_t step;
    };
    for (const auto& c : {Case{"1 Hz in 4096-frame pulls", 1, 4096},
                          Case{"1 Hz, asking for more than the bound", 1, 1u << 24},
                          Case{"7 Hz in 1000-frame pulls", 7, 1000}}) {
        SCOPED_TRACE(c.name);
        Mono16kConverter converter({c.rate, 2});
        std::vector<float> input;
        const std::size_t frames = 150;
        for (std::size_t f = 0; f < frames; ++f) {
            input.push_back(f % 2 ? 0.5f : -0.5f);
            input.push_back(0.25f);
        }
        std::vector<float> piece(std::min<std::size_t>(c.step, Mono16kConverter::kMaxPullFrames * 2));
        std::size_t largest = 0;
        std::int64_t total = 0;
        double energy = 0.0;
        auto drain = [&] {
            while (const std::size_t got = converter.pull(piece.data(), c.step)) {
                largest = std::max(largest, got);
                total += static_cast<std::int64_t>(got);
                for (std::size_t i = 0; i < got; ++i) energy += double(piece[i]) * piece[i];
            }
        };
        // All of it in one push, as a reader's block of native frames.
        converter.push(input.data(), frames);
        drain();
        converter.finish();
        drain();
        EXPECT_LE(largest, std::min(c.step, Mono16kConverter::kMaxPullFrames));
        EXPECT_EQ(total, Mono16kConverter::outputFrames(static_cast<std::int64_t>(frames), c.rate));
        EXPECT_GT(energy / static_cast<double>(total), 0.001);
    }
}

// How much is pulled at a time changes nothing in the samples.
TEST(Mono16kConverter, SamplesDoNotDependOnThePullSize) {
    for (const AudioFormat format : {AudioFormat{48000, 2}, AudioFormat{8000, 1}, AudioFormat{16000, 1}}) {
        SCOPED_TRACE(format.sampleRate);
        std::vector<float> input;
        for (int f = 0; f < format.sampleRate * format.channels; ++f)
            input.push_back(static_cast<float>(std::sin(0.01 * f) * 0.3 + std::sin(0.37 * f) * 0.2));
        auto convert = [&](std::size_t step) {
            Mono16kConverter converter(format);
            std::vector<float> out;
            const std::size_t frames = input.size() / static_cast<std::size_t>(format.channels);
            for (std::size_t at = 0; at < frames; at += 5000) {
                converter.push(input.data() + at * format.channels, std::min<std::size_t>(5000, frames - at));
                pullAll(converter, out, step);
            }
            converter.finish();
            pullAll(converter, out, step);
            return out;
        };
        const std::vector<float> whole = convert(Mono16kConverter::kMaxPullFrames);
        EXPECT_EQ(static_cast<std::int64_t>(whole.size()), Mono16kConverter::outputFrames(format.sampleRate, format.sampleRate));
        EXPECT_EQ(convert(1), whole);
        EXPECT_EQ(convert(777), whole);
    }
}

TEST(Mono16kConverter, RefusesAFormatWithoutRateOrChannels) {
    EXPECT_THROW(Mono16kConverter({0, 2}), ResamplerError);
    EXPECT_THROW(Mono16kConverter({48000, 0}), ResamplerError);
}

} // namespace
} // namespace talvoro::media
