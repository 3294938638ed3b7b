/*
 * Finds a recording's audio files and turns durations and dates into display text. For each
 * recording, duration checks the mic, imported and system files. WAV files are measured from their
 * frame count and sample rate; other files, and WAV files that fail, go to the general decoder.
 * The longest duration found is kept. The formatters show a dash for a missing or unusable value.
 */
#include "app/shell/RecordingFiles.h"

#include "app/transcripts/RecordingPaths.h"
#include "media/AudioFile.h"

#include <QLocale>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace talvoro::RecordingFiles {

namespace {

bool hasWavExtension(const std::filesystem::path& path)
{
    std::string ext = path.extension().string();
    // Lower-casing makes ".WAV" and ".Wav" count as WAV too.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".wav";
}

} // namespace

std::optional<std::filesystem::path> primaryAudioURL(const RecordingManifest& manifest)
{
    // The first name that is set decides the result, checked in the order mic, imported, system;
    // later names are not consulted.
    for (const auto* name : {&manifest.micFileName, &manifest.importedFileName, &manifest.systemFileName})
        if (*name) return RecordingPaths::file(*name);
    return std::nullopt;
}

std::optional<double> fileDuration(const std::filesystem::path& path)
{
    if (hasWavExtension(path)) {
        try {
            media::AudioFileReader reader(path, media::AudioFileReader::Output::Native);
            const auto frames = reader.frameCount();
            const int rate = reader.format().sampleRate;
            // For example, 480000 frames at 48000 Hz give 10.0 s. A missing frame count or a zero
            // rate falls through to the decoder.
            if (frames && rate > 0) return static_cast<double>(*frames) / rate;
        } catch (const std::exception&) {
            // Not a readable WAV after all: let the decoder try.
        }
    }
    try {
        const double seconds = media::durationSeconds(path);
        // An infinite or NaN result from the decoder is reported as unknown rather than passed on.
        if (!std::isfinite(seconds)) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::optional<double> duration(const RecordingManifest& manifest)
{
    std::optional<double> longest;
    for (const auto* name : {&manifest.micFileName, &manifest.importedFileName, &manifest.systemFileName}) {
        auto path = RecordingPaths::file(*name);
        if (!path) continue;
        auto seconds = fileDuration(*path);
        // Tracks of 0.05 s or less count as empty. The negated comparison also rejects NaN.
        if (!seconds || !(*seconds > 0.05)) continue;
        // The tracks can differ in length, so the recording lasts as long as its longest one.
        if (!longest || *seconds > *longest) longest = seconds;
    }
    return longest;
}

QString formatDuration(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds)) return QStringLiteral("—");
    // Beyond this no whole-second count is exact any more; nothing real
    // lasts that long.
    constexpr double limit = 9.0e15;
    if (*seconds >= limit) return QStringLiteral("—");
    // Rounds to whole seconds, and negative values become 0. For example, 59.6 becomes "01:00" and
    // 3725 becomes "1:02:05".
    const long long s = *seconds <= 0 ? 0 : std::llround(*seconds);
    if (s < 3600) return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString formatDate(const QDateTime& date, const QDateTime& now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    const QLocale locale;
    // Only today's recordings show a time; yesterday's show just the word.
    if (day == today) return QStringLiteral("Today, ") + locale.toString(date.toLocalTime().time(), QLocale::ShortFormat);
    if (day == today.addDays(-1)) return QStringLiteral("Yesterday");
    // A date of another year would otherwise read as one of this year.
    if (day.year() != today.year()) return locale.toString(day, QStringLiteral("ddd d MMMM yyyy"));
    return locale.toString(day, QStringLiteral("ddd d MMMM"));
}

QString formatElapsed(double seconds)
{
    // Truncates rather than rounds, so 59.9 s shows "0:59". Unlike formatDuration, the minutes
    // under an hour are not zero-padded.
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

} // namespace talvoro::RecordingFiles
