/*
 * Finds a recording's track files from its manifest, measures them and formats durations, dates
 * and elapsed times for the lists. The slots are visited in one order, microphone, imported,
 * system. A WAV is measured from its frame count and sample rate. Any other file, or a failed
 * read, goes to the media decoder.
 */
#include "app/common/RecordingFiles.h"

#include "app/common/RecordingPaths.h"
#include "media/AudioFile.h"

#include <QLocale>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

namespace talvoro::RecordingFiles {

namespace {

bool hasWavExtension(const std::filesystem::path& path)
{
    // The extension is lowercased byte by byte, so .WAV and .Wav count too.
    std::string ext = path.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == ".wav";
}

} // namespace

std::optional<std::filesystem::path> primaryAudioPath(const RecordingManifest& manifest)
{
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
            // A reader with no frame count or a zero rate falls through to the decoder, as a throw
            // does.
            if (frames && rate > 0) return static_cast<double>(*frames) / rate;
        } catch (const std::exception&) {
            // Not a readable WAV after all: let the decoder try.
        }
    }
    try {
        const double seconds = media::durationSeconds(path);
        if (!std::isfinite(seconds)) return std::nullopt;
        return seconds;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<TrackDuration> trackDurations(const RecordingManifest& manifest)
{
    std::vector<TrackDuration> tracks;
    for (const auto* name : {&manifest.micFileName, &manifest.importedFileName, &manifest.systemFileName})
        if (auto path = RecordingPaths::file(*name)) tracks.push_back({**name, fileDuration(*path)});
    return tracks;
}

std::optional<double> longestDuration(const std::vector<TrackDuration>& tracks)
{
    std::optional<double> longest;
    for (const auto& track : tracks) {
        // Tracks without a length, or of 0.05 s or less, are skipped, and the negated comparison
        // also drops NaN. Tracks of 0.03 s and 12.4 s give 12.4.
        if (!track.seconds || !(*track.seconds > 0.05)) continue;
        if (!longest || *track.seconds > *longest) longest = track.seconds;
    }
    return longest;
}

std::optional<double> duration(const RecordingManifest& manifest) { return longestDuration(trackDurations(manifest)); }

TracksStamp tracksStamp(const RecordingManifest& manifest)
{
    TracksStamp stamp;
    for (const auto* name : {&manifest.micFileName, &manifest.importedFileName, &manifest.systemFileName}) {
        std::optional<FileStamp> file;
        if (auto path = RecordingPaths::file(*name)) {
            std::error_code sizeError, timeError;
            const auto size = std::filesystem::file_size(*path, sizeError);
            const auto modified = std::filesystem::last_write_time(*path, timeError);
            if (!sizeError && !timeError) file = FileStamp{size, modified};
        }
        // Each slot pushes an entry, empty when unnamed or unreadable, so two stamps compare slot
        // by slot.
        stamp.push_back(file);
    }
    return stamp;
}

QString formatDuration(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds)) return QStringLiteral("—");
    // Beyond this no whole-second count is exact any more; nothing real
    // lasts that long.
    constexpr double limit = 9.0e15;
    if (*seconds >= limit) return QStringLiteral("—");
    // Negative times show as 00:00. 59.6 s rounds to 01:00, and 3725 s gives 1:02:05.
    const long long s = *seconds <= 0 ? 0 : std::llround(*seconds);
    if (s < 3600) return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

namespace {

QString shortTimeFormat(const QLocale& locale)
{
    // Some locales' short form still carries seconds; a list shows minutes.
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // Removes the seconds with an optional ':' or '.' before them, so "HH:mm:ss" becomes "HH:mm".
    format.remove(QRegularExpression(QStringLiteral("[:.]?s+")));
    return format.trimmed();
}

QString weekdayDayMonthFormat(const QLocale& locale, bool withYear)
{
    // The locale's long date in its own order and punctuation, with the
    // weekday abbreviated and without the year unless asked for.
    QString format = locale.dateFormat(QLocale::LongFormat);
    format.replace(QRegularExpression(QStringLiteral("d{4}")), QStringLiteral("ddd"));
    if (withYear) return format;
    // Drops the year with the separators before it and a following 年, 년 or г. mark.
    format.remove(QRegularExpression(QStringLiteral("[\\s,.\\-/]*y+(年|년|\\s*г\\.)?")));
    // Separators left at either end are stripped next, though a trailing '.' is kept.
    format = format.trimmed();
    while (!format.isEmpty() && QStringLiteral(",.-/").contains(format.front())) format = format.mid(1).trimmed();
    while (!format.isEmpty() && QStringLiteral(",-/").contains(format.back())) format.chop(1);
    return format.trimmed();
}

} // namespace

QString formatDate(const QDateTime& date, const QDateTime& now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    const QLocale locale;
    // Today shows the local time in minutes, as "Today, 14:05"; yesterday shows no time.
    if (day == today) return QStringLiteral("Today, ") + locale.toString(date.toLocalTime().time(), shortTimeFormat(locale));
    if (day == today.addDays(-1)) return QStringLiteral("Yesterday");
    // A date of another year would otherwise read as one of this year.
    return locale.toString(day, weekdayDayMonthFormat(locale, day.year() != today.year()));
}

QString formatElapsed(double seconds)
{
    // Truncates rather than rounds, so 59.9 s shows 0:59. Negative, NaN or infinite values show
    // 0:00. Unlike formatDuration, the minutes have no leading zero.
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

} // namespace talvoro::RecordingFiles
