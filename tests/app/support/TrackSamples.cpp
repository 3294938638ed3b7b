/*
 * Decodes a track with the application's AudioFileReader in blocks of 4096 frames, either
 * collecting every sample or only counting frames against the header's length. It also asks ffmpeg
 * and sox what they make of the same file, recording each program's complaint when it fails.
 */
#include "TrackSamples.h"

#include "media/AudioFile.h"

#include <QProcess>

namespace talvoro::test {

std::vector<float> trackSamples(const std::filesystem::path& path)
{
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
    const auto channels = static_cast<std::size_t>(reader.format().channels);
    std::vector<float> all, block(4096 * channels);
    // `read` returns frames, so got × channels floats are copied; the loop ends when it returns 0.
    while (const std::size_t got = reader.read(block.data(), 4096))
        all.insert(all.end(), block.begin(), block.begin() + static_cast<std::ptrdiff_t>(got * channels));
    return all;
}

qint64 readableFrames(const std::filesystem::path& path)
{
    media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
    std::vector<float> block(4096 * static_cast<std::size_t>(reader.format().channels));
    qint64 total = 0;
    while (const std::size_t got = reader.read(block.data(), 4096)) total += qint64(got);
    // A header that states no frame count is not checked, and the decoded total is returned.
    if (reader.frameCount() && *reader.frameCount() != total) return -1;
    return total;
}

OtherReaders readWithOtherPrograms(const std::filesystem::path& path)
{
    OtherReaders read;
    const QString file = QString::fromStdString(path.string());
    // Decoded to mono at a fixed rate, so the byte count gives the seconds.
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {QStringLiteral("-nostdin"), QStringLiteral("-v"), QStringLiteral("error"),
                                            QStringLiteral("-xerror"), QStringLiteral("-i"), file, QStringLiteral("-f"),
                                            QStringLiteral("f32le"), QStringLiteral("-ac"), QStringLiteral("1"),
                                            QStringLiteral("-ar"), QStringLiteral("48000"), QStringLiteral("-")});
    qint64 bytes = 0;
    // If ffmpeg never starts, no bytes are read and the failure branch below records errorString.
    if (ffmpeg.waitForStarted(10000)) {
        // Keeps reading after the process exits until its buffered output is drained.
        while (ffmpeg.state() != QProcess::NotRunning || ffmpeg.bytesAvailable() > 0) {
            ffmpeg.waitForReadyRead(1000);
            bytes += ffmpeg.readAllStandardOutput().size();
        }
    }
    const QString ffmpegSaid = QString::fromLocal8Bit(ffmpeg.readAllStandardError()).trimmed();
    // Success needs a clean exit and an empty stderr; for example, 192000 bytes give 192000 /
    // (48000 × 4) = 1.0 second.
    if (ffmpeg.exitStatus() == QProcess::NormalExit && ffmpeg.exitCode() == 0 && ffmpegSaid.isEmpty())
        read.ffmpegSeconds = double(bytes) / (48000.0 * sizeof(float));
    else
        read.complaint += QStringLiteral("ffmpeg: ") + ffmpegSaid + ffmpeg.errorString() + u' ';

    QProcess sox;
    // `--i -D` makes sox print only the header's duration in seconds.
    sox.start(QStringLiteral("sox"), {QStringLiteral("--i"), QStringLiteral("-D"), file});
    sox.waitForFinished(30000);
    bool number = false;
    // Output that is not a number counts as a sox failure.
    const double seconds = QString::fromLocal8Bit(sox.readAllStandardOutput()).trimmed().toDouble(&number);
    if (sox.exitStatus() == QProcess::NormalExit && sox.exitCode() == 0 && number)
        read.soxSeconds = seconds;
    else
        read.complaint += QStringLiteral("sox: ") + QString::fromLocal8Bit(sox.readAllStandardError()).trimmed();
    return read;
}

} // namespace talvoro::test
