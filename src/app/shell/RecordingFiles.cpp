#include "app/shell/RecordingFiles.h"

#include "app/transcripts/RecordingPaths.h"

#include <QLocale>

#include <cmath>
#include <limits>

namespace talvoro::RecordingFiles {

// The file lookups are the Transcripts tab's, shared so that both lists
// measure alike.
std::optional<std::filesystem::path> primaryAudioURL(const RecordingManifest& manifest)
{
    return RecordingPaths::primaryAudio(manifest);
}

std::optional<double> fileDuration(const std::filesystem::path& path) { return RecordingPaths::trackDuration(path); }

std::optional<double> duration(const RecordingManifest& manifest) { return RecordingPaths::duration(manifest); }

QString formatDuration(std::optional<double> seconds)
{
    if (!seconds || !std::isfinite(*seconds)) return QStringLiteral("—");
    // Beyond this no whole-second count is exact any more; nothing real
    // lasts that long.
    constexpr double limit = 9.0e15;
    if (*seconds >= limit) return QStringLiteral("—");
    const long long s = *seconds <= 0 ? 0 : std::llround(*seconds);
    if (s < 3600) return QString::asprintf("%02lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

QString formatDate(const QDateTime& date, const QDateTime& now)
{
    const QDate day = date.toLocalTime().date();
    const QDate today = now.toLocalTime().date();
    const QLocale locale;
    if (day == today) return QStringLiteral("Today, ") + locale.toString(date.toLocalTime().time(), QLocale::ShortFormat);
    if (day == today.addDays(-1)) return QStringLiteral("Yesterday");
    return locale.toString(day, QStringLiteral("ddd d MMMM"));
}

QString formatElapsed(double seconds)
{
    const long long s = std::isfinite(seconds) && seconds > 0 ? static_cast<long long>(seconds) : 0;
    if (s < 3600) return QString::asprintf("%lld:%02lld", s / 60, s % 60);
    return QString::asprintf("%lld:%02lld:%02lld", s / 3600, (s % 3600) / 60, s % 60);
}

} // namespace talvoro::RecordingFiles
