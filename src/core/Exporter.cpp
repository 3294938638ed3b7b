/*
 * Turns a transcript's segments into the text of one export file, and builds that file's name.
 * render hands each format to its own renderer; the SRT and WebVTT renderers pass every cue
 * through cuePayload. The JSON and file-name code walk UTF-8 with ICU's U8_NEXT and U8_PREV, which
 * report an ill-formed byte sequence as a negative code point. Every renderer collects lines and
 * joins them with line feeds.
 */
#include "core/Exporter.h"

#include "core/LocalDateFormat.h"
#include "core/NumberText.h"
#include "core/SegmentsText.h"
#include "core/TimestampFormat.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvoro::Exporter {
namespace {

// Line feeds go between lines only, so a list ending in an empty string gives a text ending in one
// line feed, as the cue renderers' trailing blank entries do.
std::string joinLines(const std::vector<std::string>& lines) {
    std::string out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += lines[i];
    }
    return out;
}

std::string speakerPrefix(const Segment& segment) {
    return segment.speaker.empty() ? std::string() : segment.speaker + ": ";
}

// Searching resumes after the inserted text, so a replacement that contains the searched text, as
// & to &amp;, is not replaced again.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
    std::size_t at = 0;
    while ((at = text.find(from, at)) != std::string::npos) {
        text.replace(at, from.size(), to);
        at += to.size();
    }
    return text;
}

std::string renderMarkdown(const std::vector<Segment>& segments, const std::string& title, const Clock& clock) {
    const auto now = clock ? clock() : std::chrono::system_clock::now();
    std::vector<std::string> lines{"# " + title, "", "*Created: " + formatLocalDate(now, "dd.MM.yyyy HH:mm") + "*",
                                   "", "## Transcript", ""};
    for (const auto& segment : segments) {
        std::string line = "`" + TimestampFormat::hms(segment.start) + "` ";
        if (!segment.speaker.empty()) line += "**" + segment.speaker + ":** ";
        lines.push_back(line + segment.text);
        lines.emplace_back();
    }
    return joinLines(lines);
}

// An empty line counts as blank; an ill-formed byte sequence counts as visible text, so a damaged
// line is kept.
bool isBlankLine(std::string_view line) {
    const auto* bytes = reinterpret_cast<const uint8_t*>(line.data());
    const auto length = static_cast<int32_t>(line.size());
    for (int32_t i = 0; i < length;) {
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        if (c < 0 || !u_isUWhiteSpace(c)) return false;
    }
    return true;
}

// A cue's text as lines of the file. Subtitle readers end a cue at the first
// empty line (some at a line of only spaces), so an edited text that holds a
// blank line would lose its second half, and with some readers every cue
// after it. Blank lines are dropped; the other lines keep their breaks (a cue
// may have several lines), each written as the file's own line feed.
std::string cuePayload(std::string_view payload) {
    std::string out;
    std::size_t begin = 0;
    // The <= also visits the piece after a final line break, and a CR LF pair counts as one break:
    // "a\n \r\nb" splits into "a", " " and "b", the blank middle piece is dropped, and the result
    // is "a\nb".
    while (begin <= payload.size()) {
        std::size_t end = payload.find_first_of("\r\n", begin);
        if (end == std::string_view::npos) end = payload.size();
        const std::string_view line = payload.substr(begin, end - begin);
        if (!isBlankLine(line)) {
            if (!out.empty()) out += '\n';
            out += line;
        }
        if (payload.substr(end, 2) == "\r\n") ++end;
        begin = end + 1;
    }
    return out;
}

std::string renderSRT(const std::vector<Segment>& segments) {
    std::vector<std::string> lines;
    int number = 0;
    for (const auto& segment : segments) {
        lines.push_back(std::to_string(++number));
        lines.push_back(TimestampFormat::srt(segment.start) + " --> " + TimestampFormat::srt(segment.end));
        lines.push_back(cuePayload(speakerPrefix(segment) + segment.text));
        lines.emplace_back();
    }
    return joinLines(lines);
}

std::string escapeVTT(std::string text) {
    // Ampersands first, so the entities added after are not escaped again.
    text = replaceAll(std::move(text), "&", "&amp;");
    text = replaceAll(std::move(text), "<", "&lt;");
    return replaceAll(std::move(text), ">", "&gt;");
}

// WebVTT writes the fraction of a second after a period where SRT uses a comma, so every comma in
// the SRT text is replaced.
std::string vttTime(double seconds) { return replaceAll(TimestampFormat::srt(seconds), ",", "."); }

std::string renderVTT(const std::vector<Segment>& segments) {
    std::vector<std::string> lines{"WEBVTT", ""};
    for (const auto& segment : segments) {
        lines.push_back(vttTime(segment.start) + " --> " + vttTime(segment.end));
        std::string payload;
        // The speaker goes into a WebVTT voice tag, escaped so that a > in the name cannot close
        // the tag early.
        if (!segment.speaker.empty()) payload = "<v " + escapeVTT(segment.speaker) + ">";
        lines.push_back(cuePayload(payload + escapeVTT(segment.text)));
        lines.emplace_back();
    }
    return joinLines(lines);
}

// Every field is quoted and inner quotes are doubled: say "hi" becomes "say ""hi"""; commas and
// line breaks inside stay within the quotes.
std::string csvQuoted(const std::string& value) { return "\"" + replaceAll(value, "\"", "\"\"") + "\""; }

std::string renderCSV(const std::vector<Segment>& segments) {
    std::vector<std::string> lines{"start,end,speaker,text"};
    for (const auto& segment : segments) {
        // Times are written unquoted through doubleDescription; only speaker and text are quoted.
        lines.push_back(doubleDescription(segment.start) + "," + doubleDescription(segment.end) + ","
                        + csvQuoted(segment.speaker) + "," + csvQuoted(segment.text));
    }
    return joinLines(lines);
}

