#pragma once
// One recording of the application's lists: its manifest and its duration,
// absent until measured and when no track could be measured.
#include "core/RecordingManifest.h"

#include <QString>

#include <optional>

namespace talvoro {

struct RecentRecording {
    RecordingManifest manifest;
    std::optional<double> duration; // seconds

    QString id() const { return QString::fromStdString(manifest.id); }
    QString title() const { return QString::fromStdString(manifest.title); }
    // Rows are keyed by id; a rename alone leaves an entry equal.
    friend bool operator==(const RecentRecording& a, const RecentRecording& b)
    {
        return a.manifest.id == b.manifest.id && a.duration == b.duration;
    }
};

} // namespace talvoro
