// The streamed front end against the whole-file one: every decoding window
// must be the same to the bit, whatever the length of the file, the size of
// the blocks the stream delivers and the order the windows are asked for.
#include "TestSupport.h"

#include "whisper/StreamedLogMel.h"

#include <atomic>
#include <thread>

namespace talvoro::whisper::test {
namespace {

// Delivers at most `block` samples per read, as a decoder of a compressed
// file does with its packets.
class TrickleStream final : public media::SampleStream {
public:
    TrickleStream(std::span<const float> samples, std::size_t block) : samples_(samples), block_(block) {}
    std::size_t read(std::span<float> out) override {
        const std::size_t count = std::min({out.size(), block_, samples_.size() - next_});
        std::copy_n(samples_.data() + next_, count, out.data());
        next_ += count;
        return count;
    }

private:
    std::span<const float> samples_;
    std::size_t block_;
    std::size_t next_ = 0;
};

media::OpenSampleStream trickle(const std::vector<float>& samples, std::size_t block) {
    return [&samples, block] { return std::make_unique<TrickleStream>(samples, block); };
}

// A loud burst early and quiet speech-like signal later, so the clamp of a
// late window depends on a maximum far outside it.
std::vector<float> loudStartThenSignal(double seconds) {
    auto samples = testSignal(seconds, 11);
    for (std::size_t i = 0; i < std::min<std::size_t>(samples.size(), 4000); ++i)
        samples[i] = (i % 2 ? 0.9f : -0.9f);
    for (std::size_t i = 4000; i < samples.size(); ++i) samples[i] *= 1e-3f;
    return samples;
}

std::vector<float> wholeFileWindow(const MelSpectrogram& mel, int firstFrame) {
    std::vector<float> window(static_cast<std::size_t>(mel.melBins) * kWindowFrames);
    copyDecodingWindow(mel, firstFrame, window);
    return window;
}

struct StreamCase {
    const char* name;
    std::vector<float> (*samples)();
    std::size_t block;
    int melBins;
};

void PrintTo(const StreamCase& c, std::ostream* out) { *out << c.name; }

class StreamedWindows : public ::testing::TestWithParam<StreamCase> {};

TEST_P(StreamedWindows, EqualTheWholeFileSpectrogramExactly) {
    const auto& param = GetParam();
    const std::vector<float> samples = param.samples();
    const MelSpectrogram whole = computeLogMel(samples, param.melBins);
    StreamedLogMel streamed(trickle(samples, param.block), param.melBins);

    ASSERT_EQ(streamed.contentFrames(), whole.contentFrames);
    EXPECT_EQ(streamed.sampleCount(), static_cast<long long>(samples.size()));
    // Seeks as the decoding loop makes them (forward, by odd amounts, up to
    // the very end), then one back to the start.
    std::vector<int> seeks = {0, 1, 2, 1234, 2999, 3000, 4321};
    for (int back : {3000, 1000, 1}) seeks.push_back(whole.contentFrames - back);
    seeks.push_back(whole.contentFrames);
    seeks.push_back(0);
    std::vector<float> window(static_cast<std::size_t>(param.melBins) * kWindowFrames, 5.0f);
    int previous = -1;
    for (int seek : seeks) {
        if (seek < 0 || seek > whole.contentFrames || (seek < previous && seek != 0)) continue;
        previous = seek;
        streamed.decodingWindow(seek, window);
        ASSERT_TRUE(window == wholeFileWindow(whole, seek)) << param.name << ": window at frame " << seek;
    }
}

std::vector<float> empty() { return {}; }
std::vector<float> shorterThanOneFrame() { return testSignal(150.0 / 16000); }
std::vector<float> underOneFft() { return testSignal(250.0 / 16000); }
std::vector<float> oddLength() { return testSignal(16001.0 / 16000); }
std::vector<float> seventyFiveSeconds() { return testSignal(75.3); }
std::vector<float> loudStart() { return loudStartThenSignal(70.0); }

INSTANTIATE_TEST_SUITE_P(
    Files, StreamedWindows,
    ::testing::Values(StreamCase{"empty", empty, 65536, 80}, StreamCase{"150 samples", shorterThanOneFrame, 7, 80},
                      StreamCase{"250 samples", underOneFft, 1, 128}, StreamCase{"16001 samples", oddLength, 999, 80},
                      StreamCase{"75 s in big blocks", seventyFiveSeconds, 65536, 80},
                      StreamCase{"75 s in small blocks", seventyFiveSeconds, 333, 128},
                      StreamCase{"loud start", loudStart, 4096, 80}),
    [](const auto& info) {
        std::string name = info.param.name;
        std::replace_if(name.begin(), name.end(), [](char c) { return !std::isalnum(static_cast<unsigned char>(c)); }, '_');
        return name;
    });

TEST(StreamedLogMel, AStreamThatComesBackShorterIsAnError) {
    const auto samples = testSignal(40.0);
    int openings = 0;
    StreamedLogMel streamed(
        [&] {
            // The second reading stops 5 s early, as a file cut while it
            // was being transcribed.
            const std::size_t kept = ++openings == 1 ? samples.size() : samples.size() - 80000;
            return std::make_unique<media::SpanSampleStream>(std::span(samples).first(kept));
        },
        80);
    std::vector<float> window(80 * kWindowFrames);
    EXPECT_NO_THROW(streamed.decodingWindow(0, window));
    EXPECT_THROW(streamed.decodingWindow(3000, window), std::runtime_error);
}

// An endless stream (a FIFO nobody closes) still ends when the caller stops.
TEST(StreamedLogMel, AStopEndsTheFirstPassOfAnEndlessStream) {
    class Endless final : public media::SampleStream {
    public:
        std::size_t read(std::span<float> out) override {
            std::fill(out.begin(), out.end(), 0.1f);
            return out.size();
        }
    };
    std::stop_source stop;
    std::thread stopper([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stop.request_stop();
    });
    StreamedLogMel streamed([] { return std::make_unique<Endless>(); }, 80, stop.get_token());
    stopper.join();
    EXPECT_TRUE(stop.stop_requested());
}

} // namespace
} // namespace talvoro::whisper::test
