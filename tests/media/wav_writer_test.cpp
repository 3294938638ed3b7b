/*
 * Tests the WAV writer by writing float samples, reading them back through AudioFileReader, and
 * checking the result with the sox and ffmpeg command-line tools. Each test writes into its own
 * scratch file. Several tests drive the writer into failure: a forked child killed by SIGKILL in
 * mid-recording, writes cut short by lowering RLIMIT_FSIZE, writes after close, and paths or
 * formats that cannot be created. While RLIMIT_FSIZE is lowered, SIGXFSZ is ignored, so an
 * oversized write fails instead of killing the process. The limit is restored before the writer
 * writes again or is destroyed.
 */
#include "Fixtures.h"
#include "Signal.h"
#include "media/AudioFile.h"

#include <gtest/gtest.h>

#include <cmath>
#include <csignal>
#include <fstream>
#include <optional>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace talvoro::media {
namespace {

using Encoding = WavWriter::Encoding;

// What `sox --i` says about a file (its warnings left out).
std::string soxInfo(const char* option, const std::filesystem::path& path) {
    // The path is wrapped in single quotes so that spaces in it survive the shell.
    std::string out = test::run(std::string("sox --i ") + option + " '" + path.string() + "'");
    while (!out.empty() && out.back() == '\n') out.pop_back();
    // Sox can print warnings on earlier lines, so only the last line is kept once the trailing
    // newlines are trimmed. With no newline left, rfind returns npos, npos + 1 wraps to 0, and the
    // whole string is kept.
    return out.substr(out.rfind('\n') + 1);
}

// Returns evenly spaced values from `from` to `to`, both ends included: ramp(3, -1, 1) gives -1,
// 0, 1. It expects at least two samples, because samples - 1 is the divisor.
std::vector<float> ramp(std::size_t samples, float from, float to) {
    std::vector<float> out(samples);
    for (std::size_t i = 0; i < samples; ++i)
        out[i] = from + (to - from) * static_cast<float>(i) / static_cast<float>(samples - 1);
    return out;
}

TEST(WavWriter, Float32RoundTripsExactly) {
    const auto path = test::scratch("float.wav");
    // Holds 2 * 48000 values, one second of interleaved stereo at 48 kHz. write() counts frames,
    // so each frame uses two values.
    const auto samples = ramp(2 * 48000, -1.0f, 1.0f);
    {
        WavWriter writer(path, {48000, 2}, Encoding::Float32);
        writer.write(samples.data(), 1000);
        // Offset 2000 is the value right after the first call's 1000 stereo frames, so the two
        // calls cover all 48000 frames in order.
        writer.write(samples.data() + 2000, 47000);
        EXPECT_EQ(writer.framesWritten(), 48000);
    }
    // The reader opens the file only after the scope has closed the writer, so the header holds
    // the final sizes.
    AudioFileReader reader(path, AudioFileReader::Output::Native);
    EXPECT_EQ(reader.format(), (AudioFormat{48000, 2}));
    // Float32 stores each float unchanged, so the test expects exact equality rather than a
    // tolerance.
    EXPECT_EQ(test::readAll(reader), samples);
    EXPECT_EQ(test::magic(path, 4), "RIFF");
    // Other programs agree on the format.
    EXPECT_EQ(soxInfo("-e", path), "Floating Point PCM");
}

TEST(WavWriter, Pcm16QuantisesAndSaturates) {
    const auto path = test::scratch("pcm16.wav");
    // Covers zero, two halves, two values beyond full scale that must clip, both extremes, and the
    // smallest 16-bit step.
    const std::vector<float> samples = {0.0f, 0.5f, -0.5f, 1.5f, -1.5f, 1.0f, -1.0f, 1.0f / 32768};
    {
        WavWriter writer(path, {16000, 1}, Encoding::Pcm16);
        writer.write(samples.data(), samples.size());
    }
    EXPECT_EQ(soxInfo("-b", path), "16");
    AudioFileReader reader(path, AudioFileReader::Output::Native);
    const auto back = test::readAll(reader);
    ASSERT_EQ(back.size(), samples.size());
    const float step = 1.0f / 32768;
    // 16-bit PCM has no code +32768, so +1.0 and +1.5 both saturate at 32767/32768, which is 1 -
    // step. -1.0 and -1.5 both map to -32768, which is exactly -1.0.
    const std::vector<float> expected = {0.0f, 0.5f, -0.5f, 1.0f - step, -1.0f, 1.0f - step, -1.0f, step};
    // A tolerance of half a step allows for the quantiser's rounding but still catches a value
    // that is one code off.
    for (std::size_t i = 0; i < back.size(); ++i) EXPECT_NEAR(back[i], expected[i], step / 2) << "sample " << i;
}

TEST(WavWriter, HeaderIsValidWhileWriting) {
    // A recorder that dies mid-recording leaves this state behind.
    const auto path = test::scratch("live.wav");
    const auto samples = ramp(48000, -0.5f, 0.5f);
    WavWriter writer(path, {48000, 1}, Encoding::Float32);
    writer.write(samples.data(), 12000);
    writer.write(samples.data() + 12000, 12000);

    // The writer is still open here, so sox and the reader must both see the 24000 frames of the
    // two completed writes. The header therefore has to be up to date after each write, not only
    // after close.
    EXPECT_EQ(test::magic(path, 4), "RIFF");
    EXPECT_EQ(soxInfo("-s", path), "24000");
    AudioFileReader reader(path, AudioFileReader::Output::Native);
    EXPECT_EQ(reader.frameCount(), 24000);
    EXPECT_EQ(test::readAll(reader), std::vector<float>(samples.begin(), samples.begin() + 24000));
}

// A writer killed after `frames` frames, with nothing closed: what a recorder
// killed early in a recording leaves behind.
std::filesystem::path killedWriter(const std::string& name, std::size_t frames) {
    const auto path = test::scratch(name);
    // Allocates 2 * frames + 2 values: enough stereo data for `frames` frames, and never fewer
    // than two, so ramp does not divide by zero when frames is 0.
    const auto samples = ramp(2 * frames + 2, -0.5f, 0.5f);
    // The writer runs in a forked child so that SIGKILL skips every destructor and close call. The
    // file is left exactly as the writes left it.
    const pid_t child = ::fork();
    if (child == 0) {
        WavWriter writer(path, {48000, 2}, Encoding::Float32);
        if (frames > 0) writer.write(samples.data(), frames);
        ::raise(SIGKILL);
        ::_exit(1);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // The child must have died by SIGKILL. The _exit(1) that follows raise() is reached only if
    // the signal did not kill it.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    return path;
}

// Whatever the moment of the kill, the file states what it holds: FFmpeg
// decodes it without complaint to exactly that, sox counts the same, and
// there is no unfinished leftover beside it.
TEST(WavWriter, KilledWriterLeavesWhatItWrote) {
    // With 0 frames the test checks the header written when the file is created. With 4800 frames,
    // a tenth of a second at 48 kHz, it checks the header after data has been written.
    for (const std::size_t frames : {std::size_t(0), std::size_t(4800)}) {
        SCOPED_TRACE(frames);
        const auto path = killedWriter("killed-" + std::to_string(frames) + ".wav", frames);
        EXPECT_EQ(test::magic(path, 4), "RIFF");
        const auto raw = test::scratch("killed-" + std::to_string(frames) + ".raw");
        // With -v error, ffmpeg prints only errors, and -xerror makes it stop at the first one.
        // Stderr is merged into the captured output, so an empty string means a clean decode.
        EXPECT_EQ(test::run("ffmpeg -nostdin -v error -xerror -i '" + path.string() + "' -f f32le -ac 2 -ar 48000 -y '"
                            + raw.string() + "' 2>&1"),
                  "");
        // Each stereo float frame is 2 * 4 bytes, so 4800 frames must decode to 38400 bytes.
        EXPECT_EQ(std::filesystem::file_size(raw), frames * 2 * sizeof(float));
        EXPECT_EQ(soxInfo("-s", path), std::to_string(frames));
        EXPECT_EQ(AudioFileReader(path, AudioFileReader::Output::Native).frameCount(), static_cast<std::int64_t>(frames));
        // Fails on any entry in the scratch folder whose name contains ".killed-", the pattern
        // this test treats as an unfinished leftover beside the output.
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            EXPECT_EQ(entry.path().filename().string().find(".killed-"), std::string::npos) << entry.path();
    }
}

// A write cut off part way (the disk full, here a size limit) is taken back
// whole, and the retry continues right after the frames written before it.
TEST(WavWriter, RetryAfterAFailedWriteKeepsEveryFrameInPlace) {
    const auto path = test::scratch("retried.wav");
    const auto samples = ramp(2 * 30000, -0.9f, 0.9f);
    // With SIGXFSZ ignored, a write past the size limit fails with an error instead of killing the
    // test process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    {
        WavWriter writer(path, {48000, 2}, Encoding::Float32);
        writer.write(samples.data(), 10000);
        rlimit small = old;
        // The first 10000 stereo float frames already take 80000 bytes of samples. A 102400-byte
        // limit therefore leaves room for only part of the next 80000-byte block.
        small.rlim_cur = 100 * 1024; // room for part of the next block
        setrlimit(RLIMIT_FSIZE, &small);
        // The same 10000 frames are written again below, as the start of a 20000-frame call. A
        // framesWritten of 30000 and an exact read-back show that the failed attempt left no
        // frames in the file.
        EXPECT_THROW(writer.write(samples.data() + 2 * 10000, 10000), MediaError);
        // The limit is restored before the retry and before the destructor, so both can grow the
        // file again.
        setrlimit(RLIMIT_FSIZE, &old);
        writer.write(samples.data() + 2 * 10000, 20000);
        EXPECT_EQ(writer.framesWritten(), 30000);
    }
    AudioFileReader reader(path, AudioFileReader::Output::Native);
    EXPECT_EQ(test::readAll(reader), samples);
}

TEST(WavWriter, EmptyFileIsAValidWav) {
    const auto path = test::scratch("empty.wav");
    // A writer closed with no frames must still leave a RIFF header that reports a duration of
    // zero.
    WavWriter(path, {48000, 2}, Encoding::Float32).close();
    EXPECT_EQ(test::magic(path, 4), "RIFF");
    EXPECT_EQ(durationSeconds(path), 0.0);
}

TEST(WavWriter, WritingAfterCloseFails) {
    const auto path = test::scratch("closed.wav");
    WavWriter writer(path, {16000, 1}, Encoding::Pcm16);
    const float sample = 0.25f;
    writer.write(&sample, 1);
    writer.close();
    EXPECT_THROW(writer.write(&sample, 1), MediaError);
    // The write rejected after close must leave the count at the one frame written before.
    EXPECT_EQ(writer.framesWritten(), 1);
}

TEST(WavWriter, UncreatableFileIsAClearError) {
    const auto notAFolder = test::scratch("plain-file");
    std::ofstream(notAFolder) << "x";
    struct Case {
        const char* name;
        std::filesystem::path path;
        AudioFormat format;
    };
    // The first two cases are bad paths. The last two use a valid path with a zero channel count
    // or a zero rate, so only the format can cause the refusal. All four must produce the same
    // cannotCreate diagnostic.
    for (const auto& c : {Case{"parent is a file", notAFolder / "track.wav", {48000, 2}},
                          Case{"path is a folder", test::fixtureDir(), {48000, 2}},
                          Case{"no channels", test::scratch("zero.wav"), {48000, 0}},
                          Case{"no rate", test::scratch("zero.wav"), {0, 1}}}) {
        SCOPED_TRACE(c.name);
        try {
            WavWriter writer(c.path, c.format, Encoding::Float32);
            ADD_FAILURE() << "created";
        } catch (const MediaError& e) {
            // rfind(prefix, 0) == 0 checks that the diagnostic starts with the prefix.
            EXPECT_EQ(e.diagnostic().rfind("cannotCreate(path: \"", 0), 0u) << e.diagnostic();
        }
    }
}

// The messages are shown inside other sentences: they name the file and the
// system's reason in plain words, once, ending in one full stop.
TEST(WavWriter, SystemFailuresAreNamedInPlainWords) {
    // A full device refuses the header; a file past the size limit refuses
    // the samples.
    try {
        // /dev/full can be opened, but every write to it fails with ENOSPC, so the header write
        // fails inside the constructor.
        WavWriter writer("/dev/full", {48000, 1}, Encoding::Float32);
        ADD_FAILURE() << "created on a full device";
    } catch (const MediaError& e) {
        // The user message gives only the file's name, in curly quotes, not its folder.
        EXPECT_EQ(e.userMessage(), "The file \u201Cfull\u201D could not be created: No space left on device.");
        EXPECT_NE(e.diagnostic().find("/dev/full"), std::string::npos) << e.diagnostic();
    }

    std::signal(SIGXFSZ, SIG_IGN);
    rlimit old{};
    getrlimit(RLIMIT_FSIZE, &old);
    const auto path = test::scratch("limited.wav");
    std::optional<std::string> message;
    {
        WavWriter writer(path, {48000, 1}, Encoding::Float32);
        rlimit small = old;
        // At 19200 bytes per 4800-float block, three blocks plus the header fit within 65536 bytes
        // and the fourth does not, well inside the 100 tries.
        small.rlim_cur = 64 * 1024;
        setrlimit(RLIMIT_FSIZE, &small);
        std::vector<float> block(4800, 0.1f);
        try {
            for (int i = 0; i < 100; ++i) writer.write(block.data(), block.size());
        } catch (const MediaError& e) {
            message = e.userMessage();
        }
        // The limit is restored inside the scope, before the writer's destructor runs.
        setrlimit(RLIMIT_FSIZE, &old);
    }
    ASSERT_TRUE(message) << "every write succeeded";
    EXPECT_EQ(*message, "The file \u201Climited.wav\u201D could not be written: File too large.");
}

TEST(WavWriter, MovedWriterKeepsWritingToTheSameFile) {
    const auto path = test::scratch("moved.wav");
    const float samples[4] = {0.1f, 0.2f, 0.3f, 0.4f};
    WavWriter first(path, {8000, 1}, Encoding::Float32);
    first.write(samples, 2);
    // After the move, the second writer carries on in the same open file, and the closed file
    // holds all four samples in order.
    WavWriter second = std::move(first);
    second.write(samples + 2, 2);
    second.close();
    AudioFileReader reader(path, AudioFileReader::Output::Native);
    EXPECT_EQ(test::readAll(reader), std::vector<float>(samples, samples + 4));
}

} // namespace
} // namespace talvoro::media
