#include "core/JsonReader.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace talvoro::JsonReader {

using nlohmann::json;

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool isNumberChar(char c)
{
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

int hexDigit(unsigned char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The four hex digits at `at` as a number, or -1.
long hexQuad(const unsigned char* at)
{
    long value = 0;
    for (int i = 0; i < 4; ++i) {
        const int digit = hexDigit(at[i]);
        if (digit < 0) return -1;
        value = value * 16 + digit;
    }
    return value;
}

void appendUtf8(std::string& out, std::uint32_t code)
{
    if (code < 0x80) {
        out += char(code);
    } else if (code < 0x800) {
        out += char(0xC0 | (code >> 6));
        out += char(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += char(0xE0 | (code >> 12));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    } else {
        out += char(0xF0 | (code >> 18));
        out += char(0x80 | ((code >> 12) & 0x3F));
        out += char(0x80 | ((code >> 6) & 0x3F));
        out += char(0x80 | (code & 0x3F));
    }
}

// The length of the well-formed UTF-8 sequence that starts at `at` (a byte
// of 0x80 or more), or 0. The ranges are RFC 3629's: no overlong forms, no
// surrogates, nothing past U+10FFFF.
int utf8SequenceLength(const unsigned char* at, const unsigned char* stop)
{
    const unsigned char lead = at[0];
    int length = 0;
    unsigned char low = 0x80, high = 0xBF; // the second byte's range
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (stop - at < length) return 0;
    if (at[1] < low || at[1] > high) return 0;
    for (int i = 2; i < length; ++i)
        if (at[i] < 0x80 || at[i] > 0xBF) return 0;
    return length;
}

class Reader {
public:
    explicit Reader(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    std::optional<json> document()
    {
        if (end_ - at_ >= 3 && std::memcmp(at_, "\xEF\xBB\xBF", 3) == 0) at_ += 3;
        json root;
        // The arrays and objects still being filled, innermost last. Their
        // addresses stay put: a container only grows once its last open
        // member is closed.
        std::vector<json*> open;
        json* slot = &root; // where the next value goes
        for (;;) {
            skipSpace();
            if (at_ == end_) return std::nullopt;
            const char c = *at_;
            if (c == '[' || c == '{') {
                ++at_;
                *slot = c == '[' ? json::array() : json::object();
                skipSpace();
                if (at_ != end_ && *at_ == (c == '[' ? ']' : '}')) {
                    ++at_;
                } else {
                    open.push_back(slot);
                    if (!(slot = member(*slot))) return std::nullopt;
                    continue;
                }
            } else if (!scalar(*slot)) {
                return std::nullopt;
            }
            // A value is complete: close the containers it completes, then
            // find the slot of the next one.
            for (;;) {
                skipSpace();
                if (open.empty()) {
                    if (at_ != end_) return std::nullopt;
                    return std::optional<json>(std::move(root));
                }
                if (at_ == end_) return std::nullopt;
                json& container = *open.back();
                if (*at_ == ',') {
                    ++at_;
                    if (!(slot = member(container))) return std::nullopt;
                    break;
                }
                if (*at_ != (container.is_array() ? ']' : '}')) return std::nullopt;
                ++at_;
                open.pop_back();
            }
        }
    }

private:
    // Skips to the next token. A NUL byte where a token would start ends the
    // text, as it does for nlohmann (a file padded with zeros still reads).
    void skipSpace()
    {
        while (at_ != end_ && isSpace(*at_)) ++at_;
        if (at_ != end_ && *at_ == '\0') end_ = at_;
    }

    // A new element of an array, or an object's member after its key and
    // colon. A repeated key names the same member, so the last value wins.
    json* member(json& container)
    {
        if (container.is_array()) {
            auto& elements = container.get_ref<json::array_t&>();
            elements.emplace_back();
            return &elements.back();
        }
        skipSpace();
        std::string key;
        if (at_ == end_ || *at_ != '"' || !string(key)) return nullptr;
        skipSpace();
        if (at_ == end_ || *at_ != ':') return nullptr;
        ++at_;
        json& value = container.get_ref<json::object_t&>()[std::move(key)];
        value = nullptr;
        return &value;
    }

    bool scalar(json& into)
    {
        switch (*at_) {
        case '"': {
            std::string text;
            if (!string(text)) return false;
            into = std::move(text);
            return true;
        }
        case 't': return literal("true", true, into);
        case 'f': return literal("false", false, into);
        case 'n': return literal("null", nullptr, into);
        default: return number(into);
        }
    }

    bool literal(std::string_view word, json value, json& into)
    {
        if (std::size_t(end_ - at_) < word.size() || std::memcmp(at_, word.data(), word.size()) != 0) return false;
        at_ += word.size();
        into = std::move(value);
        return true;
    }

    // The number's characters go to nlohmann's own parser, so integers,
    // floats, overflow and the grammar are exactly its. A number can never
    // be followed by one of these characters in a valid text, so taking
    // them all refuses what nlohmann refuses.
    bool number(json& into)
    {
        const char* begin = at_;
        while (at_ != end_ && isNumberChar(*at_)) ++at_;
        if (begin == at_) return false;
        json parsed = json::parse(begin, at_, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_number()) return false;
        into = std::move(parsed);
        return true;
    }

    // Reads the string whose opening quote is at `at_` into `out`.
    bool string(std::string& out)
    {
        const char* begin = at_ + 1;
        // The closing quote is the first one after an even run of
        // backslashes; escapes only shorten a text, so the characters up to
        // it are enough room, and the text is written once.
        const char* close = begin;
        for (;;) {
            close = static_cast<const char*>(std::memchr(close, '"', std::size_t(end_ - close)));
            if (!close) return false;
            const char* backslashes = close;
            while (backslashes > begin && backslashes[-1] == '\\') --backslashes;
            if ((close - backslashes) % 2 == 0) break;
            ++close;
        }
        out.clear();
        out.reserve(std::size_t(close - begin));
        const auto* p = reinterpret_cast<const unsigned char*>(begin);
        const auto* stop = reinterpret_cast<const unsigned char*>(close);
        while (p < stop) {
            const unsigned char* run = p;
            while (p < stop && *p >= 0x20 && *p < 0x80 && *p != '\\' && *p != '"') ++p;
            out.append(reinterpret_cast<const char*>(run), std::size_t(p - run));
            if (p == stop) break;
            if (*p >= 0x80) {
                const int length = utf8SequenceLength(p, stop);
                if (length == 0) return false;
                out.append(reinterpret_cast<const char*>(p), std::size_t(length));
                p += length;
                continue;
            }
            if (*p != '\\' || stop - p < 2) return false; // a control character or a stray quote
            const unsigned char escaped = p[1];
            p += 2;
            switch (escaped) {
            case '"': out += '"'; break;
            case '\\': out += '\\'; break;
            case '/': out += '/'; break;
            case 'b': out += '\b'; break;
            case 'f': out += '\f'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case 't': out += '\t'; break;
            case 'u': {
                if (stop - p < 4) return false;
                long code = hexQuad(p);
                p += 4;
                if (code < 0 || (code >= 0xDC00 && code <= 0xDFFF)) return false;
                if (code >= 0xD800 && code <= 0xDBFF) {
                    // A high surrogate must be followed by an escaped low one.
                    if (stop - p < 6 || p[0] != '\\' || p[1] != 'u') return false;
                    const long low = hexQuad(p + 2);
                    if (low < 0xDC00 || low > 0xDFFF) return false;
                    p += 6;
                    code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, std::uint32_t(code));
                break;
            }
            default: return false;
            }
        }
        at_ = close + 1;
        return true;
    }

    const char* at_;
    const char* end_;
};

} // namespace

std::optional<json> parse(std::string_view text) { return Reader(text).document(); }

} // namespace talvoro::JsonReader
