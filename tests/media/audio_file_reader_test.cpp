/*
 * Exercises AudioFileReader, durationSeconds and readMono16k on fixtures that Fixtures.cpp builds
 * on first use. Each test opens a reader in Native output, at the file's own rate and channels, or
 * in Mono16k output. It drains the reader with test::readAll or with an explicit read loop, then
 * compares frame counts, tone frequency, peak level or exact samples against the known source.
 * Error tests match the start of MediaError::diagnostic() and look for the file name or the
 * offending rate in userMessage(). Two parameterised suites cover per-format facts and paths that
 * cannot be opened. Separate tests cover seeking, cancellation, cut and damaged files, non-finite
 * samples, chained Ogg streams that change rate, and a 1024-channel file.
 */
#include "Fixtures.h"
#include "Signal.h"
#include "media/AudioFile.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace talvoro::media {
namespace {

using test::fixture;
using Output = AudioFileReader::Output;

// What each kind of file reports at its own rate. Durations of compressed
// files carry the codec's priming and padding, hence the tolerance.
struct FormatCase {
    std::string file;
    AudioFormat format;
    std::optional<std::int64_t> frames;  // exact count, only for libsndfile's containers
    double seconds;
    // The duration tolerance; the decoded length below gets another 0.05 s on top.
    double tolerance;
};

// Names each parameter by its file in gtest output instead of a dump of the struct's bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.file; }

class NativeFormat : public testing::TestWithParam<FormatCase> {};

TEST_P(NativeFormat, ReportsFormatFramesAndDuration) {
    const auto& c = GetParam();
    AudioFileReader reader(fixture(c.file), Output::Native);
    EXPECT_EQ(reader.format(), c.format);
    EXPECT_EQ(reader.frameCount(), c.frames);
    EXPECT_NEAR(durationSeconds(fixture(c.file)), c.seconds, c.tolerance);
    const auto samples = test::readAll(reader);
    // readAll returns interleaved samples, so seconds = samples / channels / rate; for example
    // 960000 / 2 / 48000 = 10.0.
    const double decodedSeconds = static_cast<double>(samples.size()) / c.format.channels / c.format.sampleRate;
    EXPECT_NEAR(decodedSeconds, c.seconds, c.tolerance + 0.05);
    if (c.frames) {
        // An exact count is checked as frames × channels, because readAll counts samples, not
        // frames.
        EXPECT_EQ(static_cast<std::int64_t>(samples.size()), *c.frames * c.format.channels);
    }
}

// The exact counts follow from rate × length: 48000 × 10 = 480000 and 44100 × 3 = 132300.
INSTANTIATE_TEST_SUITE_P(
    Files, NativeFormat,
    testing::Values(FormatCase{"sine-48k-stereo-10s.wav", {48000, 2}, 480000, 10.0, 0.0},
                    FormatCase{"sine-44k-mono-float.wav", {44100, 1}, 132300, 3.0, 0.0},
                    FormatCase{"video.mp4", {44100, 2}, std::nullopt, 3.0, 0.05},
                    // No Xing header: the container's length is guessed from the
                    // first frames' bit rate and must not be believed.
                    FormatCase{"vbr-no-xing.mp3", {44100, 1}, std::nullopt, 10.0, 0.06},
                    FormatCase{"header-only.wav", {16000, 1}, 0, 0.0, 0.0}),
    [](const auto& info) {
        // gtest parameter names may hold only letters, digits and '_', so sine-48k-stereo-10s.wav
        // becomes sine_48k_stereo_10s_wav.
        std::string name = info.param.file;
        for (auto& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
        return name;
    });

TEST(AudioFileReader, VbrFixtureReallyHasAMisleadingContainerLength) {
    // Guards the VBR case above: FFmpeg's own estimate for it is far off.
    const auto stated = test::ffprobeDuration(fixture("vbr-no-xing.mp3"));
    // More than half a second away from the true 10 s proves the fixture really exercises the
    // misleading-length case.
    EXPECT_GT(std::abs(stated - 10.0), 0.5);
}

TEST(AudioFileReader, LosslessFilesDecodeToTheSameSamplesAsTheirSource) {
    // speech.flac and no-length.flac hold speech.wav's samples; one goes through
    // libsndfile, the other (no length in its header) through FFmpeg.
    AudioFileReader wav(fixture("speech.wav"), Output::Native);
    const auto reference = test::readAll(wav);
    // A reference with real content is required, so the equality below cannot pass on two empty
    // results.
    ASSERT_GT(reference.size(), 22050u);
    for (const char* file : {"speech.flac", "no-length.flac"}) {
        SCOPED_TRACE(file);
        AudioFileReader reader(fixture(file), Output::Native);
        EXPECT_EQ(reader.format(), wav.format());
        // Blocks of 1000 frames instead of the default 4096 also check that block boundaries do
        // not change the samples.
        EXPECT_EQ(test::readAll(reader, 1000), reference);
    }
}

TEST(AudioFileReader, StereoSineAt48kBecomes160000MonoFramesAtTheSameFrequency) {
    AudioFileReader reader(fixture("sine-48k-stereo-10s.wav"), Output::Mono16k);
    EXPECT_EQ(reader.format(), (AudioFormat{16000, 1}));
    // The count is known before reading: 480000 × 16000 / 48000 = 160000.
    EXPECT_EQ(reader.frameCount(), 160000);
    const auto samples = test::readAll(reader);
    EXPECT_NEAR(static_cast<double>(samples.size()), 160000.0, 320.0);
    EXPECT_NEAR(test::toneFrequency(samples, 16000), 440.0, 0.5);
    EXPECT_NEAR(test::peak(samples, 100), 0.5f, 0.01f);
}

TEST(AudioFileReader, DownmixAveragesTheChannels) {
    // 0.8 on the left and silence on the right gives 0.4, not 0.8 or 0.57.
    const auto samples = readMono16k(fixture("left-only-48k.wav"));
    // 2 s at 16000 Hz is exactly 32000 frames.
    EXPECT_EQ(samples.size(), 32000u);
    // Averaging 0.8 and 0 gives 0.4, while 0.57 would be 0.8 / √2, a power-preserving mix.
    EXPECT_NEAR(test::peak(samples, 100), 0.4f, 0.008f);
    EXPECT_NEAR(test::toneFrequency(samples, 16000), 440.0, 0.5);
}

TEST(AudioFileReader, Mono16kLengthIsKnownUpFrontAndKeptForPcmContainers) {
    // A float WAV, a PCM WAV, a FLAC and an empty WAV: for each, the length promised up front must
    // equal what is delivered.
    for (const char* file : {"sine-44k-mono-float.wav", "speech.wav", "speech.flac", "header-only.wav"}) {
        SCOPED_TRACE(file);
        AudioFileReader reader(fixture(file), Output::Mono16k);
        ASSERT_TRUE(reader.frameCount().has_value());
        EXPECT_EQ(static_cast<std::int64_t>(test::readAll(reader).size()), *reader.frameCount());
    }
}

TEST(AudioFileReader, CompressedAndVideoFilesConvertTo16kMono) {
    const auto video = readMono16k(fixture("video.mp4"));
    // 3 s of audio at 16 kHz is 48000 frames, within 800 frames for AAC priming and padding.
    EXPECT_NEAR(static_cast<double>(video.size()), 48000.0, 800.0);
    EXPECT_NEAR(test::toneFrequency(video, 16000), 440.0, 0.5);

    const auto wav = readMono16k(fixture("speech.wav"));
    const auto m4a = readMono16k(fixture("speech.m4a"));
    // AAC adds priming and padding, so the m4a may differ from its source by up to 1000 samples.
    EXPECT_NEAR(static_cast<double>(m4a.size()), static_cast<double>(wav.size()), 1000.0);
    EXPECT_GT(test::peak(m4a), 0.05f);
}

TEST(AudioFileReader, BlockSizeDoesNotChangeTheSamples) {
    for (const char* file : {"sine-44k-mono-float.wav", "speech.m4a"}) {
        SCOPED_TRACE(file);
        const auto whole = readMono16k(fixture(file));
        AudioFileReader reader(fixture(file), Output::Mono16k);
        // A block of 7 frames divides no natural chunk size, so any state kept between reads is
        // forced across many boundaries.
        EXPECT_EQ(test::readAll(reader, 7), whole);
    }
}

TEST(AudioFileReader, SeekContinuesAtTheExactFrame) {
    // libsndfile seeks; FFmpeg files (compressed, and FLAC without a length)
    // decode their way there, also backwards.
    for (const char* file : {"speech.wav", "speech.m4a", "no-length.flac"}) {
        SCOPED_TRACE(file);
        AudioFileReader whole(fixture(file), Output::Native);
        const auto reference = test::readAll(whole);
        const auto total = static_cast<std::int64_t>(reference.size());
        ASSERT_GT(total, 30000);
        AudioFileReader reader(fixture(file), Output::Native);
        std::vector<float> block(1000);
        // The frames seek forwards, backwards, twice to the same frame, to the start, 300 frames
        // before the end, and 50 frames past the end.
        for (std::int64_t frame : std::vector<std::int64_t>{20000, 5000, 5000, 0, total - 300, total + 50}) {
            SCOPED_TRACE(frame);
            reader.seek(frame);
            const std::size_t got = reader.read(block.data(), block.size());
            const auto from = std::min(frame, total);
            // Near and past the end fewer frames arrive: at total − 300, min(1000, 300) = 300 are
            // expected; at total + 50, from is clamped to total, so none are.
            const auto expected = static_cast<std::size_t>(std::min<std::int64_t>(1000, total - from));
            ASSERT_EQ(got, expected);
            EXPECT_TRUE(std::equal(block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got),
                                   reference.begin() + from));
        }
    }
    AudioFileReader mono(fixture("speech.wav"), Output::Mono16k);
    // Seeking is only allowed in Native output; a Mono16k reader throws std::logic_error.
    EXPECT_THROW(mono.seek(10), std::logic_error);
}

struct ErrorCase {
    std::string name;
    // A function rather than a path, so fixtures and the FIFO are made when the test runs, not
    // when the suite is instantiated.
    std::filesystem::path (*path)();
    std::string diagnosticStart;
};

void PrintTo(const ErrorCase& c, std::ostream* os) { *os << c.name; }

class UnreadableFile : public testing::TestWithParam<ErrorCase> {};

TEST_P(UnreadableFile, IsAClearErrorWhenOpened) {
    const auto path = GetParam().path();
    // Both outputs must refuse the file at construction, before any read.
    for (auto output : {Output::Native, Output::Mono16k}) {
        try {
            AudioFileReader reader(path, output);
            ADD_FAILURE() << "opened " << path;
        } catch (const MediaError& e) {
            EXPECT_EQ(e.diagnostic().rfind(GetParam().diagnosticStart, 0), 0u) << e.diagnostic();
            // The message meant for users must name the file that failed.
            EXPECT_NE(e.userMessage().find(path.filename().string()), std::string::npos) << e.userMessage();
        }
    }
    EXPECT_THROW(durationSeconds(path), MediaError);
    EXPECT_THROW(readMono16k(path), MediaError);
}

INSTANTIATE_TEST_SUITE_P(
    Files, UnreadableFile,
    testing::Values(ErrorCase{"TextFile", [] { return fixture("not-audio.txt"); }, "cannotOpen(path: \""},
                    ErrorCase{"Missing", [] { return test::fixtureDir() / "missing.wav"; }, "cannotOpen(path: \""},
                    ErrorCase{"Folder", [] { return test::fixtureDir(); }, "cannotOpen(path: \""},
                    ErrorCase{"VideoWithoutAudio", [] { return fixture("video-only.mp4"); }, "noAudioStream(path: \""},
                    // Neither may block: no writer ever opens the pipe, and
                    // the device streams without end.
                    ErrorCase{"Fifo", [] {
                        const auto folder = test::scratch("fifo");
                        std::filesystem::create_directories(folder);
                        const auto pipe = folder / "talk.wav";
                        std::filesystem::remove(pipe);
                        // 0600 gives the owner read and write; no process ever opens the write
                        // end.
                        EXPECT_EQ(mkfifo(pipe.c_str(), 0600), 0);
                        return pipe;
                    }, "cannotOpen(path: \""},
                    ErrorCase{"Device", [] { return std::filesystem::path("/dev/zero"); }, "cannotOpen(path: \""}),
    [](const auto& info) { return info.param.name; });

// Paths are file names, whatever they look like to FFmpeg.
TEST(AudioFileReader, PathsAreNeverTakenAsUrlsOrProtocols) {
    // A non-blocking loopback listener on port 0 lets the kernel choose a free port, which
    // getsockname reads back.
    const int server = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ASSERT_GE(server, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(server, 4), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(getsockname(server, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::filesystem::path url = "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/talk.m4a";
    // Opening the URL and asking for its duration must fail as for a missing file, without making
    // a connection.
    EXPECT_THROW(AudioFileReader(url, Output::Native), MediaError);
    EXPECT_THROW(durationSeconds(url), MediaError);
    // On the non-blocking socket, accept returns a negative value when no connection is pending,
    // so this shows nothing connected.
    EXPECT_LT(accept(server, nullptr, nullptr), 0) << "a connection reached the server";
    close(server);

    // A relative name that FFmpeg would read as its "async:" protocol (which
    // would open "talk.m4a", absent here) is the file of that name.
    const auto folder = test::scratch("protocol-names");
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(fixture("video.mp4"), folder / "async:talk.m4a");
    const auto previous = std::filesystem::current_path();
    // The working directory changes so the relative name resolves to the copied file; it is
    // restored afterwards.
    std::filesystem::current_path(folder);
    double seconds = 0;
    EXPECT_NO_THROW(seconds = durationSeconds("async:talk.m4a"));
    // The copy is video.mp4, whose audio lasts 3 s.
    EXPECT_NEAR(seconds, 3.0, 0.05);
    std::filesystem::current_path(previous);
}

// A file cut off in the middle must not pass for a shorter recording.
TEST(AudioFileReader, CutOffFileIsAReadErrorNotAShorterResult) {
    for (auto [source, name] : {std::pair{"long.m4a", "cut.m4a"}, std::pair{"speech.flac", "cut.flac"}}) {
        SCOPED_TRACE(name);
        // Half of each file is kept: an AAC read through FFmpeg and a FLAC read through
        // libsndfile.
        const auto cut = test::cutCopy(fixture(source), name, 0.5);
        for (auto output : {Output::Native, Output::Mono16k}) {
            // Opening still succeeds; the error must surface only when reading reaches the cut.
            AudioFileReader reader(cut, output);
            try {
                test::readAll(reader);
                ADD_FAILURE() << "read to the end without an error";
            } catch (const MediaError& e) {
                EXPECT_EQ(e.diagnostic().rfind("readFailed(path: \"", 0), 0u) << e.diagnostic();
            }
        }
        EXPECT_THROW(readMono16k(cut), MediaError);
    }
}

// The header of a cut-off WAV still promises the whole recording; reading
// reaches the cut and says so instead of ending early.
TEST(AudioFileReader, CutOffWavIsAReadErrorAtTheCut) {
    // Cutting at 0.999 removes only the last 0.1 % of the file, so even a tiny loss must be
    // reported.
    for (auto [source, fraction] : {std::pair{"sine-48k-stereo-10s.wav", 0.5}, std::pair{"sine-48k-stereo-10s.wav", 0.999}}) {
        SCOPED_TRACE(fraction);
        const auto cut = test::cutCopy(fixture(source), "cut.wav", fraction);
        for (auto output : {Output::Native, Output::Mono16k}) {
            AudioFileReader reader(cut, output);
            std::vector<float> block(4096 * 2);
            std::size_t frames = 0;
            try {
                while (const std::size_t got = reader.read(block.data(), 4096)) frames += got;
                ADD_FAILURE() << "read " << frames << " frames to the end without an error";
            } catch (const MediaError& e) {
                EXPECT_EQ(e.diagnostic().rfind("readFailed(path: \"", 0), 0u) << e.diagnostic();
            }
            // Everything up to the cut was delivered first.
            const double held = 480000.0 * fraction * (output == Output::Native ? 1.0 : 16000.0 / 48000.0);
            // The bounds are 240000 − 8192 = 231808 for Native output, and 80000 − 8192 − 20000 =
            // 51808 for Mono16k output, which also allows for the resampler.
            EXPECT_GT(static_cast<double>(frames), held - 8192.0 - 20000.0 * (output == Output::Mono16k));
        }
        EXPECT_THROW(readMono16k(cut), MediaError);
    }
    // A whole file still reads to its end.
    AudioFileReader whole(fixture("sine-48k-stereo-10s.wav"), Output::Native);
    // 480000 frames of 2 channels give 960000 samples.
    EXPECT_EQ(test::readAll(whole).size(), 480000u * 2);
}

TEST(AudioFileReader, ReadingStopsWhenTheCallerCancels) {
    std::stop_source stopped;
    stopped.request_stop();
    // A token that is already stopped gives an empty result.
    EXPECT_TRUE(readMono16k(fixture("long.m4a"), stopped.get_token()).empty());
    // A fresh stop_source is never stopped, so all 20 s arrive: 320000 frames, within 2000.
    EXPECT_NEAR(static_cast<double>(readMono16k(fixture("long.m4a"), std::stop_source().get_token()).size()),
                20.0 * 16000, 2000.0);
}

TEST(AudioFileReader, CorruptPacketsAreSkipped) {
    const auto intact = readMono16k(fixture("long.m4a"));
    // damagedCopy overwrites 400 bytes halfway through the file with a fixed pseudo-random
    // sequence.
    const auto damaged = test::damagedCopy(fixture("long.m4a"), "damaged.m4a", 400);
    const auto samples = readMono16k(damaged);
    // At most a few 1024-frame packets (≈ 21 ms each at 48 kHz) are lost.
    EXPECT_NEAR(static_cast<double>(samples.size()), static_cast<double>(intact.size()), 2000.0);
}

// A float file may hold NaN and infinities; they are no sound, and read as
// silence in both outputs, whichever library decodes the container.
TEST(AudioFileReader, SamplesThatAreNotNumbersReadAsSilence) {
    const auto wav = test::scratch("not-numbers.wav");
    std::vector<float> samples(16000);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = 0.5f * static_cast<float>(std::sin(0.2 * double(i)));
    // The bad indices cover the first samples, a middle pair and the last sample; values[k % 4]
    // cycles, giving index 0 NaN, 1 +inf, 2 −inf, 5000 −NaN, 5001 NaN, 9999 +inf and 15999 −inf.
    const std::vector<std::size_t> odd = {0, 1, 2, 5000, 5001, 9999, 15999};
    const float values[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(),
                            -std::numeric_limits<float>::infinity(), -std::numeric_limits<float>::quiet_NaN()};
    for (std::size_t k = 0; k < odd.size(); ++k) samples[odd[k]] = values[k % 4];
    {
        WavWriter writer(wav, {16000, 1}, WavWriter::Encoding::Float32);
        writer.write(samples.data(), samples.size());
    }
    // The same samples in a container FFmpeg reads.
    const auto caf = test::remuxedCopy(wav, "not-numbers.caf");
    for (const auto& path : {wav, caf}) {
        SCOPED_TRACE(path.filename());
        AudioFileReader native(path, Output::Native);
        const auto read = test::readAll(native, 1000);
        ASSERT_EQ(read.size(), samples.size());
        for (std::size_t i = 0; i < read.size(); ++i) {
            const bool replaced = std::find(odd.begin(), odd.end(), i) != odd.end();
            // Every sample other than the replaced ones must pass through bit for bit, and each
            // replaced one must be exactly 0.
            ASSERT_EQ(read[i], replaced ? 0.0f : samples[i]) << i;
        }
        AudioFileReader mono(path, Output::Mono16k);
        const auto converted = test::readAll(mono);
        // The file is already 16 kHz mono, so Mono16k output keeps one frame per sample.
        EXPECT_EQ(converted.size(), samples.size());
        EXPECT_TRUE(std::all_of(converted.begin(), converted.end(), [](float v) { return std::isfinite(v); }));
    }
}

// A chained Ogg stream that changes its rate is read at its first link's
// rate, every link in full.
TEST(AudioFileReader, AStreamThatChangesRateIsReadAtItsFirstRate) {
    double seconds = 0.0;
    // The expected length is the sum of each link's duration at its own rate.
    for (const char* link : {"vorbis-44k.ogg", "vorbis-8k.ogg", "vorbis-48k.ogg"}) seconds += test::ffprobeDuration(fixture(link));
    AudioFileReader native(fixture("chained-rates.ogg"), Output::Native);
    EXPECT_EQ(native.format(), (AudioFormat{44100, 1}));
    // Every link is counted in samples at 44100 Hz, the first link's rate, so the total time must
    // match the sum.
    EXPECT_NEAR(static_cast<double>(test::readAll(native).size()) / 44100.0, seconds, 0.05);
    AudioFileReader mono(fixture("chained-rates.ogg"), Output::Mono16k);
    // Blocks of 777 frames cross the rate changes at uneven points.
    const auto samples = test::readAll(mono, 777);
    EXPECT_NEAR(static_cast<double>(samples.size()) / 16000.0, seconds, 0.05);
    EXPECT_GT(test::peak(samples), 0.05f);
}

// A link claiming a rate of 1 Hz would come out as hours of audio per packet
// at the stream's rate: reading it is an error naming the rate, reached
// right after the first link, not after gigabytes.
TEST(AudioFileReader, AStreamThatDropsBelowOneKilohertzIsAReadError) {
    // The 48 kHz link's duration limits how much may be read before the error.
    const double first = test::ffprobeDuration(fixture("vorbis-48k.ogg"));
    for (auto output : {Output::Native, Output::Mono16k}) {
        AudioFileReader reader(fixture("chained-then-1hz.ogg"), output);
        const auto rate = static_cast<double>(reader.format().sampleRate);
        std::vector<float> block(4096);
        double frames = 0;
        try {
            while (const std::size_t got = reader.read(block.data(), block.size())) frames += double(got);
            ADD_FAILURE() << "read " << frames << " frames without an error";
        } catch (const MediaError& e) {
            EXPECT_EQ(e.diagnostic().rfind("readFailed(path: \"", 0), 0u) << e.diagnostic();
            EXPECT_NE(e.userMessage().find("sample rate of 1 Hz"), std::string::npos) << e.userMessage();
        }
        // Frames divided by the reader's rate must stay within half a second of the first link, so
        // the error comes right after it.
        EXPECT_LT(frames / rate, first + 0.5);
    }
}

// However many channels a header claims, each reads whole.
TEST(AudioFileReader, FilesOfManyChannelsReadInBothOutputs) {
    const int channels = 1024;
    const std::size_t frames = 3000;
    std::vector<float> samples(frames * channels, 0.0f);
    // Frame f sets 0.5 on channel f % 1024, so frame 17 has its only non-zero sample on channel
    // 17.
    for (std::size_t f = 0; f < frames; ++f) samples[f * channels + (f % channels)] = 0.5f;
    const auto path = test::scratch("many-channels.wav");
    {
        WavWriter writer(path, {16000, channels}, WavWriter::Encoding::Float32);
        writer.write(samples.data(), frames);
    }
    AudioFileReader native(path, Output::Native);
    // Blocks of 100000 frames mean each read asks for 100000 × 1024 samples.
    EXPECT_EQ(test::readAll(native, 100000), samples);
    AudioFileReader mono(path, Output::Mono16k);
    const auto converted = test::readAll(mono, 100000);
    ASSERT_EQ(converted.size(), frames);
    // Averaging 1024 channels with one at 0.5 gives 0.5 / 1024 ≈ 0.000488.
    EXPECT_FLOAT_EQ(converted[17], 0.5f / channels);
}

} // namespace
} // namespace talvoro::media