// A JSON string as the export writes it: quote, backslash and slash escaped,
// control characters as short escapes or \u00xx, everything else as UTF-8
// (a damaged sequence becomes U+FFFD so the file stays valid JSON).
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        const int32_t begin = i;
        UChar32 c;
        U8_NEXT(bytes, i, length, c);
        // U8_NEXT has already stepped past the ill-formed bytes, so each damaged sequence costs
        // one replacement character.
        if (c < 0) {
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '/': out += "\\/"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20) {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
                out += escape;
            } else {
                out.append(text, static_cast<std::size_t>(begin), static_cast<std::size_t>(i - begin));
            }
        }
    }
    return out + "\"";
}

std::string renderJSON(const std::vector<Segment>& segments) {
    for (const auto& segment : segments) {
        // A single non-finite time turns the whole export into "[]", the same text as for no
        // segments.
        if (!std::isfinite(segment.start) || !std::isfinite(segment.end)) return "[]";
    }
    if (segments.empty()) return "[]";
    // Two-space indentation, " : " between key and value, members sorted by
    // key: end, speaker, start, text.
    std::string out = "[\n";
    for (std::size_t i = 0; i < segments.size(); ++i) {
        const Segment& segment = segments[i];
        out += "  {\n";
        out += "    \"end\" : " + jsonNumberText(segment.end) + ",\n";
        out += "    \"speaker\" : " + jsonString(segment.speaker) + ",\n";
        out += "    \"start\" : " + jsonNumberText(segment.start) + ",\n";
        out += "    \"text\" : " + jsonString(segment.text) + "\n";
        out += i + 1 < segments.size() ? "  },\n" : "  }\n";
    }
    return out + "]";
}

bool isForbiddenInFileName(char c) {
    switch (c) {
    // All of these are ASCII, so testing single bytes can never hit part of a multi-byte UTF-8
    // character.
    case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|': case '\0':
        return true;
    default:
        return false;
    }
}

// Only tabs and space separators are trimmed; line feeds and other controls stay at the ends.
bool isTrimmedSpace(UChar32 c) { return c == '\t' || u_charType(c) == U_SPACE_SEPARATOR; }

bool isWhiteSpaceOrNewline(UChar32 c) {
    // Broader than the trim set: controls 0x09 to 0x0D, U+0085 and the line and paragraph
    // separators count as filler too, so a title of only "\n-" becomes "Meeting" even though its
    // line feed survives trimming.
    if ((c >= 0x09 && c <= 0x0D) || c == 0x85) return true;
    auto type = u_charType(c);
    return type == U_SPACE_SEPARATOR || type == U_LINE_SEPARATOR || type == U_PARAGRAPH_SEPARATOR;
}

} // namespace

std::string render(const std::vector<Segment>& segments, const std::string& title, ExportFormat format,
                   const Clock& clock) {
    switch (format) {
    case ExportFormat::markdown: return renderMarkdown(segments, title, clock);
    case ExportFormat::text: return segmentsToText(segments, true);
    case ExportFormat::srt: return renderSRT(segments);
    case ExportFormat::vtt: return renderVTT(segments);
    case ExportFormat::csv: return renderCSV(segments);
    case ExportFormat::json: return renderJSON(segments);
    }
    return "";
}

std::string fileName(const std::string& title, ExportFormat format, std::chrono::system_clock::time_point date) {
    // Cut before the character a continuation byte belongs to.
    std::size_t length = std::min(title.size(), fileNameTitleBytes);
    // If byte 200 is the second byte of a two-byte character starting at byte 199, length steps
    // back to 199, so that character is dropped whole.
    if (length < title.size())
        while (length > 0 && (static_cast<unsigned char>(title[length]) & 0xC0) == 0x80) --length;
    return formatLocalDate(date, "yyyy-MM-dd_HH-mm") + "_" + sanitizedForFileName(title.substr(0, length)) + "."
        + std::string(rawValue(format));
}

std::string sanitizedForFileName(const std::string& title) {
    std::string cleaned = title;
    for (char& c : cleaned)
        if (isForbiddenInFileName(c)) c = '-';

    const auto* bytes = reinterpret_cast<const uint8_t*>(cleaned.data());
    const auto length = static_cast<int32_t>(cleaned.size());
    // Leading trim stops at the first character that is neither a tab nor a space separator, or at
    // an ill-formed byte, which is kept.
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(bytes, next, length, c);
        if (c < 0 || !isTrimmedSpace(c)) break;
        begin = next;
    }
    int32_t end = length;
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        // U8_PREV is bounded by begin, so the backward scan never crosses into the part already
        // trimmed from the front.
        U8_PREV(bytes, begin, previous, c);
        if (c < 0 || !isTrimmedSpace(c)) break;
        end = previous;
    }
    std::string trimmed = cleaned.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));

    bool onlyFiller = true;
    const auto* kept = reinterpret_cast<const uint8_t*>(trimmed.data());
    const auto keptLength = static_cast<int32_t>(trimmed.size());
    // An empty text after trimming, such as a title of only spaces, leaves onlyFiller true and so
    // also gives "Meeting".
    for (int32_t i = 0; i < keptLength && onlyFiller;) {
        UChar32 c;
        U8_NEXT(kept, i, keptLength, c);
        if (c < 0 || (c != '-' && !isWhiteSpaceOrNewline(c))) onlyFiller = false;
    }
    // For example " a/b " gives "a-b", while "///" becomes "---", which is only hyphens and so
    // gives "Meeting".
    return onlyFiller ? "Meeting" : trimmed;
}

} // namespace talvoro::Exporter
