#pragma once
// The six export formats, in the export menu's order. The raw value is the
// file extension.
#include <array>
#include <optional>
#include <string_view>

namespace talvoro {

enum class ExportFormat { markdown, text, srt, vtt, csv, json };

inline constexpr std::array<ExportFormat, 6> allExportFormats{ExportFormat::markdown, ExportFormat::text,
                                                              ExportFormat::srt,      ExportFormat::vtt,
                                                              ExportFormat::csv,      ExportFormat::json};

// "md", "txt", "srt", "vtt", "csv", "json"
std::string_view rawValue(ExportFormat format);
// "Markdown", "Plain Text", "SRT", "WebVTT", "CSV", "JSON"
std::string_view displayName(ExportFormat format);
// Exactly one of the six raw values (case-sensitive), else nothing.
std::optional<ExportFormat> exportFormatFromRawValue(std::string_view raw);

} // namespace talvoro
