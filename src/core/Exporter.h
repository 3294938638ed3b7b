#pragma once
// A transcript rendered as the text of an export file, and the export file's
// name. Pure functions: nothing here touches a file.
#include "core/ExportFormat.h"
#include "core/Segment.h"

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace talvoro::Exporter {

// Where the Markdown header's "Created" time comes from; empty means now.
using Clock = std::function<std::chrono::system_clock::time_point()>;

// The whole file text. `title` is used by Markdown only. Never fails: the
// JSON form of a transcript with a time that is not finite is "[]".
std::string render(const std::vector<Segment>& segments, const std::string& title, ExportFormat format,
                   const Clock& clock = {});

// "yyyy-MM-dd_HH-mm" of `date` in the user's locale and time zone, "_",
// the sanitized title, ".", the extension: "2025-03-14_09-05_Weekly sync.md".
// Only the title's first `fileNameTitleBytes` bytes (whole characters) are
// used, so the name stays within what a file system allows.
inline constexpr std::size_t fileNameTitleBytes = 200;
std::string fileName(const std::string& title, ExportFormat format, std::chrono::system_clock::time_point date);

// Each of / \ : * ? " < > | and NUL becomes "-"; Unicode space separators and
// tabs are trimmed at both ends (line breaks stay); "Meeting" when nothing
// but hyphens and white space is left.
std::string sanitizedForFileName(const std::string& title);

} // namespace talvoro::Exporter
