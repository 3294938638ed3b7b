/*
 * Maps each export format to its file extension and to its menu name, and maps an extension back
 * to a format by scanning allExportFormats in order.
 */
#include "core/ExportFormat.h"

namespace talvoro {

std::string_view rawValue(ExportFormat format) {
    switch (format) {
    case ExportFormat::markdown: return "md";
    case ExportFormat::text: return "txt";
    case ExportFormat::srt: return "srt";
    case ExportFormat::vtt: return "vtt";
    case ExportFormat::csv: return "csv";
    case ExportFormat::json: return "json";
    }
    // Reached only for a value outside the six enumerators, such as one cast from an int; the
    // empty text matches no format's raw value.
    return "";
}

std::string_view displayName(ExportFormat format) {
    switch (format) {
    case ExportFormat::markdown: return "Markdown";
    case ExportFormat::text: return "Plain Text";
    case ExportFormat::srt: return "SRT";
    case ExportFormat::vtt: return "WebVTT";
    case ExportFormat::csv: return "CSV";
    case ExportFormat::json: return "JSON";
    }
    return "";
}

std::optional<ExportFormat> exportFormatFromRawValue(std::string_view raw) {
    // The raw values are ASCII without combining marks, so canonical
    // equivalence with them is byte equality.
    for (ExportFormat format : allExportFormats) {
        if (rawValue(format) == raw) return format;
    }
    return std::nullopt;
}

} // namespace talvoro
