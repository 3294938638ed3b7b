#include "media/Mono16kConverter.h"

#include <gtest/gtest.h>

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
        converter.push(input.data() + at * channelGains.size(), n, out);
        at += n;
    }
    converter.finish(out);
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

TEST(Mono16kConverter, RefusesAFormatWithoutRateOrChannels) {
    EXPECT_THROW(Mono16kConverter({0, 2}), ResamplerError);
    EXPECT_THROW(Mono16kConverter({48000, 0}), ResamplerError);
}

} // namespace
} // namespace talvoro::media
