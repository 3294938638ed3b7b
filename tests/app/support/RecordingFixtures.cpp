/*
 * Makes audio fixtures by chaining sox and ffmpeg, each run through `mustRun`, which throws when a
 * tool fails, and saves recording manifests through TalvoroStore. Temporary files are named after
 * the output path, and the shared `.source.wav` scratch file is removed for every kind.
 */
#include "RecordingFixtures.h"

#include "TrackSamples.h"

#include "core/TalvoroStore.h"


#include <algorithm>
#include <stdexcept>

namespace talvoro::test {

namespace {

// A fixture that cannot be made stops the test loudly.
void mustRun(const QString& program, const QStringList& arguments)
{
    // Throwing, rather than failing the test, also stops fixture code that runs outside a test
    // function.
    if (!runTool(program, arguments)) throw std::runtime_error(program.toStdString() + " failed to make a fixture");
}

} // namespace

std::filesystem::path makeAudio(const std::filesystem::path& path, AudioKind kind, double seconds)
{
    // Both sox and ffmpeg need the folder to exist already.
    std::filesystem::create_directories(path.parent_path());
    const QString out = QString::fromStdString(path.string());
    // Three decimals, for example 2.5 seconds becomes "2.500".
    const QString length = QString::number(seconds, 'f', 3);
    const QString sox = QStringLiteral("sox");
    const QString ffmpeg = QStringLiteral("ffmpeg");
    // Sox reads a null input (`-n`) and synthesises a 440 Hz sine at half volume; the format
    // options come before `file`, so they apply to the output.
    auto tone = [&](const QString& file, const QStringList& format) {
        mustRun(sox, QStringList{QStringLiteral("-n")} + format
                         + QStringList{file, QStringLiteral("synth"), length, QStringLiteral("sine"),
                                       QStringLiteral("440"), QStringLiteral("vol"), QStringLiteral("0.5")});
    };
    const QString scratch = out + QStringLiteral(".source.wav");
    switch (kind) {
    case AudioKind::pcm16Wav:
        // 16 kHz, mono, 16-bit signed.
        tone(out, {QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"), QStringLiteral("1"),
                   QStringLiteral("-b"), QStringLiteral("16"), QStringLiteral("-e"), QStringLiteral("signed-integer")});
        break;
    case AudioKind::floatWav:
        // 48 kHz, stereo, 32-bit float.
        tone(out, {QStringLiteral("-r"), QStringLiteral("48000"), QStringLiteral("-c"), QStringLiteral("2"),
                   QStringLiteral("-b"), QStringLiteral("32"), QStringLiteral("-e"), QStringLiteral("floating-point")});
        break;
    case AudioKind::silentWav:
        // `trim 0 length` on the null input gives `length` seconds of digital silence.
        mustRun(sox, {QStringLiteral("-n"), QStringLiteral("-r"), QStringLiteral("16000"), QStringLiteral("-c"),
                      QStringLiteral("1"), QStringLiteral("-b"), QStringLiteral("16"), out, QStringLiteral("trim"),
                      QStringLiteral("0"), length});
        break;
    case AudioKind::vbrMp3NoXing: {
        // The silent lead-in is a sixth of the track, capped at 10 seconds: 60 seconds gives 10
        // seconds of silence then 50 of noise, and 12 seconds gives 2 then 10.
        const double quiet = std::min(10.0, seconds / 6);
        const QString quietFile = out + QStringLiteral(".quiet.wav");
        const QString loudFile = out + QStringLiteral(".loud.wav");
        QStringList format{QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("2")};
        mustRun(sox, QStringList{QStringLiteral("-n")} + format
                         + QStringList{quietFile, QStringLiteral("trim"), QStringLiteral("0"), QString::number(quiet)});
        mustRun(sox, QStringList{QStringLiteral("-n")} + format
                         + QStringList{loudFile, QStringLiteral("synth"), QString::number(seconds - quiet),
                                       QStringLiteral("whitenoise"), QStringLiteral("vol"), QStringLiteral("0.5")});
        // With several inputs, sox concatenates them into the last file.
        mustRun(sox, {quietFile, loudFile, scratch});
        // `-q:a 0` encodes with variable bitrate, and `-write_xing 0` leaves out the Xing header
        // that would state the true length.
        mustRun(ffmpeg, {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-i"), scratch, QStringLiteral("-c:a"), QStringLiteral("libmp3lame"),
                         QStringLiteral("-q:a"), QStringLiteral("0"), QStringLiteral("-write_xing"),
                         QStringLiteral("0"), QStringLiteral("-f"), QStringLiteral("mp3"), out});
        std::filesystem::remove(quietFile.toStdString());
        std::filesystem::remove(loudFile.toStdString());
        break;
    }
    case AudioKind::m4a:
        // The `ipod` muxer writes the MP4 container used for .m4a.
        tone(scratch, {QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("1")});
        mustRun(ffmpeg, {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-i"), scratch, QStringLiteral("-c:a"), QStringLiteral("aac"),
                         QStringLiteral("-f"), QStringLiteral("ipod"), out});
        break;
    case AudioKind::mp4Video:
        tone(scratch, {QStringLiteral("-r"), QStringLiteral("44100"), QStringLiteral("-c"), QStringLiteral("1")});
        // A blue 64x48 picture at 10 frames per second, lasting `length`, is muxed with the tone;
        // `-shortest` ends the file at the shorter stream.
        mustRun(ffmpeg, {QStringLiteral("-y"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                         QStringLiteral("-f"), QStringLiteral("lavfi"), QStringLiteral("-i"),
                         QStringLiteral("color=c=blue:s=64x48:r=10:d=") + length, QStringLiteral("-i"), scratch,
                         QStringLiteral("-c:v"), QStringLiteral("libx264"), QStringLiteral("-pix_fmt"),
                         QStringLiteral("yuv420p"), QStringLiteral("-c:a"), QStringLiteral("aac"),
                         QStringLiteral("-shortest"), QStringLiteral("-f"), QStringLiteral("mp4"), out});
        break;
    }
    std::error_code ignored;
    // The error-code overload does not throw when no scratch file was made.
    std::filesystem::remove(scratch.toStdString(), ignored);
    return path;
}

RecordingManifest saveRecording(const std::string& id, const std::string& title,
                                std::chrono::system_clock::time_point createdAt, std::optional<std::string> mic,
                                std::optional<std::string> system, std::optional<std::string> imported)
{
    RecordingManifest manifest;
    manifest.id = id;
    manifest.title = title;
    manifest.createdAt = createdAt;
    manifest.micFileName = std::move(mic);
    manifest.systemFileName = std::move(system);
    manifest.importedFileName = std::move(imported);
    // The manifest is stored where the application reads its recordings, then returned for
    // comparisons.
    TalvoroStore::saveManifest(manifest);
    return manifest;
}

Segment makeSegment(double start, double end, const std::string& text, const std::string& speaker)
{
    Segment segment;
    segment.start = start;
    segment.end = end;
    segment.text = text;
    segment.speaker = speaker;
    return segment;
}

} // namespace talvoro::test
